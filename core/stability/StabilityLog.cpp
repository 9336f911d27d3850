/*
 * Keeps a log of boot sessions and unexpected restarts, and notices at start that the previous
 * session never closed properly. begin opens or continues the session of a boot, heartbeat
 * refreshes its last known state and endCleanly marks it closed; a later begin that finds an
 * unclosed session from an earlier boot records a restart. seed fills an empty restart list from
 * the system's reboot history. Both lists must stay oldest first, because the current session is
 * read from the end and trimming cuts the front. These calls change memory only; save and load
 * move the log to and from disk.
 */
#include "core/stability/StabilityLog.h"

#include "core/stability/RebootHistory.h"
#include "platform/AtomicFile.h"
#include "platform/DateCoding.h"
#include "platform/JsonValues.h"
#include "platform/ProductFolder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace korvane {

namespace {

constexpr auto iso = DateCoding::Strategy::iso8601;

// Strictly less than `tolerance` seconds apart, either way.
bool closerThan(const QDateTime &a, const QDateTime &b, qint64 tolerance)
{
    return std::llabs(a.msecsTo(b)) < tolerance * 1000;
}

// Cuts from the front, so it keeps the newest entries only while the list is oldest first: 12
// entries with a cap of 10 lose the first two.
template <typename T>
void keepNewest(QList<T> &list, qsizetype cap)
{
    if (list.size() > cap)
        list.remove(0, list.size() - cap);
}

} // namespace

SessionRecord::SessionRecord(QDateTime boot_, QDateTime lastSeen_, bool clean_,
                             std::optional<StateSnapshot> last_)
    : boot(std::move(boot_)), lastSeen(std::move(lastSeen_)), clean(clean_), last(std::move(last_))
{
}

QJsonObject SessionRecord::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("boot"), DateCoding::toIso8601(boot));
    json.insert(QStringLiteral("lastSeen"), DateCoding::toIso8601(lastSeen));
    json.insert(QStringLiteral("clean"), clean);
    if (last)
        json.insert(QStringLiteral("last"), last->toJson());
    // Left out when unset; fromJson reads a missing key as no recorded end.
    if (endedAt)
        json.insert(QStringLiteral("endedAt"), DateCoding::toIso8601(*endedAt));
    return json;
}

std::optional<SessionRecord> SessionRecord::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const QJsonValue clean = json.value(QStringLiteral("clean"));
    // Starts as the check on clean and is handed on to the snapshot decoder, so the single test
    // below covers both.
    bool ok = clean.isBool();
    auto last = StateSnapshot::optionalFromJson(json, QStringLiteral("last"), ok);
    const auto lastSeen = DateCoding::decode(json.value(QStringLiteral("lastSeen")), iso);
    const auto boot = DateCoding::decode(json.value(QStringLiteral("boot")), iso);
    if (!ok || !boot || !lastSeen)
        return std::nullopt;
    SessionRecord record(*boot, *lastSeen, clean.toBool(), std::move(last));
    const QJsonValue endedAt = json.value(QStringLiteral("endedAt"));
    // Absent is fine, but a value that is present and unreadable rejects the whole record instead
    // of passing for a session without an end.
    if (!JsonValues::isMissing(endedAt)) {
        record.endedAt = DateCoding::decode(endedAt, iso);
        if (!record.endedAt)
            return std::nullopt;
    }
    return record;
}

QString StabilityLog::defaultURL()
{
    return QDir(ProductFolder::defaultPath()).filePath(fileName);
}

