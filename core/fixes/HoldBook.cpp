/*
 * Keeps a JSON book of the processes that were stopped, so that they can be continued later even
 * when the program that stopped them has gone. A locked change runs open, which takes the lock and
 * reads the book, then works on a copy, then calls finish, which writes if the items differ from
 * the disk and releases the lock. holdRecorded writes its item before it sends a stop, and
 * resumeItem is the step shared by the methods that continue items of a book. A book that doesn't
 * decode goes to takeOver, which salvages what it names and sets the damaged file aside;
 * resumeKeptCopies works through such files later.
 */
#include "core/fixes/HoldBook.h"

#include "core/fixes/HoldTexts.h"
#include "core/fixes/HoldWatchdog.h"
#include "platform/DateCoding.h"
#include "platform/JsonValues.h"
#include "platform/KeptCopy.h"
#include "platform/ProductFolder.h"
#include "shim/vq.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

#include <unistd.h>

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
    // Zero is left out of the JSON, and watchdogFrom accepts a watchdog without the key.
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
    if (!pid || !sec || !usec)
        return std::nullopt;
    HeldItem::Watchdog watchdog{*pid, *sec, *usec};
    // Only the absence of the key is accepted; a value that is there but doesn't decode rejects
    // the whole watchdog.
    if (o.contains(QStringLiteral("startTicks"))) {
        const auto ticks = JsonValues::decodeWhole<uint64_t>(o.value(QStringLiteral("startTicks")));
        if (!ticks)
            return std::nullopt;
        watchdog.startTicks = *ticks;
    }
    return watchdog;
}

// The message names the file without its folder.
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
    // Written only when set, so an item read without the key goes back without it and "not known"
    // stays apart from false.
    if (terminalJob)
        o.insert(QStringLiteral("terminalJob"), *terminalJob);
    if (watchdog)
        o.insert(QStringLiteral("watchdog"), watchdogJson(*watchdog));
    return o;
}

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
    // One bad target rejects the item, and through HoldBook::decoded the whole book, which open
    // then passes to takeOver. A stricter check here therefore turns stored books into damaged
    // ones.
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
    // The two keys from here on may be missing, but if present they must hold the right type.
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

Decoded<HoldBook> HoldBook::decoded(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Decoded<HoldBook>::failure(QStringLiteral("The hold book is not a JSON object."));
    const QJsonValue array = document.object().value(itemsKey);
    if (!array.isArray())
        return Decoded<HoldBook>::failure(missing(itemsKey));
    // Returned only when each entry has decoded; a failure gives no partial book. Getting items
    // out of a damaged book is left to salvage.
    HoldBook book;
    for (const QJsonValue &entry : array.toArray()) {
        const Decoded<HeldItem> item = HeldItem::fromJson(entry);
        if (!item)
            return Decoded<HoldBook>::failure(item.error());
        book.items.append(*item);
    }
    return book;
}

// Takes no lock and returns an empty book for a missing, unreadable or damaged file, so the result
// doesn't show which it was. open is the way in for a change, since it reports failures and keeps
// damaged content.
HoldBook HoldBook::load(const QString &path)
{
    const AtomicFile::ReadResult read = AtomicFile::read(path, maxFileBytes);
    if (read.status != AtomicFile::ReadStatus::read)
        return {};
    const Decoded<HoldBook> book = decoded(read.bytes);
    return book ? *book : HoldBook{};
}

// Writes without taking the lock; open and finish are the pair that holds it from the read to the
// write. The helpers used here return an error text, and an empty one means success.
bool HoldBook::save(const QString &path) const
{
    if (!AtomicFile::ensurePrivateFolder(QFileInfo(path).path()).isEmpty())
        return false;
    return AtomicFile::writeFile(path, encoded()).isEmpty();
}

