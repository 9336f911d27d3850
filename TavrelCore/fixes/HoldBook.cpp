/*
 * Keeps the on-disk record of processes that were stopped on purpose, so they can be continued
 * later even if the program that stopped them is gone. A change to the shared file goes through
 * open, which takes the lock and loads the book, and finish, which writes any difference and
 * releases the lock. Holding records the targets before stopping them; resuming drops an item only
 * once none of its targets is still frozen. A damaged book is moved aside and whatever can be read
 * from it is resumed or carried over. Sending signals, testing for frozen processes and handling
 * watchdogs are passed in as functions.
 */
#include "TavrelCore/fixes/HoldBook.h"

#include "TavrelCore/fixes/HoldWatchdog.h"
#include "platform/DateCoding.h"
#include "platform/JsonValues.h"
#include "platform/ProductFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace korvane {

namespace {

const QString itemsKey = QStringLiteral("items");

QString missing(const QString &key)
{
    return QStringLiteral("The key \"%1\" is missing or has the wrong type.").arg(key);
}

QJsonObject watchdogJson(const HeldItem::Watchdog &w)
{
    QJsonObject o{{QStringLiteral("pid"), w.pid},
                  {QStringLiteral("startSec"), JsonValues::encodeBytes(w.startSec)},
                  {QStringLiteral("startUsec"), JsonValues::encodeBytes(w.startUsec)}};
    // Zero means no tick count is known, so the key is left out and watchdogFrom leaves the field
    // at its default.
    if (w.startTicks != 0)
        o.insert(QStringLiteral("startTicks"), JsonValues::encodeBytes(w.startTicks));
    return o;
}

std::optional<HeldItem::Watchdog> watchdogFrom(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto pid = JsonValues::decodeWhole<int32_t>(o.value(QStringLiteral("pid")));
    const auto sec = JsonValues::decodeWhole<uint64_t>(o.value(QStringLiteral("startSec")));
    const auto usec = JsonValues::decodeWhole<uint64_t>(o.value(QStringLiteral("startUsec")));
    // The start time goes with the pid because pids are reused: a pid alone could name an
    // unrelated process.
    if (!pid || !sec || !usec)
        return std::nullopt;
    HeldItem::Watchdog watchdog{*pid, *sec, *usec};
    if (o.contains(QStringLiteral("startTicks"))) {
        const auto ticks = JsonValues::decodeWhole<uint64_t>(o.value(QStringLiteral("startTicks")));
        // A tick count that is present but unreadable rejects the whole watchdog instead of being
        // dropped, as the identity would otherwise be weaker than the one recorded.
        if (!ticks)
            return std::nullopt;
        watchdog.startTicks = *ticks;
    }
    return watchdog;
}

QString saveError(const QString &path, const QString &reason)
{
    return QStringLiteral("Couldn't save \"%1\": %2.").arg(QFileInfo(path).fileName(), reason);
}

QString readError(const QString &path, const QString &reason)
{
    return QStringLiteral("Couldn't read \"%1\": %2.").arg(QFileInfo(path).fileName(), reason);
}

} // namespace

QJsonObject HeldItem::toJson() const
{
    QJsonArray targetArray;
    for (const Target &t : targets)
        targetArray.append(t.toJson());
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("label"), label},
        {QStringLiteral("targets"), targetArray},
        {QStringLiteral("bytes"), JsonValues::encodeBytes(bytes)},
        {QStringLiteral("since"), DateCoding::encode(since, DateCoding::Strategy::referenceSeconds)},
        {QStringLiteral("until"), DateCoding::encode(until, DateCoding::Strategy::referenceSeconds)},
    };
    if (terminalJob)
        o.insert(QStringLiteral("terminalJob"), *terminalJob);
    if (watchdog)
        o.insert(QStringLiteral("watchdog"), watchdogJson(*watchdog));
    return o;
}

