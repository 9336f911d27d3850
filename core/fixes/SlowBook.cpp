/*
 * Keeps the list of slowed processes, follows their descendants from one process table to the
 * next, and stores the list as JSON in the settings. Entries enter through add() and leave through
 * remove(), removeAll() or update(), which refreshes each live entry and hands back the ended
 * ones. A process is recognised by an identity of pid and start time, so a reused pid is not
 * mistaken for the old process. Reading is all or nothing: one malformed entry makes load() return
 * an empty book.
 */
#include "core/fixes/SlowBook.h"

#include "platform/DateCoding.h"
#include "platform/SettingsStore.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace korvane {

namespace {

// These names are the stored format, shared by encode() and decode(). Renaming a required one
// makes books already saved undecodable, and load() then starts empty.
const QString itemsKey = QStringLiteral("items");
const QString processKey = QStringLiteral("process");
const QString nameKey = QStringLiteral("name");
const QString sinceKey = QStringLiteral("since");
const QString startedKey = QStringLiteral("started");
const QString pidKey = QStringLiteral("pid");
const QString startSecKey = QStringLiteral("startSec");
const QString startUsecKey = QStringLiteral("startUsec");
const QString uidKey = QStringLiteral("uid");
const QString pathKey = QStringLiteral("path");
const QString startTicksKey = QStringLiteral("startTicks");

// A JSON number that is a whole number in [low, high]; 6.5 or -1 for an
// unsigned field is not. Large unsigned start times stay exact up to 2^53,
// far beyond any real clock.
std::optional<double> wholeIn(const QJsonValue &value, double low, double high)
{
    // A missing key arrives as an undefined value, which is not a double, so it is refused here
    // too. The range check is what makes the callers' casts to integer types well defined.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < low || number > high)
        return std::nullopt;
    return number;
}

QJsonObject identityJson(const SlowedProcess::Identity &identity)
{
    QJsonObject object{
        {pidKey, qint64(identity.pid)},
        {startSecKey, qint64(identity.startSec)},
        {startUsecKey, qint64(identity.startUsec)},
        {uidKey, qint64(identity.uid)},
        {pathKey, identity.path},
    };
    // Unknown ticks are left out rather than written as 0; identityFrom() then keeps the field's
    // default of 0.
    if (identity.startTicks != 0)
        object.insert(startTicksKey, qint64(identity.startTicks));
    return object;
}

std::optional<SlowedProcess::Identity> identityFrom(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // Above 2^53 a double no longer holds every whole number, so a larger value could come back as
    // a neighbouring one.
    constexpr double maxExact = 9007199254740992.0; // 2^53
    const auto pid = wholeIn(object.value(pidKey), std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max());
    const auto startSec = wholeIn(object.value(startSecKey), 0, maxExact);
    const auto startUsec = wholeIn(object.value(startUsecKey), 0, maxExact);
    const auto uid = wholeIn(object.value(uidKey), 0, std::numeric_limits<uint32_t>::max());
    const QJsonValue path = object.value(pathKey);
    if (!pid || !startSec || !startUsec || !uid || !path.isString())
        return std::nullopt;
    SlowedProcess::Identity identity(int32_t(*pid), uint64_t(*startSec), uint64_t(*startUsec), uint32_t(*uid),
                                     path.toString());
    // The one optional key, so entries without it still load. When present it must be valid, or
    // the whole identity is refused.
    if (object.contains(startTicksKey)) {
        const auto ticks = wholeIn(object.value(startTicksKey), 0, maxExact);
        if (!ticks)
            return std::nullopt;
        identity.startTicks = uint64_t(*ticks);
    }
    return identity;
}

std::optional<QList<SlowedProcess::Identity>> identityList(const QJsonValue &json)
{
    if (!json.isArray())
        return std::nullopt;
    QList<SlowedProcess::Identity> list;
    for (const QJsonValue &item : json.toArray()) {
        auto identity = identityFrom(item);
        // One bad identity refuses the whole list, and through decode() the whole book.
        if (!identity)
            return std::nullopt;
        list.append(*identity);
    }
    return list;
}

} // namespace

SlowedProcess::Identity::Identity(int32_t pid_, uint64_t startSec_, uint64_t startUsec_, uint32_t uid_,
                                  QString path_)
    : pid(pid_), startSec(startSec_), startUsec(startUsec_), uid(uid_), path(std::move(path_))
{
}