// When ok is set, the lock is still held and belongs to the returned value until finish releases
// it. When opening fails, no lock is held and error says why.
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
    // No file yet is the normal first use: the book is empty and the lock stays held for the write
    // that follows.
    case AtomicFile::ReadStatus::absent:
        opened.ok = true;
        return opened;
    case AtomicFile::ReadStatus::failed:
        // A link, or a passing error: leave it as it is.
        opened.error = readError(path, read.error);
        opened.lock.reset();
        return opened;
    case AtomicFile::ReadStatus::read:
        // Bytes that don't decode leave the switch with the lock still held and go to takeOver, as
        // an unreadable file does.
        if (const Decoded<HoldBook> book = decoded(read.bytes)) {
            opened.book = *book;
            opened.ok = true;
            return opened;
        }
        break;
    case AtomicFile::ReadStatus::unreadable:
        break;
    }
    takeOver(path, read, opened, deadline);
    return opened;
}

namespace {

// A target read from a damaged book without its executable path: the live
// process's own, which the signal's identity check (start time and user)
// then holds to.
void fillPath(Target &target)
{
    // A path that was read is kept, and a pid of zero or below names no single process to look up.
    if (!target.path.isEmpty() || target.pid <= 0)
        return;
    // The link gives an empty text when the process has gone, and the path then stays empty.
    target.path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(target.pid)).symLinkTarget();
}

// What a damaged item lacks to be written again: an id, a label to show and
// a start.
HeldItem completed(HeldItem item, const QDateTime &now)
{
    // Paths come first, because the label below may be taken from the first target's path.
    for (Target &target : item.targets)
        fillPath(target);
    // The id falls back to the first target's process, so that resume and the check for duplicates
    // have something to match. An item without targets gets a fixed text.
    if (item.id.isEmpty())
        item.id = item.targets.isEmpty() ? QStringLiteral("set-aside") : item.targets.first().processID;
    if (item.label.isEmpty()) {
        const Target *first = item.targets.isEmpty() ? nullptr : &item.targets.first();
        item.label = first && !first->name.isEmpty()           ? first->name
            : first && !first->path.isEmpty()                  ? QFileInfo(first->path).fileName()
                                                               : QStringLiteral("held processes");
    }
    if (!item.since.isValid())
        item.since = now;
    return item;
}

} // namespace