QByteArray StabilityLog::encoded() const
{
    // Both arrays are written even when empty, because decoded refuses a document that lacks
    // either.
    QJsonArray sessionArray;
    for (const SessionRecord &session : sessions)
        sessionArray.append(session.toJson());
    QJsonArray restartArray;
    for (const UnexpectedRestart &restart : restarts)
        restartArray.append(restart.toJson());
    const QJsonObject top{{QStringLiteral("sessions"), sessionArray},
                          {QStringLiteral("restarts"), restartArray}};
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// All or nothing: one bad session or restart makes the whole result absent. save relies on this to
// recognise a file it may replace, so skipping bad entries here would let it overwrite data that
// was never loaded.
std::optional<StabilityLog> StabilityLog::decoded(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue sessionArray = top.value(QStringLiteral("sessions"));
    const QJsonValue restartArray = top.value(QStringLiteral("restarts"));
    if (!sessionArray.isArray() || !restartArray.isArray())
        return std::nullopt;
    StabilityLog log;
    for (const QJsonValue &entry : sessionArray.toArray()) {
        auto session = SessionRecord::fromJson(entry);
        if (!session)
            return std::nullopt;
        log.sessions.append(std::move(*session));
    }
    for (const QJsonValue &entry : restartArray.toArray()) {
        auto restart = UnexpectedRestart::fromJson(entry);
        if (!restart)
            return std::nullopt;
        log.restarts.append(std::move(*restart));
    }
    return log;
}

// A missing, unreadable or undecodable file gives an empty log, and the caller can't tell these
// cases apart.
StabilityLog StabilityLog::load(const QString &path)
{
    const AtomicFile::ReadResult file = AtomicFile::read(path);
    if (file.status != AtomicFile::ReadStatus::read)
        return {};
    return decoded(file.bytes).value_or(StabilityLog{});
}

void StabilityLog::save(const QString &path, const Clock &clock) const
{
    // The file receives exactly what is in memory. The update callback ignores the current
    // content, so entries another writer added since load aren't merged.
    const QByteArray bytes = encoded();
    // A file we can't read or decode may still hold the user's history: it is
    // set aside under the lock, never replaced.
    const auto isOurs = [](const QByteArray &current) { return decoded(current).has_value(); };
    // The watcher keeps its log in memory and saves again on its next change;
    // there is no one to tell about a failure here.
    (void)AtomicFile::update(
        path, isOurs, [&](const std::optional<QByteArray> &) { return std::optional(bytes); },
        clock.now().toSecsSinceEpoch());
}

// Judges the previous session first and only then opens the new one, since appending would make
// the new session the last. Returns the restart it recorded, or nothing when the previous session
// ended cleanly, belongs to this boot or has its restart listed already.
std::optional<UnexpectedRestart> StabilityLog::begin(const QDateTime &boot, const QDateTime &now,
                                                     const DateQuestion &forcedResetSince,
                                                     const DateQuestion &panicSince,
                                                     const ThermalCount &thermalEmergencies)
{
    std::optional<UnexpectedRestart> result;
    if (!sessions.isEmpty()) {
        const SessionRecord &last = sessions.constLast();
        // Boot times of the same boot may differ slightly between calls, so the stored one must be
        // earlier by more than the tolerance to count as another boot.
        const bool earlierBoot = last.boot < boot.addSecs(-bootTolerance);
        if (earlierBoot && !last.clean) {
            // The restart may already be listed, for instance through seed, whose times come from
            // the reboot listing and needn't match to the second.
            const bool known = std::any_of(restarts.cbegin(), restarts.cend(),
                                           [&](const UnexpectedRestart &r) {
                                               return closerThan(r.boot, boot, bootTolerance);
                                           });
            if (!known) {
                // Reports are searched from a little before the last sign of life, since the
                // trouble may have begun before the final heartbeat. The questions are asked only
                // for a restart not yet listed.
                const QDateTime reportsFrom = last.lastSeen.addSecs(-reportLookBack);
                const bool forcedReset = forcedResetSince(reportsFrom);
                const bool panic = panicSince(reportsFrom);
                const int64_t emergencies =
                    thermalEmergencies(last.lastSeen.addSecs(-heatLookBack), boot);
                UnexpectedRestart restart(boot, last.lastSeen, last.last, forcedReset, panic,
                                          emergencies);
                // Appended as a copy first, so the later move into the result leaves the log's
                // entry intact.
                restarts.append(restart);
                result = std::move(restart);
            }
        }
    }
    // A watcher restarted within the same boot keeps the session it had.
    if (sessions.isEmpty() || !closerThan(sessions.constLast().boot, boot, bootTolerance))
        sessions.append(SessionRecord(boot, now, false));
    // Trimmed after appending, so the oldest entries go and the session just opened stays. The
    // result is a separate copy and isn't affected.
    keepNewest(sessions, sessionCap);
    keepNewest(restarts, restartCap);
    return result;
}

// Updates the current session, and also undoes a clean ending when the machine evidently carried
// on. Without a prior begin there is no session and the call does nothing.
void StabilityLog::heartbeat(const StateSnapshot &snapshot)
{
    if (sessions.isEmpty())
        return;
    SessionRecord &record = sessions.last();
    // Set before the early return below, so the final beat during a shutdown still updates the
    // time and snapshot.
    record.lastSeen = snapshot.date;
    record.last = snapshot;
    // Still shutting down: the watcher beats once more on its way out.
    if (record.clean && record.endedAt && *record.endedAt <= snapshot.date
        && record.endedAt->msecsTo(snapshot.date) < shutdownGrace * 1000)
        return;
    // A beat after the grace period means the announced shutdown didn't happen. The session is
    // open again, so a later crash is recognised by begin.
    record.clean = false;
    record.endedAt.reset();
}

// Closes the current session so that the next boot's begin doesn't report a restart. The last
// snapshot is kept, and the end time lets heartbeat tell a closing beat from a resumed session.
void StabilityLog::endCleanly(const QDateTime &at)
{
    if (sessions.isEmpty())
        return;
    SessionRecord &record = sessions.last();
    record.lastSeen = at;
    record.clean = true;
    record.endedAt = at;
}

QList<UnexpectedRestart> StabilityLog::restartsWithin(double span, const QDateTime &date) const
{
    QList<UnexpectedRestart> found;
    for (const UnexpectedRestart &restart : restarts) {
        // Only the age is limited: a restart dated after `date` has a negative age and is
        // included.
        if (double(restart.boot.msecsTo(date)) / 1000.0 <= span)
            found.append(restart);
    }
    return found;
}

void StabilityLog::seed(const QString &lastOutput, const QDateTime &now, const QTimeZone &timeZone,
                        const DateQuestion &forcedResetNear, const DateQuestion &panicNear,
                        const ThermalCount &thermalEmergencies)
{
    // Runs only while no restart is recorded, so repeated calls can't add the same reboots twice
    // and observed restarts are never mixed with reconstructed ones.
    if (!restarts.isEmpty())
        return;
    const RebootHistory::Entries entries = RebootHistory::parse(lastOutput, now, timeZone);
    for (const QDateTime &reboot : RebootHistory::unexpectedReboots(entries, now)) {
        const bool forcedReset = forcedResetNear(reboot);
        const bool panic = panicNear(reboot);
        // Counts heat events from the look-back period up to the reboot itself, as there is no
        // last heartbeat to start from.
        const int64_t emergencies = thermalEmergencies(reboot.addSecs(-heatLookBack), reboot);
        // The listing doesn't tell when the machine was last alive, so the boot time stands in for
        // it, and there is no snapshot to pass on.
        restarts.append(UnexpectedRestart(reboot, reboot, std::nullopt, forcedReset, panic,
                                          emergencies));
    }
    // The history lists newest first; the log keeps boots oldest first.
    std::stable_sort(restarts.begin(), restarts.end(),
                     [](const UnexpectedRestart &a, const UnexpectedRestart &b) {
                         return a.boot < b.boot;
                     });
}

} // namespace korvane