SlowedProcess::Identity::Identity(const ProcessRecord &record)
    : Identity(record.pid, record.startSec, record.startUsec, record.uid, record.path)
{
    startTicks = record.startTicks;
}

// If the clock is stepped so that a start second reads 4600 instead of 1000, equal ticks still
// match where the key would not. Different ticks under the same pid mean the pid was reused. With
// ticks missing on either side, only the pid, second and microsecond can be compared.
bool SlowedProcess::Identity::matches(const ProcessRecord &record) const
{
    if (startTicks != 0 && record.startTicks != 0)
        return record.pid == pid && record.startTicks == startTicks;
    return record.id() == id();
}

QString SlowedProcess::Identity::id() const
{
    return QStringLiteral("%1:%2:%3").arg(pid).arg(startSec).arg(startUsec);
}

// Start ticks take part in equality but not in the hash. That is allowed, since equal identities
// still hash alike; two differing only in ticks merely collide.
size_t qHash(const SlowedProcess::Identity &identity, size_t seed) noexcept
{
    return qHashMulti(seed, identity.pid, identity.startSec, identity.startUsec, identity.uid, identity.path);
}

SlowedProcess::SlowedProcess(const ProcessRecord &record, const QDateTime &since_)
    : process(record), name(record.displayName()), since(since_)
{
}

QSet<QString> SlowBook::ids() const
{
    QSet<QString> result;
    for (const SlowedProcess &item : items)
        result.insert(item.id());
    return result;
}

// Duplicates are judged by the full key, so a new process that reuses a recorded pid is accepted
// as its own entry.
bool SlowBook::add(const ProcessRecord &record, const QDateTime &now)
{
    if (items.size() >= cap || ids().contains(record.id()))
        return false;
    items.append(SlowedProcess(record, now));
    return true;
}

std::optional<SlowedProcess> SlowBook::remove(const QString &id)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items.at(i).id() == id)
            return items.takeAt(i);
    return std::nullopt;
}

// Swapping with an empty list hands over the entries and leaves the book empty in one step.
QList<SlowedProcess> SlowBook::removeAll()
{
    QList<SlowedProcess> all;
    all.swap(items);
    return all;
}

// Builds a new list instead of editing in place. Each live entry keeps its still-running children,
// gains newly found descendants and is trimmed to the cap. The pointers in the pid index refer
// into the table, which must stay unchanged during the call.
QList<SlowedProcess> SlowBook::update(const QList<ProcessRecord> &table)
{
    QHash<int32_t, const ProcessRecord *> byPid;
    for (const ProcessRecord &record : table)
        byPid.insert(record.pid, &record);
    // The live record of a recorded process, matched by its start ticks where
    // known: after a step of the wall clock its start second differs, and
    // the identity is brought up to date so its key is the record's again.
    const auto live = [&byPid](SlowedProcess::Identity &identity) {
        // The identity is written to only after a match, so a failed check leaves the caller's
        // copy as it was.
        const ProcessRecord *record = byPid.value(identity.pid);
        if (!record || !identity.matches(*record))
            return false;
        identity.startSec = record->startSec;
        identity.startUsec = record->startUsec;
        identity.startTicks = record->startTicks;
        return true;
    };

    QList<SlowedProcess> kept;
    QList<SlowedProcess> ended;
    for (const SlowedProcess &item : std::as_const(items)) {
        SlowedProcess next = item;
        if (!live(next.process)) {
            // The original item is returned, not the working copy, so its started list still names
            // every child followed so far.
            ended.append(item);
            continue;
        }
        QSet<QString> known;
        next.started.clear();
        // Known children are checked by identity, not by parentage. A child whose own parent has
        // exited gets a new parent and drops out of the descendant walk, yet it is kept here as
        // long as it runs.
        for (const SlowedProcess::Identity &identity : item.started) {
            SlowedProcess::Identity current = identity;
            if (live(current)) {
                // Taken after live() has refreshed the identity, so it equals the record's key.
                // With the old key, a clock step would make the next loop add the same child
                // twice.
                known.insert(current.id());
                next.started.append(current);
            }
        }
        for (const ProcessRecord &record : startedWhileSlowed(next, table))
            if (!known.contains(record.id()))
                next.started.append(SlowedProcess::Identity(record));
        // With 70 children and a cap of 64 the first six go. New ones are appended at the end, so
        // those followed longest are dropped.
        if (next.started.size() > SlowedProcess::startedCap)
            next.started.remove(0, next.started.size() - SlowedProcess::startedCap);
        kept.append(next);
    }
    items = kept;
    return ended;
}