// Expects the lock taken by open. The order is salvage, then the new book on disk, then the
// signals: ended at a point between these, it leaves the names either in the old file or in the
// new book. On failure it sets error and releases the lock; on success it leaves the lock to the
// caller.
void HoldBook::takeOver(const QString &path, const AtomicFile::ReadResult &read, Opened &opened,
                        QDeadlineTimer deadline)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray bytes;
    // True only when bytes holds the entire file, which is what allows a plain copy of the bytes
    // to stand in for the original further down.
    bool wholeFile = false;
    if (read.status == AtomicFile::ReadStatus::read) {
        bytes = read.bytes;
        wholeFile = true;
    } else if (read.plainFile) {
        // Over the cap or unreadable as a whole: what of it can be read.
        if (const auto prefix = AtomicFile::readPrefix(path, maxSalvageBytes)) {
            bytes = *prefix;
            // Strictly less: a prefix that fills the limit exactly may have been cut off there, so
            // it counts as partial.
            wholeFile = bytes.size() < maxSalvageBytes;
        }
    }
    const Salvage lost = salvage(bytes);
    HoldBook carried;
    for (qsizetype i = 0; i < lost.book.items.size(); ++i) {
        // The index is used again in the resume loop to look up lost.whole, so carried must keep
        // the same number and order of items as lost.book.
        HeldItem item = lost.whole[i] ? lost.book.items[i] : completed(lost.book.items[i], now);
        // Due now: should this change end before it resumes them, the next
        // change of either program (its expiry) resumes them, not the watchdog
        // in twenty minutes.
        if (!item.until.isValid() || item.until > now)
            item.until = now;
        carried.items.append(item);
    }

    // The new book holds what the old one named before the old one leaves
    // its place: a copy of it is kept under a second name first, and the new
    // book then replaces it in one rename.
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    QString reason;
    std::optional<QString> kept;
    bool wroteCarried = true;
    if (read.plainFile)
        kept = AtomicFile::linkAside(path, seconds, &reason);
    if (kept) {
        // The rename changes only what the book's own name leads to; the second name still leads
        // to the damaged content.
        if (const QString written = AtomicFile::writeFile(path, carried.encoded()); !written.isEmpty()) {
            // The damaged book stays where it was: the copy is not needed.
            QFile::remove(*kept);
            opened.error = saveError(path, written);
            opened.lock.reset();
            return;
        }
        KeptCopy::report(KeptCopy{QFileInfo(path).fileName(), *kept, false});
    } else if (read.plainFile && wholeFile) {
        // A file system without second names: a copy of the bytes instead.
        kept = AtomicFile::keepAside(path, bytes, seconds, &reason);
        if (!kept || !AtomicFile::writeFile(path, carried.encoded()).isEmpty()) {
            // kept tells the two steps apart: absent means the copy failed and reason says why,
            // present means the copy is there but the new book wasn't written.
            opened.error = readError(path, kept ? QStringLiteral("the new book could not be written") : reason);
            opened.lock.reset();
            return;
        }
    } else {
        // A folder, pipe, socket or device holds no record of ours; a file too
        // big to copy without second names is all that is left: moved first.
        kept = AtomicFile::moveAside(path, seconds, &reason);
        if (!kept) {
            opened.error = readError(path, reason);
            opened.lock.reset();
            return;
        }
        // With the old file moved there is nothing at the path, so an empty book needs no write. A
        // failed write doesn't end the change, since the items are still in memory and finish can
        // try again.
        if (!carried.items.isEmpty() && !AtomicFile::writeFile(path, carried.encoded()).isEmpty())
            wroteCarried = false;
    }
    opened.movedAside = *kept;
    opened.ok = true;

    // Now resume what it named; what stays stopped, or is not reached before
    // the deadline, stays in the new book.
    const CancelFn cancel = defaultCancel();
    // An item read only in part may have stopped more than was read: its
    // watchdog stays to resume the rest.
    const CancelFn keepWatchdog = [](const HeldItem::Watchdog &) {};
    HoldBook left;
    for (qsizetype i = 0; i < carried.items.size(); ++i) {
        HeldItem item = carried.items[i];
        // Once the deadline has passed, the remaining items go to left without being signalled. An
        // item resumed in part goes there too, cut down by resumeItem to the targets that stay
        // stopped.
        if (deadline.hasExpired()
            || !resumeItem(item, Hold::signal, Hold::stillFrozen, lost.whole[i] ? cancel : keepWatchdog))
            left.items.append(item);
    }
    // The book and the disk may differ from here on. With three items carried and two resumed,
    // book has one and written has three, so finish writes even if the caller changes nothing.
    opened.book = left;
    // What is on disk now is `carried`: finish writes when the book differs from it.
    opened.written = wroteCarried ? carried : HoldBook{};
}

// Runs with a fresh pass that is dropped on return, so a call cut short by the deadline starts
// from the beginning next time.
HoldBook::KeptResume HoldBook::resumeKeptCopies(const QString &path, QDeadlineTimer deadline, const SendFn &send,
                                                const FrozenFn &frozen)
{
    KeptPass pass;
    return resumeKeptCopies(path, deadline, pass, send, frozen);
}