// Strict: one bad field or target fails the whole item, so a decoded item is known to be complete.
// salvageEntry relies on this to tell whole items from partial ones.
Decoded<HeldItem> HeldItem::fromJson(const QJsonValue &json)
{
    using Result = Decoded<HeldItem>;
    if (!json.isObject())
        return Result::failure(QStringLiteral("Expected a held item object."));
    const QJsonObject o = json.toObject();
    HeldItem item;
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue label = o.value(QStringLiteral("label"));
    const QJsonValue targetArray = o.value(QStringLiteral("targets"));
    if (!id.isString())
        return Result::failure(missing(QStringLiteral("id")));
    if (!label.isString())
        return Result::failure(missing(QStringLiteral("label")));
    if (!targetArray.isArray())
        return Result::failure(missing(QStringLiteral("targets")));
    item.id = id.toString();
    item.label = label.toString();
    for (const QJsonValue &entry : targetArray.toArray()) {
        const Decoded<Target> target = Target::fromJson(entry);
        if (!target)
            return Result::failure(target.error());
        item.targets.append(*target);
    }
    const auto bytes = JsonValues::decodeWhole<uint64_t>(o.value(QStringLiteral("bytes")));
    if (!bytes)
        return Result::failure(missing(QStringLiteral("bytes")));
    item.bytes = *bytes;
    const auto since = DateCoding::decode(o.value(QStringLiteral("since")),
                                          DateCoding::Strategy::referenceSeconds);
    const auto until = DateCoding::decode(o.value(QStringLiteral("until")),
                                          DateCoding::Strategy::referenceSeconds);
    if (!since)
        return Result::failure(missing(QStringLiteral("since")));
    if (!until)
        return Result::failure(missing(QStringLiteral("until")));
    item.since = *since;
    item.until = *until;
    // Only a missing key means unset. An explicit null is present but not a bool, so it fails the
    // item.
    if (o.contains(QStringLiteral("terminalJob"))) {
        const QJsonValue terminal = o.value(QStringLiteral("terminalJob"));
        if (!terminal.isBool())
            return Result::failure(missing(QStringLiteral("terminalJob")));
        item.terminalJob = terminal.toBool();
    }
    if (o.contains(QStringLiteral("watchdog"))) {
        item.watchdog = watchdogFrom(o.value(QStringLiteral("watchdog")));
        if (!item.watchdog)
            return Result::failure(missing(QStringLiteral("watchdog")));
    }
    return item;
}

QString HoldBook::defaultURL()
{
    return QDir(ProductFolder::defaultPath()).filePath(QStringLiteral("holds.json"));
}

QByteArray HoldBook::encoded() const
{
    QJsonArray array;
    for (const HeldItem &item : items)
        array.append(item.toJson());
    return QJsonDocument(QJsonObject{{itemsKey, array}}).toJson(QJsonDocument::Compact);
}

// All or nothing: a single bad item fails the book, and open then moves the file aside and
// salvages it. An empty items array is a valid, empty book.
Decoded<HoldBook> HoldBook::decoded(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Decoded<HoldBook>::failure(QStringLiteral("The hold book is not a JSON object."));
    const QJsonValue array = document.object().value(itemsKey);
    if (!array.isArray())
        return Decoded<HoldBook>::failure(missing(itemsKey));
    HoldBook book;
    for (const QJsonValue &entry : array.toArray()) {
        const Decoded<HeldItem> item = HeldItem::fromJson(entry);
        if (!item)
            return Decoded<HoldBook>::failure(item.error());
        book.items.append(*item);
    }
    return book;
}

namespace {

// One entry of a damaged book: the item when it decodes, else its id, the
// targets and the watchdog that still do. False when nothing of it is usable.
bool salvageEntry(const QJsonValue &entry, HoldBook::Salvage &out)
{
    if (const Decoded<HeldItem> item = HeldItem::fromJson(entry)) {
        out.book.items.append(*item);
        out.whole.append(true);
        return true;
    }
    if (!entry.isObject())
        return false;
    const QJsonObject o = entry.toObject();
    HeldItem partial;
    // A missing id becomes an empty string. Label, size and dates keep their defaults, so a
    // partial item is fit for resuming but not for showing or saving.
    partial.id = o.value(QStringLiteral("id")).toString();
    for (const QJsonValue &target : o.value(QStringLiteral("targets")).toArray()) {
        if (const Decoded<Target> decoded = Target::fromJson(target))
            partial.targets.append(*decoded);
    }
    partial.watchdog = watchdogFrom(o.value(QStringLiteral("watchdog")));
    // Without a target or a watchdog there is nothing to resume, so the id alone is not worth
    // keeping.
    if (partial.targets.isEmpty() && !partial.watchdog)
        return false;
    // items and whole run in parallel: entry i of one describes entry i of the other, so both must
    // be appended together.
    out.book.items.append(partial);
    out.whole.append(false);
    return true;
}

} // namespace

HoldBook HoldBook::salvaged(const QByteArray &bytes)
{
    return salvage(bytes).book;
}

