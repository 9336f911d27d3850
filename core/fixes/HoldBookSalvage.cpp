// Reading what is left of a hold book that does not decode: one pass over the
// bytes, each value looked at once, bounded in depth, string length, items,
// targets and time, so a hostile file costs no more than a damaged one.
#include "core/fixes/HoldBook.h"

#include "platform/DateCoding.h"
#include "platform/JsonValues.h"

#include <QJsonValue>

#include <vector>

namespace korvane {

namespace {

// A number keeps its digits as text here, so that `jsonOf` can read it as a 64-bit integer before
// it falls back to a double.
struct Scalar {
    enum class Kind { string, number, boolean, null } kind = Kind::null;
    QByteArray text; // UTF-8 of a string, the digits of a number
    bool flag = false;
};

// The keys of items, targets and watchdogs; every other key is passed over.
bool wanted(const QByteArray &key)
{
    // "targets" and "watchdog" are left out because they are containers, which `open` and
    // `closeTop` handle. The filter also bounds `Frame::members`: however many keys an object has,
    // it stores no more than this list, so the linear searches stay short.
    static const QList<QByteArray> keys{"id",       "label",     "bytes",    "since", "until",
                                        "terminalJob", "processID", "pid",   "startSec",
                                        "startUsec", "uid",      "path",     "name",  "footprint",
                                        "command",  "startTicks"};
    return keys.contains(key);
}

// One open object or array on the scanner's stack. An object gathers its scalars, its targets and
// its watchdog here until `closeTop` turns them into a target, a watchdog or an item.
struct Frame {
    bool object = false;
    // The key it is the value of in its parent object; empty for an element.
    QByteArray key;
    // The key whose value has not come yet. It counts while `hasPendingKey` is set; a value, a
    // nested container or a comma uses it up.
    QByteArray pendingKey;
    bool hasPendingKey = false;
    std::vector<std::pair<QByteArray, Scalar>> members;
    // An object: the "targets" array it holds.
    bool targetsSeen = false;
    // Set when a closing bracket ended the array, not when the text ran out inside it.
    // `targetsClean` turns false as soon as one element is not a complete target. `emitItem` needs
    // both before it calls the item whole.
    bool targetsClosed = false;
    bool targetsClean = true;
    QList<Target> targets;
    std::optional<HeldItem::Watchdog> watchdog;
    bool watchdogSeen = false;