// Can be spread over several calls: pass keeps the listing, the sorted names, the next index, the
// processes already tried and the figures. complete is false until the last copy has been handled,
// and the caller passes the same object again to go on.
HoldBook::KeptResume HoldBook::resumeKeptCopies(const QString &path, QDeadlineTimer deadline, KeptPass &pass,
                                                const SendFn &send, const FrozenFn &frozen)
{
    KeptResume &out = pass.figures;
    const QFileInfo book(path);
    AtomicFile::Lock lock(path, deadline);
    if (!lock.isHeld()) {
        // The failure is put into a copy, so the counts in the pass stay as they were and a later
        // call continues from them.
        KeptResume failed = out;
        failed.error = readError(path, lock.error());
        failed.complete = false;
        return failed;
    }
    out.error.clear();
    out.complete = false;
    const QString folder = book.absolutePath();
    if (!pass.listed) {
        const QByteArray prefix = QFile::encodeName(book.fileName()) + ".corrupt-";
        // Made only when there is none yet: after a call cut short, the listing goes on from the
        // next name instead of starting over.
        if (!pass.listing)
            pass.listing = std::make_unique<FolderNames>(folder);
        int sinceLook = 0;
        while (const auto name = pass.listing->next()) {
            if (name->startsWith(prefix)) {
                bool number = false;
                const qint64 seconds = name->mid(prefix.size()).toLongLong(&number);
                // For a book called holds.json, "holds.json.corrupt-1700000000" is filed under
                // 1700000000. An ending that isn't a number counts as 0 and so sorts as the
                // oldest.
                pass.names.emplace_back(number ? seconds : 0, *name);
            }
            // The clock is looked at once per 256 names, whether or not they match, so a large
            // folder can't run far past the deadline.
            if (++sinceLook >= 256) {
                sinceLook = 0;
                if (deadline.hasExpired())
                    return out;
            }
        }
        pass.listing.reset();
        pass.listed = true;
        // Newest first, with equal times ordered by name. The position is both where the next call
        // goes on and the rank that decides on removal, so the list must not be sorted or
        // shortened once work has begun.
        std::sort(pass.names.begin(), pass.names.end(), [](const auto &a, const auto &b) { return a > b; });
    }
    // Held now by the book itself: that hold stands, and the book names it.
    const QSet<QString> held = load(path).heldProcessIDs();
    while (pass.next < pass.names.size()) {
        if (deadline.hasExpired())
            return out;
        const size_t index = pass.next;
        const QString copy = folder + QLatin1Char('/') + QFile::decodeName(pass.names[index].second);
        const auto bytes = AtomicFile::readPrefix(copy, maxSalvageBytes);
        // A copy that can't be read is passed over: it isn't counted and it isn't removed.
        if (!bytes) {
            ++pass.next;
            continue;
        }
        const Salvage lost = salvage(*bytes, maxSalvageItems, deadline);
        // Only a salvage cut off by the deadline is repeated. One that is incomplete with time
        // left would end the same way again, so what it did give is used.
        if (!lost.complete && deadline.hasExpired())
            return out; // read again, whole, at the next call
        ++pass.next;
        ++out.copies;
        // A copy read only in part, or naming a process that stays stopped,
        // is still needed.
        bool needed = !lost.complete;
        for (const HeldItem &item : lost.book.items) {
            // Taken by value, because fillPath changes it.
            for (Target target : item.targets) {
                if (held.contains(target.processID))
                    continue;
                // Tested before seen, because a stuck process is in both sets. The other way round
                // it would be skipped without marking this copy as needed, and the copy could be
                // removed while its process is still stopped.
                if (pass.stuck.contains(target.processID)) {
                    needed = true;
                    continue;
                }
                // A process named in several copies is tried once in a pass.
                if (pass.seen.contains(target.processID))
                    continue;
                pass.seen.insert(target.processID);
                fillPath(target);
                // A process that isn't stopped needs no signal, and doesn't keep the copy.
                if (!frozen(target))
                    continue;
                if (send(target, true) == 0) {
                    // A refused signal matters only if the process is still stopped afterwards;
                    // one that has ended or continued meanwhile needs nothing more.
                    ++out.resumed;
                } else if (frozen(target)) {
                    pass.stuck.insert(target.processID);
                    needed = true;
                }
            }
        }
        // index counts from the newest copy, so the first keptCopiesKept copies stay even when
        // nothing in them is needed. A copy whose removal fails isn't counted and simply remains.
        if (index >= size_t(keptCopiesKept) && !needed && QFile::remove(copy))
            ++out.thinned;
    }
    out.complete = true;
    return out;
}

