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
    if (o.contains(QStringLiteral("startTicks"))) {
        const auto ticks = JsonValues::decodeWhole<uint64_t>(o.value(QStringLiteral("startTicks")));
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
    HoldBook book;
    for (const QJsonValue &entry : array.toArray()) {
        const Decoded<HeldItem> item = HeldItem::fromJson(entry);
        if (!item)
            return Decoded<HoldBook>::failure(item.error());
        book.items.append(*item);
    }
    return book;
}

HoldBook HoldBook::salvaged(const QByteArray &bytes)
{
    HoldBook book;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return book;
    const QJsonValue array = document.object().value(itemsKey);
    if (!array.isArray())
        return book;
    for (const QJsonValue &entry : array.toArray()) {
        if (const Decoded<HeldItem> item = HeldItem::fromJson(entry)) {
            book.items.append(*item);
            continue;
        }
        if (!entry.isObject())
            continue;
        const QJsonObject o = entry.toObject();
        HeldItem partial;
        partial.id = o.value(QStringLiteral("id")).toString();
        for (const QJsonValue &target : o.value(QStringLiteral("targets")).toArray()) {
            if (const Decoded<Target> decoded = Target::fromJson(target))
                partial.targets.append(*decoded);
        }
        partial.watchdog = watchdogFrom(o.value(QStringLiteral("watchdog")));
        if (!partial.targets.isEmpty() || partial.watchdog)
            book.items.append(partial);
    }
    return book;
}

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
    if (!AtomicFile::ensurePrivateFolder(QFileInfo(path).path()).isEmpty())
        return false;
    return AtomicFile::writeFile(path, encoded()).isEmpty();
}

HoldBook::Opened HoldBook::open(const QString &path)
{
    Opened opened;
    const QString folderError = AtomicFile::ensurePrivateFolder(QFileInfo(path).path());
    if (!folderError.isEmpty()) {
        opened.error = saveError(path, folderError);
        return opened;
    }
    // Without the lock the other program's change could be lost, and with it
    // the only record of processes it stopped: no change at all is safer.
    opened.lock = std::make_unique<AtomicFile::Lock>(path);
    if (!opened.lock->isHeld()) {
        opened.error = saveError(path, opened.lock->error());
        opened.lock.reset();
        return opened;
    }
    const AtomicFile::ReadResult read = AtomicFile::read(path, maxFileBytes);
    switch (read.status) {
    case AtomicFile::ReadStatus::absent:
        opened.ok = true;
        return opened;
    case AtomicFile::ReadStatus::failed:
        // A link, not a plain file, or a passing error: leave it as it is.
        opened.error = readError(path, read.error);
        opened.lock.reset();
        return opened;
    case AtomicFile::ReadStatus::read:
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
    if (read.status == AtomicFile::ReadStatus::read) {
        HoldBook lost = salvaged(read.bytes);
        lost.resumeAll(Hold::signal, [](const Target &) { return false; }, defaultCancel());
    }
    return opened;
}

void HoldBook::finish(const QString &path, Opened &opened, const HoldBook &book)
{
    if (book.items != opened.book.items) {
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

bool HoldBook::hold(const HoldCandidate &candidate, const QDateTime &now, double duration,
                    const SendFn &send)
{
    if (heldIDs().contains(candidate.id))
        return false;
    QList<Target> stopped;
    for (const Target &target : candidate.targets) {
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
    item.until = now.addMSecs(qint64(duration * 1000.0));
    item.terminalJob = candidate.terminalJob;
    items.append(item);
    return true;
}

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
    if (book.heldIDs().contains(candidate.id) || candidate.targets.isEmpty()) {
        finish(path, opened, book);
        out.error = opened.error;
        out.book = std::move(book);
        return out;
    }
    HeldItem item;
    item.id = candidate.id;
    item.label = candidate.label;
    item.targets = candidate.targets;
    item.bytes = candidate.bytes;
    item.since = now;
    item.until = now.addMSecs(qint64(duration * 1000.0));
    item.terminalJob = candidate.terminalJob;
    if (watchdog)
        item.watchdog = watchdog(item);
    book.items.append(item);
    // The record comes first: a holder killed after a SIGSTOP must leave its
    // target in the book for the next start or the watchdog to resume.
    const QString reason = AtomicFile::writeFile(path, book.encoded());
    if (!reason.isEmpty()) {
        if (item.watchdog)
            cancel(*item.watchdog);
        out.error = saveError(path, reason);
        opened.lock.reset();
        out.book = opened.book;
        return out;
    }
    opened.book = book;
    QList<Target> stopped;
    for (const Target &target : candidate.targets) {
        if (send(target, false) == 0)
            stopped.append(target);
    }
    if (stopped.isEmpty()) {
        if (item.watchdog)
            cancel(*item.watchdog);
        book.items.removeLast();
    } else {
        book.items.last().targets = stopped;
    }
    finish(path, opened, book);
    out.result = !stopped.isEmpty();
    out.error = opened.error;
    out.book = std::move(book);
    return out;
}

bool HoldBook::resume(const QString &id, const SendFn &send, const FrozenFn &frozen,
                      const CancelFn &cancel)
{
    bool result = true;
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items[i].id != id)
            continue;
        const QList<Target> &targets = items[i].targets;
        QList<bool> stays(targets.size(), false);
        // Children continue before their parents: the reverse of the stop order.
        for (qsizetype t = targets.size() - 1; t >= 0; --t) {
            if (send(targets[t], true) != 0 && frozen(targets[t]))
                stays[t] = true;
        }
        QList<Target> kept;
        for (qsizetype t = 0; t < targets.size(); ++t) {
            if (stays[t])
                kept.append(targets[t]);
        }
        if (!kept.isEmpty()) {
            items[i].targets = kept;
            result = false;
        } else {
            if (items[i].watchdog)
                cancel(*items[i].watchdog);
            items.removeAt(i);
        }
    }
    return result;
}

void HoldBook::resumeAll(const SendFn &send, const FrozenFn &frozen, const CancelFn &cancel)
{
    QStringList ids;
    for (const HeldItem &item : items)
        ids.append(item.id);
    for (const QString &id : ids)
        resume(id, send, frozen, cancel);
}

QList<HeldItem> HoldBook::resumeExpired(const QDateTime &now, const SendFn &send,
                                        const FrozenFn &frozen, const CancelFn &cancel)
{
    QList<HeldItem> due;
    for (const HeldItem &item : items) {
        if (item.until <= now)
            due.append(item);
    }
    QList<HeldItem> resumed;
    for (const HeldItem &item : due) {
        if (resume(item.id, send, frozen, cancel))
            resumed.append(item);
    }
    return resumed;
}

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
    return [now](const HeldItem &item) { return HoldWatchdog::start(item, now); };
}

} // namespace korvane