// Tries the bytes as one JSON document first and scans them for separate objects only when that
// fails. At most maxItems items are returned, which also limits how many processes a damaged file
// can make the caller handle.
HoldBook::Salvage HoldBook::salvage(const QByteArray &bytes, qsizetype maxItems)
{
    Salvage out;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        const QJsonValue array = document.object().value(itemsKey);
        for (const QJsonValue &entry : array.toArray()) {
            if (out.book.items.size() >= maxItems)
                break;
            salvageEntry(entry, out);
        }
        return out;
    }
    // Not JSON as a whole (cut off, or bytes damaged here and there): every
    // object that has a "targets" key of its own and parses on its own is an
    // item. Strings are followed so braces inside them don't count; a line
    // break can't be inside a JSON string, so one ends a string gone astray.
    struct Open {
        // Offset of the opening bracket, from which the object is cut out once its end is found.
        qsizetype start = 0;
        bool object = false;
        bool hasTargets = false;
    };
    constexpr qsizetype maxDepth = 64;
    static const QByteArray targetsKey = QByteArrayLiteral("targets");
    std::vector<Open> stack;
    // Brackets past the limit are only counted, so the stack stays small on input that is nothing
    // but brackets, and their closers don't pop a level that is tracked.
    qsizetype deeper = 0; // levels past maxDepth, not tracked
    bool inString = false;
    bool escaped = false;
    qsizetype stringStart = 0;
    const qsizetype size = bytes.size();
    const char *data = bytes.constData();
    for (qsizetype i = 0; i < size && out.book.items.size() < maxItems; ++i) {
        const char c = data[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '\n') {
                inString = false;
            } else if (c == '"') {
                inString = false;
                // A string is a key only if a colon follows, with white space allowed between.
                // This keeps a label whose text is "targets" from marking its object.
                qsizetype next = i + 1;
                while (next < size && (data[next] == ' ' || data[next] == '\t' || data[next] == '\r' || data[next] == '\n'))
                    ++next;
                // The length is compared first, so the view never covers more than the string just
                // read. The key marks the innermost open object only, and not while untracked
                // levels are open.
                if (next < size && data[next] == ':' && !stack.empty() && stack.back().object && deeper == 0
                    && i - stringStart == targetsKey.size()
                    && QByteArrayView(data + stringStart, targetsKey.size()) == targetsKey)
                    stack.back().hasTargets = true;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            stringStart = i + 1;
            break;
        case '{':
        case '[':
            if (qsizetype(stack.size()) >= maxDepth)
                ++deeper;
            else
                stack.push_back({i, c == '{', false});
            break;
        case '}':
        case ']': {
            if (deeper > 0) {
                --deeper;
                break;
            }
            if (stack.empty())
                break;
            // Any closer pops one level, even if its kind doesn't match the opener; the check
            // below then refuses to treat a mismatched pair as an object.
            const Open open = stack.back();
            stack.pop_back();
            // A target nested in an item has no "targets" key of its own and is passed over here,
            // and so is the outer book object. Only the item around the targets is cut out.
            if (c == '}' && open.object && open.hasTargets) {
                // The range includes both braces: a start of 10 and an end of 49 give 40 bytes.
                const QJsonDocument one = QJsonDocument::fromJson(bytes.mid(open.start, i - open.start + 1));
                if (one.isObject())
                    salvageEntry(one.object(), out);
            }
            break;
        }
        default:
            break;
        }
    }
    return out;
}

// An absent, unreadable or damaged file all give an empty book, and the file is left alone.
// Callers that mean to change the book must use open, which tells these cases apart.
HoldBook HoldBook::load(const QString &path)
{
    const AtomicFile::ReadResult read = AtomicFile::read(path, maxFileBytes);
    if (read.status != AtomicFile::ReadStatus::read)
        return {};
    const Decoded<HoldBook> book = decoded(read.bytes);
    return book ? *book : HoldBook{};
}

bool HoldBook::save(const QString &path) const
{
    // AtomicFile reports errors as text, so an empty string is success.
    if (!AtomicFile::ensurePrivateFolder(QFileInfo(path).path()).isEmpty())
        return false;
    return AtomicFile::writeFile(path, encoded()).isEmpty();
}