// Walks down from the entry's pid with a stack, using an index from parent to children. The
// entry's own process is not in the result. Without a valid slowing date the limit is second 0 and
// all descendants count; a date before 1970 is clamped to 0 too, since a negative value would wrap
// to a huge unsigned one.
QList<ProcessRecord> SlowBook::startedWhileSlowed(const SlowedProcess &entry, const QList<ProcessRecord> &table)
{
    QHash<int32_t, QList<const ProcessRecord *>> children;
    for (const ProcessRecord &record : table)
        children[record.ppid].append(&record);

    // Whole seconds only: the start times of children are compared by second,
    // so one started in the very second of the slowing still counts.
    const uint64_t slowingSecond =
        entry.since.isValid() ? uint64_t(std::max<qint64>(0, entry.since.toSecsSinceEpoch())) : 0;

    QList<ProcessRecord> result;
    QList<int32_t> stack{entry.process.pid};
    QSet<int32_t> visited{entry.process.pid};
    while (!stack.isEmpty()) {
        const int32_t pid = stack.takeLast();
        const auto group = children.constFind(pid);
        if (group == children.constEnd())
            continue;
        for (const ProcessRecord *child : *group) {
            // Guards against loops in the parent links, such as a process listed as its own
            // parent, which would otherwise keep the walk going forever.
            if (visited.contains(child->pid))
                continue;
            visited.insert(child->pid);
            stack.append(child->pid);
            // Older children are left out but still walked through. With a slowing at second 100,
            // a shell from second 90 is skipped while the command it started at second 105 is
            // reported.
            if (child->startSec >= slowingSecond)
                result.append(*child);
        }
    }
    return result;
}

std::optional<QByteArray> SlowBook::encode() const
{
    QJsonArray entries;
    for (const SlowedProcess &item : items) {
        // One unwritable date gives up the whole encoding, so save() returns false before touching
        // the stored value.
        if (!item.since.isValid())
            return std::nullopt;
        QJsonArray started;
        for (const SlowedProcess::Identity &identity : item.started)
            started.append(identityJson(identity));
        entries.append(QJsonObject{
            {processKey, identityJson(item.process)},
            {nameKey, item.name},
            {sinceKey, DateCoding::toReferenceSeconds(item.since)},
            {startedKey, started},
        });
    }
    return QJsonDocument(QJsonObject{{itemsKey, entries}}).toJson(QJsonDocument::Compact);
}

std::optional<SlowBook> SlowBook::decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue entries = document.object().value(itemsKey);
    if (!entries.isArray())
        return std::nullopt;
    SlowBook book;
    for (const QJsonValue &json : entries.toArray()) {
        if (!json.isObject())
            return std::nullopt;
        const QJsonObject object = json.toObject();
        auto process = identityFrom(object.value(processKey));
        const QJsonValue name = object.value(nameKey);
        auto since = DateCoding::decode(object.value(sinceKey), DateCoding::Strategy::referenceSeconds);
        auto started = identityList(object.value(startedKey));
        // No entry is skipped singly; a book is either read completely or not at all.
        if (!process || !name.isString() || !since || !started)
            return std::nullopt;
        SlowedProcess item;
        item.process = *process;
        item.name = name.toString();
        item.since = *since;
        item.started = *started;
        book.items.append(item);
    }
    return book;
}

SlowBook SlowBook::load(const SettingsStore &defaults)
{
    const auto data = defaults.dataValue(key);
    if (!data)
        return SlowBook();
    return decode(*data).value_or(SlowBook());
}

// Removing the key for an empty book leads load() to the same empty result, as a missing key also
// yields an empty book.
bool SlowBook::save(SettingsStore &defaults) const
{
    if (items.isEmpty())
        return defaults.remove(key).ok;
    const auto data = encode();
    if (!data)
        return false;
    return defaults.setData(key, *data).ok;
}

} // namespace korvane