    const Scalar *member(const char *name) const
    {
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            if (it->first == name)
                return &it->second;
        }
        return nullptr;
    }
    void set(const QByteArray &name, Scalar value)
    {
        // A repeated key replaces the earlier value: "pid" 5 followed by "pid" 7 leaves one
        // member, 7.
        for (auto &m : members) {
            if (m.first == name) {
                m.second = std::move(value);
                return;
            }
        }
        members.emplace_back(name, std::move(value));
    }
};

QJsonValue jsonOf(const Scalar *s)
{
    // A missing member becomes Undefined, so callers can pass the result of `member` straight in
    // without a check of their own.
    if (!s)
        return QJsonValue(QJsonValue::Undefined);
    switch (s->kind) {
    case Scalar::Kind::string:
        return QString::fromUtf8(s->text);
    case Scalar::Kind::boolean:
        return s->flag;
    case Scalar::Kind::null:
        return QJsonValue(QJsonValue::Null);
    case Scalar::Kind::number: {
        // Integers are tried first because a double holds 53 bits exactly: 9007199254740993 would
        // come back as 9007199254740992. "1e3" is no integer text and takes the double path, while
        // "1-2" fails both and becomes Undefined.
        bool whole = false;
        const qint64 n = s->text.toLongLong(&whole);
        if (whole)
            return n;
        bool ok = false;
        const double d = s->text.toDouble(&ok);
        return ok ? QJsonValue(d) : QJsonValue(QJsonValue::Undefined);
    }
    }
    return QJsonValue(QJsonValue::Undefined);
}

std::optional<QString> textOf(const Frame &f, const char *key)
{
    // Absent means missing or not a string. An empty string is a value, so a target with an empty
    // "command" can still count as full.
    const Scalar *s = f.member(key);
    if (!s || s->kind != Scalar::Kind::string)
        return std::nullopt;
    return QString::fromUtf8(s->text);
}

template <typename T>
std::optional<T> wholeOf(const Frame &f, const char *key)
{
    const Scalar *s = f.member(key);
    // The kind is checked first so that a quoted "412" is not taken for a pid.
    if (!s || s->kind != Scalar::Kind::number)
        return std::nullopt;
    return JsonValues::decodeWhole<T>(jsonOf(s));
}

// A target is usable once its pid, start time and user are read: that is what
// re-identifies it. `full` tells that every key of a stored target was there.
std::optional<Target> targetOf(const Frame &f, bool *full)
{
    // `full` is written only when a target is returned, so the caller has to initialise it.
    const auto pid = wholeOf<int32_t>(f, "pid");
    const auto sec = wholeOf<uint64_t>(f, "startSec");
    const auto usec = wholeOf<uint64_t>(f, "startUsec");
    const auto uid = wholeOf<uint32_t>(f, "uid");
    if (!pid || !sec || !usec || !uid)
        return std::nullopt;
    Target t;
    t.pid = *pid;
    t.startSec = *sec;
    t.startUsec = *usec;
    t.uid = *uid;
    const auto processID = textOf(f, "processID");
    const auto path = textOf(f, "path");
    const auto name = textOf(f, "name");
    const auto command = textOf(f, "command");
    const auto footprint = wholeOf<uint64_t>(f, "footprint");
    // A lost process id is rebuilt from the three numbers just read: pid 412 started at 1700000000
    // s and 25 us gives "412:1700000000:25".
    t.processID = processID ? *processID : QStringLiteral("%1:%2:%3").arg(*pid).arg(*sec).arg(*usec);
    t.path = path.value_or(QString());
    t.name = name.value_or(QString());
    t.command = command.value_or(QString());
    t.footprint = footprint.value_or(0);
    bool ticksOk = true;
    // A target without "startTicks" can still be full. When the key is there but its value can't
    // be read, the target is kept with 0 ticks and counts as partial.
    if (f.member("startTicks")) {
        const auto ticks = wholeOf<uint64_t>(f, "startTicks");
        ticksOk = ticks.has_value();
        t.startTicks = ticks.value_or(0);
    }
    *full = processID && path && name && command && footprint && ticksOk;
    return t;
}

std::optional<HeldItem::Watchdog> watchdogOf(const Frame &f)
{
    const auto pid = wholeOf<int32_t>(f, "pid");
    const auto sec = wholeOf<uint64_t>(f, "startSec");
    const auto usec = wholeOf<uint64_t>(f, "startUsec");
    if (!pid || !sec || !usec)
        return std::nullopt;
    // `startTicks` keeps its default of 0 here. Unlike a target, a watchdog whose ticks are
    // present but unreadable is dropped altogether, which makes its item partial.
    HeldItem::Watchdog w{*pid, *sec, *usec};
    if (f.member("startTicks")) {
        const auto ticks = wholeOf<uint64_t>(f, "startTicks");
        if (!ticks)
            return std::nullopt;
        w.startTicks = *ticks;
    }
    return w;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What may follow a whole JSON value.
bool isDelimiter(char c)
{
    return isSpace(c) || c == ',' || c == '}' || c == ']';
}

// Deliberately loose: it only finds where a run of number characters ends. Whether the run is a
// number is decided later, in `jsonOf`.
bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Code 0xE9, for example, takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3
// A9.
void appendUtf8(QByteArray &out, uint32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// A forgiving pushdown reader: `step` consumes one token, `open` and `closeTop` push and pop
// frames, and `value` files scalars into the innermost one. Damage costs the token or object it
// hits, and scanning goes on behind it. Results are appended to `m_out` as objects close, so an
// early stop keeps what was found.
class Scanner {
public:
    // The bytes are borrowed, not copied, and `out` is filled in place, so both must outlive the
    // scanner.
    Scanner(const QByteArray &bytes, qsizetype maxItems, QDeadlineTimer deadline, HoldBook::Salvage &out)
        : m_data(bytes.constData()), m_size(bytes.size()), m_maxItems(maxItems), m_deadline(deadline), m_out(out)
    {
    }

    void run()
    {
        qsizetype sinceLook = 0;
        while (m_at < m_size && !full()) {
            // The clock is read once per 4096 steps to keep the check cheap. Even a deadline that
            // has already passed lets the first 4095 steps run. The loop ends in any case, since
            // each step moves `m_at` forward by at least one byte.
            if (++sinceLook >= 4096) {
                sinceLook = 0;
                if (m_deadline.hasExpired()) {
                    m_out.complete = false;
                    break;
                }
            }
            step();
        }
        // Reaching a cap counts as incomplete even if the text happened to end there: with
        // `maxItems` 2, a book of exactly two items is reported as cut short.
        if (full())
            m_out.complete = false;
        // Whatever is still open was cut: what of it parsed still counts.
        while (!m_stack.empty())
            closeTop(false);
        flushOrphans();
    }

private:
    static constexpr qsizetype maxDepth = 64;
    static constexpr qsizetype maxString = 64 * 1024;

    bool full() const
    {
        // `m_targets` also counts orphans and the targets of items still open, so one endless item
        // can't get past the cap.
        return m_out.book.items.size() >= m_maxItems || m_targets >= HoldBook::maxSalvageTargets;
    }

    void step()
    {
        const char c = m_data[m_at];
        if (isSpace(c)) {
            ++m_at;
            return;
        }
        switch (c) {
        case '{':
        case '[':
            ++m_at;
            open(c == '{');
            return;
        case '}':
        case ']':
            ++m_at;
            // Closers are matched against the containers that were too deep to get a frame first;
            // otherwise they would pop frames that are still open. A closer with nothing open is
            // skipped.
            if (m_deeper > 0)
                --m_deeper;
            else if (!m_stack.empty())
                closeTop(true);
            return;
        case ',':
            ++m_at;
            // Drops a key whose value was lost. Without this, the 501 in `"pid": , 501` would
            // become the pid.
            if (m_deeper == 0 && !m_stack.empty())
                m_stack.back().hasPendingKey = false;
            return;
        case '"':
            string();
            return;
        case 't':
        case 'f':
        case 'n':
            literal();
            return;
        default:
            if (isNumberChar(c)) {
                number();
                return;
            }
            ++m_at; // a byte that belongs to nothing
            return;
        }
    }

    void open(bool object)
    {
        // Too deep for a frame: the container is only counted, and what is inside it is ignored
        // until its closer brings the count back down.
        if (m_deeper > 0 || qsizetype(m_stack.size()) >= maxDepth) {
            ++m_deeper;
            return;
        }
        Frame frame;
        frame.object = object;
        if (!m_stack.empty()) {
            Frame &parent = m_stack.back();
            if (parent.object && parent.hasPendingKey) {
                frame.key = parent.pendingKey;
                parent.hasPendingKey = false;
                // A second "targets" in the same object starts the list afresh, so the last one
                // wins. The totals in `m_targets` are not taken back.
                if (!object && frame.key == "targets") {
                    parent.targetsSeen = true;
                    parent.targetsClosed = false;
                    parent.targetsClean = true;
                    parent.targets.clear();
                }
                // Noted at the opening, so that a watchdog that turns out unreadable or cut still
                // marks the item as partial.
                if (object && frame.key == "watchdog")
                    parent.watchdogSeen = true;
            }
        }
        // This may reallocate the stack, so `parent` must not be used after it.
        m_stack.push_back(std::move(frame));
    }

    bool inTargetsArray(qsizetype index) const
    {
        // `index` is the array's own frame. When this holds, the item that owns the targets is the
        // frame at `index - 1`.
        return index >= 1 && !m_stack[size_t(index)].object && m_stack[size_t(index)].key == "targets"
            && m_stack[size_t(index - 1)].object;
    }

    // `normal` is false when the text or the scan ended before the closer came. The frame is
    // popped first, so `parent` is the index of the new top, or -1 when the frame was outermost.
    void closeTop(bool normal)
    {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        const qsizetype parent = qsizetype(m_stack.size()) - 1;
        if (!frame.object) {
            if (frame.key == "targets" && parent >= 0 && m_stack[size_t(parent)].object)
                m_stack[size_t(parent)].targetsClosed = normal;
            return;
        }
        bool fullTarget = false;
        // Tried on every object, wherever it stands, because damaged braces can leave a target
        // outside its array.
        std::optional<Target> target = targetOf(frame, &fullTarget);
        // The main loop stops once the cap is reached, so this is met when `run` closes the frames
        // left open.
        if (target && m_targets >= HoldBook::maxSalvageTargets) {
            target.reset();
            m_out.complete = false;
        }
        if (parent >= 0 && inTargetsArray(parent)) {
            Frame &item = m_stack[size_t(parent - 1)];
            if (target) {
                item.targets.append(*target);
                ++m_targets;
            }
            // A cut or partial target is still kept for resuming if its identity was read, but the
            // list no longer counts as clean.
            if (!target || !fullTarget || !normal)
                item.targetsClean = false;
        } else if (parent >= 0 && m_stack[size_t(parent)].object && frame.key == "watchdog") {
            // A cut watchdog is not used, as its later keys may be missing. `watchdogSeen` stays
            // set, so the item becomes partial.
            if (normal)
                m_stack[size_t(parent)].watchdog = watchdogOf(frame);
        } else if (target) {
            // A target outside any item (the item's own braces were damaged).
            m_orphans.append(*target);
            ++m_targets;
        }
        // Having a "targets" array is what makes an object an item, at whatever level it is found.
        if (frame.targetsSeen)
            emitItem(frame, normal);
    }

    bool roomForItem()
    {
        if (m_out.book.items.size() < m_maxItems)
            return true;
        // A refusal is recorded here, so callers need only return.
        m_out.complete = false;
        return false;
    }

    void flushOrphans()
    {
        if (m_orphans.isEmpty())
            return;
        // The cap holds for what is closed and flushed after it was reached too.
        if (!roomForItem()) {
            m_orphans.clear();
            return;
        }
        HeldItem item;
        item.targets = std::move(m_orphans);
        // A moved-from list has no guaranteed content; clearing it makes sure these targets are
        // not flushed twice.
        m_orphans.clear();
        m_out.book.items.append(item);
        m_out.whole.append(false);
    }

    void emitItem(const Frame &frame, bool normal)
    {
        HeldItem item;
        // Whole needs a proper end, a closed and clean target list and, below, every required key
        // readable. Failing any of these lowers the flag but keeps the values that were read.
        bool whole = normal && frame.targetsClosed && frame.targetsClean;
        const auto id = textOf(frame, "id");
        const auto label = textOf(frame, "label");
        const auto bytes = wholeOf<uint64_t>(frame, "bytes");
        const auto since = DateCoding::decode(jsonOf(frame.member("since")), DateCoding::Strategy::referenceSeconds);
        const auto until = DateCoding::decode(jsonOf(frame.member("until")), DateCoding::Strategy::referenceSeconds);
        whole = whole && id && label && bytes && since && until;
        item.id = id.value_or(QString());
        item.label = label.value_or(QString());
        item.bytes = bytes.value_or(0);
        if (since)
            item.since = *since;
        if (until)
            item.until = *until;
        // An absent "terminalJob" stays absent and does no harm to `whole`; one of another type is
        // left absent and makes the item partial.
        if (const Scalar *terminal = frame.member("terminalJob")) {
            if (terminal->kind == Scalar::Kind::boolean)
                item.terminalJob = terminal->flag;
            else
                whole = false;
        }
        item.watchdog = frame.watchdog;
        if (frame.watchdogSeen && !frame.watchdog)
            whole = false;
        item.targets = frame.targets;
        // A partial item without targets or watchdog names no process, so there is nothing to
        // resume. A whole item with an empty list is kept.
        if (!whole && item.targets.isEmpty() && !item.watchdog)
            return;
        // Stray targets found earlier go in first, which may use up the last place: with
        // `maxItems` 3 and two items stored, the orphans become the third and this item is
        // refused.
        flushOrphans();
        if (!roomForItem())
            return;
        m_out.book.items.append(item);
        // Appended together with the item, here and in `flushOrphans`, so that `whole[i]` always
        // describes `items[i]`.
        m_out.whole.append(whole);
    }

    // A value read in the current frame.
    void value(Scalar scalar)
    {
        if (m_deeper > 0 || m_stack.empty())
            return;
        Frame &frame = m_stack.back();
        if (frame.object) {
            // The value of an unlisted key is dropped, but the key is still used up below so that
            // it can't claim the next value.
            if (frame.hasPendingKey && wanted(frame.pendingKey))
                frame.set(frame.pendingKey, std::move(scalar));
            frame.hasPendingKey = false;
            return;
        }
        const qsizetype index = qsizetype(m_stack.size()) - 1;
        // A bare scalar stands where a target should be, so one may have been lost.
        if (inTargetsArray(index))
            m_stack[size_t(index - 1)].targetsClean = false;
    }

    void string()
    {
        ++m_at; // the opening quote
        QByteArray text;
        bool tooLong = false;
        for (;;) {
            if (m_at >= m_size)
                return; // cut inside the string: nothing of it is used
            const char c = m_data[m_at];
            // `m_at` stays on the line break and scanning resumes there, so a missing closing
            // quote costs at most the rest of its line.
            if (c == '\n')
                return; // a line break never is inside a string: one gone astray
            ++m_at;
            if (c == '"')
                break;
            if (c == '\\') {
                if (m_at >= m_size)
                    return;
                const char e = m_data[m_at++];
                switch (e) {
                case '"': text.append('"'); break;
                case '\\': text.append('\\'); break;
                case '/': text.append('/'); break;
                case 'b': text.append('\b'); break;
                case 'f': text.append('\f'); break;
                case 'n': text.append('\n'); break;
                case 'r': text.append('\r'); break;
                case 't': text.append('\t'); break;
                case 'u': {
                    uint32_t code = 0;
                    if (!hex4(code))
                        return;
                    // A surrogate pair is joined into one code: D83D and DE00 give 0x10000 + (0x3D
                    // << 10) + 0x200 = 0x1F600. The bounds check comes before the two bytes are
                    // looked at.
                    if (code >= 0xD800 && code < 0xDC00 && m_at + 1 < m_size && m_data[m_at] == '\\'
                        && m_data[m_at + 1] == 'u') {
                        m_at += 2;
                        uint32_t low = 0;
                        if (!hex4(low))
                            return;
                        if (low >= 0xDC00 && low < 0xE000)
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if (!tooLong)
                        appendUtf8(text, code);
                    break;
                }
                default:
                    return;
                }
            } else if (!tooLong) {
                text.append(c);
            }
            // An overlong string is emptied to bound memory, but is still read to its closing
            // quote so that its content is not scanned as JSON.
            if (text.size() > maxString) {
                tooLong = true;
                text.clear();
            }
        }
        if (m_deeper > 0 || m_stack.empty())
            return;
        // A string is a key if a colon follows, possibly after white space. `m_at` moves past the
        // colon only in that case.
        qsizetype next = m_at;
        while (next < m_size && isSpace(m_data[next]))
            ++next;
        Frame &frame = m_stack.back();
        if (frame.object && next < m_size && m_data[next] == ':') {
            m_at = next + 1;
            // An overlong key leaves no pending key, so `value` drops what follows it.
            frame.pendingKey = tooLong ? QByteArray() : text;
            frame.hasPendingKey = !tooLong;
            return;
        }
        if (tooLong) {
            // Null uses up the key yet is refused by `textOf`, so the field counts as missing.
            value(Scalar{Scalar::Kind::null, {}, false});
            return;
        }
        value(Scalar{Scalar::Kind::string, text, false});
    }

    bool hex4(uint32_t &code)
    {
        // `m_at` moves only when all four digits are valid. After a failure the caller gives up
        // the string, and scanning resumes at these characters.
        if (m_at + 4 > m_size)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_data[m_at + i]);
            if (h < 0)
                return false;
            code = code * 16 + uint32_t(h);
        }
        m_at += 4;
        return true;
    }

    void number()
    {
        const qsizetype start = m_at;
        while (m_at < m_size && isNumberChar(m_data[m_at]))
            ++m_at;
        // One cut at the end may be missing digits: never use it. Nor one
        // followed by anything but a delimiter (a zeroed tail from inside
        // "1000" would read as 1 or 10): it stands for a value lost.
        if (m_at >= m_size)
            return;
        // The null takes the place of the damaged number and uses up its key. `wholeOf` refuses
        // it, so a target with such a pid is not used.
        if (m_at - start > 40 || !isDelimiter(m_data[m_at])) {
            value(Scalar{Scalar::Kind::null, {}, false});
            return;
        }
        value(Scalar{Scalar::Kind::number, QByteArray(m_data + start, m_at - start), false});
    }

    void literal()
    {
        static const QByteArray words[] = {"true", "false", "null"};
        for (const QByteArray &word : words) {
            // The length is checked before the view is made, so a word cut at the end of the text
            // is not read past it.
            if (m_at + word.size() <= m_size && QByteArrayView(m_data + m_at, word.size()) == word) {
                m_at += word.size();
                if (word == "null")
                    value(Scalar{Scalar::Kind::null, {}, false});
                else
                    value(Scalar{Scalar::Kind::boolean, {}, word == "true"});
                return;
            }
        }
        ++m_at;
    }

    const char *m_data;
    qsizetype m_size;
    // The next byte to read; it never moves back.
    qsizetype m_at = 0;
    qsizetype m_maxItems;
    QDeadlineTimer m_deadline;
    HoldBook::Salvage &m_out;
    // Outermost first; the back is the frame that values go into.
    std::vector<Frame> m_stack;
    // Containers open beyond `maxDepth`. While it is above 0, keys and values are ignored.
    qsizetype m_deeper = 0;
    qsizetype m_targets = 0;
    // Targets found outside an item, waiting to be put into one of their own before the next item
    // or at the end of the run.
    QList<Target> m_orphans;
};

} // namespace

HoldBook HoldBook::salvaged(const QByteArray &bytes)
{
    // Runs with the default caps and deadline. `whole` and `complete` are dropped, so a caller
    // that must tell partial items apart needs `salvage`.
    return salvage(bytes).book;
}

HoldBook::Salvage HoldBook::salvage(const QByteArray &bytes, qsizetype maxItems, QDeadlineTimer deadline)
{
    Salvage out;
    Scanner(bytes, maxItems, deadline, out).run();
    return out;
}

} // namespace korvane