// When ok is true, the lock is held and the caller must hand the result to finish. When it is
// false, error says why and no lock is left behind. A deadline of forever waits for the lock
// without a limit; the same deadline also bounds the resuming of a damaged book.
HoldBook::Opened HoldBook::open(const QString &path, QDeadlineTimer deadline)
{
    Opened opened;
    const QString folderError = AtomicFile::ensurePrivateFolder(QFileInfo(path).path());
    if (!folderError.isEmpty()) {
        opened.error = saveError(path, folderError);
        return opened;
    }
    // Without the lock the other program's change could be lost, and with it
    // the only record of processes it stopped: no change at all is safer.
    opened.lock = deadline.isForever() ? std::make_unique<AtomicFile::Lock>(path)
                                       : std::make_unique<AtomicFile::Lock>(path, deadline);
    if (!opened.lock->isHeld()) {
        opened.error = saveError(path, opened.lock->error());
        opened.lock.reset();
        return opened;
    }
    const AtomicFile::ReadResult read = AtomicFile::read(path, maxFileBytes);
    switch (read.status) {
    case AtomicFile::ReadStatus::absent:
        // No file yet is the normal first start: an empty book, with the lock kept so that the
        // caller can write the first one.
        opened.ok = true;
        return opened;
    case AtomicFile::ReadStatus::failed:
        // A link, not a plain file, or a passing error: leave it as it is.
        opened.error = readError(path, read.error);
        opened.lock.reset();
        return opened;
    case AtomicFile::ReadStatus::read:
        // Bytes that were read but don't decode leave the switch and take the same path as an
        // unreadable file.
        if (const Decoded<HoldBook> book = decoded(read.bytes)) {
            opened.book = *book;
            opened.ok = true;
            return opened;
        }
        break;
    case AtomicFile::ReadStatus::unreadable:
        break;
    }
    // It is the only record of stopped processes: keep it for the user.
    QString reason;
    // Done while the lock is held, so no other holder of it can write a new book in between and
    // have that one moved away.
    const auto movedTo = AtomicFile::moveAside(
        path, QDateTime::currentSecsSinceEpoch(), &reason);
    if (!movedTo) {
        opened.error = readError(path, reason);
        opened.lock.reset();
        return opened;
    }
    opened.movedAside = *movedTo;
    opened.ok = true;
    // The set-aside book is no longer anyone's record of what it stopped:
    // resume what of it can still be re-identified now.
    resumeSetAside(*movedTo, read.status == AtomicFile::ReadStatus::read ? read.bytes : QByteArray(),
                   opened.book, deadline);
    // finish compares with opened.book, which already contains the carried-over items, so it would
    // see no difference and leave them unsaved. This flag forces the write.
    opened.mustWrite = !opened.book.items.isEmpty();
    return opened;
}

// Continues what the set-aside book lists and moves into the new book the whole items that still
// have frozen targets. The read bytes are empty when the file could not be read in full, and a
// limited prefix is tried then.
void HoldBook::resumeSetAside(const QString &movedTo, const QByteArray &read, HoldBook &into,
                              QDeadlineTimer deadline)
{
    QByteArray bytes = read;
    if (bytes.isEmpty()) {
        // Over the cap or unreadable as a whole: what of it can be read.
        if (const auto prefix = AtomicFile::readPrefix(movedTo, maxSalvageBytes))
            bytes = *prefix;
    }
    if (bytes.isEmpty())
        return;
    Salvage lost = salvage(bytes);
    const CancelFn cancel = defaultCancel();
    // An item read only in part may have stopped more than was read: its
    // watchdog stays to resume the rest.
    const CancelFn keepWatchdog = [](const HeldItem::Watchdog &) {};
    for (qsizetype i = 0; i < lost.book.items.size(); ++i) {
        HeldItem &item = lost.book.items[i];
        const bool whole = lost.whole[i];
        // Once time is up no more signals are sent. Whole items move over untouched for a later
        // resume, and the id check keeps an item that is listed twice from being added twice.
        if (deadline.hasExpired()) {
            if (whole && !into.heldIDs().contains(item.id))
                into.items.append(item);
            continue;
        }
        if (whole) {
            // Kept in the new book while any of it may still be stopped.
            if (!resumeItem(item, Hold::signal, Hold::stillFrozen, cancel))
                into.items.append(item);
        } else {
            // The frozen test answers false, so nothing is kept for another try, and the result is
            // not needed: a partial item is never put into the new book.
            resumeItem(item, Hold::signal, [](const Target &) { return false; }, keepWatchdog);
        }
    }
}

// Ends what open began. The file is written only when the book changed or must be written, and the
// lock is released last, so the next holder reads the finished file. On a failed write the error
// is set and the lock is released all the same.
void HoldBook::finish(const QString &path, Opened &opened, const HoldBook &book)
{
    if (opened.mustWrite || book.items != opened.book.items) {
        const QString reason = AtomicFile::writeFile(path, book.encoded());
        if (!reason.isEmpty())
            opened.error = saveError(path, reason);
    }
    opened.lock.reset();
}