// Compares with what is on disk: written if something was written since the read, else the book as
// it was read. An unchanged book costs no write. The lock is released after the write, also when
// that failed, and the failure is left in opened.error.
void HoldBook::finish(const QString &path, Opened &opened, const HoldBook &book)
{
    if (book.items != (opened.written ? opened.written->items : opened.book.items)) {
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

// Works on the book in memory only: it signals first and records afterwards, and touches no file.
// holdRecorded is the variant that puts the record on disk before the stop.
bool HoldBook::hold(const HoldCandidate &candidate, const QDateTime &now, double duration,
                    const SendFn &send)
{
    if (heldIDs().contains(candidate.id))
        return false;
    QList<Target> stopped;
    for (const Target &target : candidate.targets) {
        // False asks for a stop and true, as in resumeItem, for continuing. Only targets that did
        // stop are recorded, so a later resume leaves the others alone.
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
    // The duration is in seconds and fractions count: 0.5 becomes 500 milliseconds.
    item.until = now.addMSecs(qint64(duration * 1000.0));
    item.terminalJob = candidate.terminalJob;
    items.append(item);
    return true;
}

// Writes the item, starts the watchdog, writes again with the watchdog named, stops the targets,
// then cuts the item down to those that stopped. ran says that the book could be opened, result
// that at least one target was stopped, and book is the state afterwards.
HoldBookUpdate<bool> HoldBook::holdRecorded(const QString &path, const HoldCandidate &candidate,
                                            const QDateTime &now, double duration,
                                            const WatchdogFn &watchdog, const SendFn &send,
                                            const CancelFn &cancel, QDeadlineTimer lockDeadline)
{
    HoldBookUpdate<bool> out;
    Opened opened = open(path, lockDeadline);
    out.movedAside = opened.movedAside;
    if (!opened.ok) {
        out.error = opened.error;
        return out;
    }
    out.ran = true;
    HoldBook book = opened.book;
    // An id already held is not held twice. finish still runs, because a takeover in open may have
    // left a difference to write. Turning away an empty target list here is also what makes
    // targets.first() below valid.
    if (book.heldIDs().contains(candidate.id) || candidate.targets.isEmpty()) {
        finish(path, opened, book);
        out.error = opened.error;
        out.book = std::move(book);
        return out;
    }
    QString whyNot;
    HeldItem item;
    item.id = candidate.id;
    item.label = candidate.label;
    item.targets = candidate.targets;
    item.bytes = candidate.bytes;
    item.since = now;
    item.until = now.addMSecs(qint64(duration * 1000.0));
    item.terminalJob = candidate.terminalJob;
    book.items.append(item);
    // Ends the attempt before a target has been stopped. It skips finish, so nothing more is
    // written, and returns the book last known to be on disk rather than the changed one.
    const auto failed = [&](const QString &reason) {
        if (book.items.last().watchdog)
            cancel(*book.items.last().watchdog);
        out.error = saveError(path, reason);
        // Whatever reached the disk names nothing stopped: the next change
        // finds the item and resumes it in vain, or it is already gone.
        opened.lock.reset();
        out.book = opened.written ? *opened.written : opened.book;
        return out;
    };
    // The record comes first: a holder killed after a SIGSTOP must leave its
    // target in the book for the next start or the watchdog to resume, and a
    // watchdog it started must find its item there.
    if (const QString reason = AtomicFile::writeFile(path, book.encoded()); !reason.isEmpty())
        return failed(reason);
    // Must follow each successful write: finish and the failure path both take written as the
    // content of the disk.
    opened.written = book;
    if (watchdog) {
        // A watchdog that doesn't start doesn't prevent the hold; the item then stays recorded
        // without one.
        if (const auto started = watchdog(book.items.last())) {
            book.items.last().watchdog = started->watchdog;
            // Held back until the record names it: a holder killed before
            // the write leaves no shell that nothing names.
            if (const QString reason = AtomicFile::writeFile(path, book.encoded()); !reason.isEmpty()) {
                // The started watchdog is waiting for an answer: false when the record couldn't be
                // written, true once the record names it.
                if (started->release)
                    started->release(false);
                return failed(reason);
            }
            opened.written = book;
            if (started->release)
                started->release(true);
        }
    }
    QList<Target> stopped;
    std::optional<int32_t> firstRefusal;
    // Stops go in list order, which resumeItem reverses. A refusal doesn't end the loop, and only
    // the first refusal code is kept for the message.
    for (const Target &target : candidate.targets) {
        const int32_t code = send(target, false);
        if (code == 0)
            stopped.append(target);
        else if (!firstRefusal)
            firstRefusal = code;
    }
    if (stopped.isEmpty()) {
        if (book.items.last().watchdog)
            cancel(*book.items.last().watchdog);
        // The item was already written, so removing it makes the book differ from written, and
        // finish takes it off the disk again.
        book.items.removeLast();
        // The user is told why in their words, not just that nothing stopped.
        const Target &root = candidate.targets.first();
        // The targets aren't empty here, so with none stopped a refusal code is present. The
        // second argument says whether the first target belongs to another user.
        whyNot = HoldCopy::notStopped(firstRefusal.value_or(VQ_GONE), root.uid != uint32_t(::getuid()));
    } else {
        // With one of three targets refused, the item keeps two and finish writes the change. With
        // none refused it equals what was written, and the file is left alone.
        book.items.last().targets = stopped;
    }
    finish(path, opened, book);
    out.result = !stopped.isEmpty();
    // A failed write takes precedence over the reason for a refusal. The result can be true with
    // an error set: the targets are stopped, but the last write failed.
    out.error = opened.error.isEmpty() ? whyNot : opened.error;
    out.book = std::move(book);
    return out;
}

// Returns true when none of the targets stays stopped, and the caller then drops the item.
// Otherwise it cuts the item down to the targets still stopped, for a later attempt, and returns
// false.
bool HoldBook::resumeItem(HeldItem &item, const SendFn &send, const FrozenFn &frozen,
                          const CancelFn &cancel)
{
    const QList<Target> &targets = item.targets;
    // Marked by position rather than collected in the loop below, which runs backwards; the kept
    // targets thus stay in stop order, and the next attempt can reverse them again.
    QList<bool> stays(targets.size(), false);
    // Children continue before their parents: the reverse of the stop order.
    for (qsizetype t = targets.size() - 1; t >= 0; --t) {
        // A failed signal alone doesn't keep a target: frozen is asked only then, and a process
        // that has gone or runs again is done with.
        if (send(targets[t], true) != 0 && frozen(targets[t]))
            stays[t] = true;
    }
    QList<Target> kept;
    for (qsizetype t = 0; t < targets.size(); ++t) {
        if (stays[t])
            kept.append(targets[t]);
    }
    // The watchdog is left running while a target stays stopped, so that it can still resume it.
    if (!kept.isEmpty()) {
        item.targets = kept;
        return false;
    }
    if (item.watchdog)
        cancel(*item.watchdog);
    return true;
}

// Handles each item with this id, and returns false if one of them still has stopped targets. An
// id that isn't in the book gives true.
bool HoldBook::resume(const QString &id, const SendFn &send, const FrozenFn &frozen,
                      const CancelFn &cancel)
{
    bool result = true;
    // Runs backwards so that removing an item doesn't shift those still to be visited.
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

// Returns whether the pass reached the end, not whether everything resumed: with true, items whose
// targets stayed stopped may remain in the book.
bool HoldBook::resumeAll(const SendFn &send, const FrozenFn &frozen, const CancelFn &cancel,
                         const StopFn &stop)
{
    // One pass: a book of many items must not cost a pass over it per item.
    QList<HeldItem> left;
    bool finished = true;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // stop is asked before each item until it says yes; from then on the remaining items are
        // kept without a signal.
        if (finished && stop && stop())
            finished = false;
        if (!finished || !resumeItem(items[i], send, frozen, cancel))
            left.append(items[i]);
    }
    items = std::move(left);
    return finished;
}

// Returns the items that were resumed completely. One resumed only in part stays in the book with
// its past date, so the next call tries it again.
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
        // An item due exactly at now is resumed, which is what lets takeOver make an item due by
        // setting its end to the current time.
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

// Changes the first item with this id in memory and writes nothing; an unknown id has no effect.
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
    // The time is captured by value, so the function can outlive the argument it was made from.
    return [now](const HeldItem &item) { return HoldWatchdog::startHeldBack(item, now); };
}

} // namespace korvane