QSet<QString> HoldBook::heldIDs() const
{
    QSet<QString> ids;
    for (const HeldItem &item : items)
        ids.insert(item.id);
    return ids;
}

QSet<QString> HoldBook::heldProcessIDs() const
{
    QSet<QString> ids;
    for (const HeldItem &item : items) {
        for (const Target &target : item.targets)
            ids.insert(target.processID);
    }
    return ids;
}

// Changes only the book in memory; holdRecorded is the variant that secures the record on disk
// first. Returns false when the id is already held or no target could be stopped.
bool HoldBook::hold(const HoldCandidate &candidate, const QDateTime &now, double duration,
                    const SendFn &send)
{
    if (heldIDs().contains(candidate.id))
        return false;
    QList<Target> stopped;
    for (const Target &target : candidate.targets) {
        // The flag false asks for a stop and true for a continue; 0 means the signal was sent.
        // Targets that fail are left out, so the item lists only what was really stopped.
        if (send(target, false) == 0)
            stopped.append(target);
    }
    if (stopped.isEmpty())
        return false;
    HeldItem item;
    item.id = candidate.id;
    item.label = candidate.label;
    item.targets = stopped;
    item.bytes = candidate.bytes;
    item.since = now;
    // The duration is in seconds: 1.5 becomes 1500 ms.
    item.until = now.addMSecs(qint64(duration * 1000.0));
    item.terminalJob = candidate.terminalJob;
    items.append(item);
    return true;
}

// Runs in a fixed order under one lock: open the book, start the watchdog, write the record, stop
// the targets, then correct the record to what really stopped. out.ran tells that the book was
// opened, out.result that at least one target was stopped.
HoldBookUpdate<bool> HoldBook::holdRecorded(const QString &path, const HoldCandidate &candidate,
                                            const QDateTime &now, double duration,
                                            const WatchdogFn &watchdog, const SendFn &send,
                                            const CancelFn &cancel)
{
    HoldBookUpdate<bool> out;
    Opened opened = open(path);
    out.movedAside = opened.movedAside;
    if (!opened.ok) {
        out.error = opened.error;
        return out;
    }
    out.ran = true;
    HoldBook book = opened.book;
    // Nothing to hold, but finish must still run: it releases the lock and saves items carried
    // over from a damaged book.
    if (book.heldIDs().contains(candidate.id) || candidate.targets.isEmpty()) {
        finish(path, opened, book);
        out.error = opened.error;
        out.book = std::move(book);
        return out;
    }
    HeldItem item;
    item.id = candidate.id;
    item.label = candidate.label;
    // All candidates are recorded, since it isn't known yet which of them will stop. Listing one
    // too many is corrected below; leaving out a stopped one could strand it.
    item.targets = candidate.targets;
    item.bytes = candidate.bytes;
    item.since = now;
    item.until = now.addMSecs(qint64(duration * 1000.0));
    item.terminalJob = candidate.terminalJob;
    // Started before the write so that its identity is part of the first record. It is passed the
    // item with all targets and the end time filled in.
    if (watchdog)
        item.watchdog = watchdog(item);
    book.items.append(item);
    // The record comes first: a holder killed after a SIGSTOP must leave its
    // target in the book for the next start or the watchdog to resume.
    const QString reason = AtomicFile::writeFile(path, book.encoded());
    if (!reason.isEmpty()) {
        // Nothing has been stopped yet, so the new watchdog has no work and is ended. The caller
        // gets the book as it was before, without the new item.
        if (item.watchdog)
            cancel(*item.watchdog);
        out.error = saveError(path, reason);
        opened.lock.reset();
        out.book = opened.book;
        return out;
    }
    // The book just written becomes the baseline for finish. If all three of three targets stop,
    // the book equals it and needs no second write; if only two stop, the shortened list is saved.
    opened.book = book;
    QList<Target> stopped;
    for (const Target &target : candidate.targets) {
        if (send(target, false) == 0)
            stopped.append(target);
    }
    // With no target stopped, the item just appended is taken out again. It is still the last one,
    // as nothing was added since.
    if (stopped.isEmpty()) {
        if (item.watchdog)
            cancel(*item.watchdog);
        book.items.removeLast();
    } else {
        book.items.last().targets = stopped;
    }
    finish(path, opened, book);
    // Independent of the error: if the final write fails after targets were stopped, this is still
    // true, and the earlier record on disk still lists them.
    out.result = !stopped.isEmpty();
    out.error = opened.error;
    out.book = std::move(book);
    return out;
}

// Returns true when the item is done and can leave the book. On false the item is cut down to the
// targets that are still frozen, so the caller must keep it for another try.
bool HoldBook::resumeItem(HeldItem &item, const SendFn &send, const FrozenFn &frozen,
                          const CancelFn &cancel)
{
    const QList<Target> &targets = item.targets;
    QList<bool> stays(targets.size(), false);
    // Children continue before their parents: the reverse of the stop order.
    for (qsizetype t = targets.size() - 1; t >= 0; --t) {
        // The frozen test runs only after a failed signal. A target that has exited fails too but
        // isn't frozen, so it is dropped and doesn't hold up the item forever.
        if (send(targets[t], true) != 0 && frozen(targets[t]))
            stays[t] = true;
    }
    // Collected in forward order, so the stop order survives and a later try again continues
    // children first. The list is built apart because targets refers to the very list being
    // replaced.
    QList<Target> kept;
    for (qsizetype t = 0; t < targets.size(); ++t) {
        if (stays[t])
            kept.append(targets[t]);
    }
    if (!kept.isEmpty()) {
        item.targets = kept;
        return false;
    }
    // Cancelled only now that nothing is left frozen. In the case above the watchdog stays as a
    // second chance for the remaining targets.
    if (item.watchdog)
        cancel(*item.watchdog);
    return true;
}

// Returns false only if an item with this id still has frozen targets; an unknown id gives true.
// All items with the id are handled, not just the first.
bool HoldBook::resume(const QString &id, const SendFn &send, const FrozenFn &frozen,
                      const CancelFn &cancel)
{
    bool result = true;
    // Going backwards keeps removeAt from shifting items not yet visited.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items[i].id != id)
            continue;
        if (resumeItem(items[i], send, frozen, cancel))
            items.removeAt(i);
        else
            result = false;
    }
    return result;
}

// Returns true if the pass reached the end without being stopped. That doesn't mean the book is
// empty: items with frozen targets stay in it either way.
bool HoldBook::resumeAll(const SendFn &send, const FrozenFn &frozen, const CancelFn &cancel,
                         const StopFn &stop)
{
    // One pass: a book of many items must not cost a pass over it per item.
    QList<HeldItem> left;
    bool finished = true;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // stop is asked before each item and no longer once it has said yes. The items from there
        // on are kept without a signal, so an interrupted pass loses no record.
        if (finished && stop && stop())
            finished = false;
        if (!finished || !resumeItem(items[i], send, frozen, cancel))
            left.append(items[i]);
    }
    items = std::move(left);
    return finished;
}

// Returns the items that were fully resumed. One that was only partly resumed is not among them;
// it stays in the book with its remaining targets and is tried again on the next call.
QList<HeldItem> HoldBook::resumeExpired(const QDateTime &now, const SendFn &send,
                                        const FrozenFn &frozen, const CancelFn &cancel,
                                        const StopFn &stop)
{
    QList<HeldItem> resumed;
    QList<HeldItem> left;
    bool stopped = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!stopped && stop && stop())
            stopped = true;
        // An item whose end equals now has expired: only a later end keeps it.
        if (stopped || items[i].until > now) {
            left.append(items[i]);
            continue;
        }
        const HeldItem before = items[i];
        if (resumeItem(items[i], send, frozen, cancel))
            resumed.append(before);
        else
            left.append(items[i]);
    }
    items = std::move(left);
    return resumed;
}

// Sets it on the first item with the id and does nothing if there is none. The change is in memory
// until the book is saved.
void HoldBook::setWatchdog(const QString &id, const HeldItem::Watchdog &watchdog)
{
    for (HeldItem &item : items) {
        if (item.id == id) {
            item.watchdog = watchdog;
            return;
        }
    }
}

HoldBook::CancelFn HoldBook::defaultCancel()
{
    return [](const HeldItem::Watchdog &watchdog) { HoldWatchdog::cancel(watchdog); };
}

HoldBook::WatchdogFn HoldBook::defaultWatchdog(const QDateTime &now)
{
    // now is captured by value, so the returned function may outlive the caller's variable. The
    // watchdog is reckoned from that moment, not from when the function is called.
    return [now](const HeldItem &item) { return HoldWatchdog::start(item, now); };
}

} // namespace korvane
