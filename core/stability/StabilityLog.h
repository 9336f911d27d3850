#pragma once

#include "core/stability/StateSnapshot.h"
#include "core/stability/UnexpectedRestart.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// One boot during which the watcher ran.
struct SessionRecord {
    QDateTime boot;
    // Begin, then each heartbeat's snapshot date, or the clean end.
    QDateTime lastSeen;
    // Ended cleanly and not reopened by a later heartbeat.
    bool clean = false;
    std::optional<StateSnapshot> last;
    // When the clean end was recorded; absent while the session is open.
    std::optional<QDateTime> endedAt;

    SessionRecord(QDateTime boot, QDateTime lastSeen, bool clean,
                  std::optional<StateSnapshot> last = std::nullopt);

    QJsonObject toJson() const;
    static std::optional<SessionRecord> fromJson(const QJsonValue &json);

    bool operator==(const SessionRecord &) const = default;
};

// The watcher's record of sessions per boot and of the unexpected restarts
// found between them: a plain value, driven with the times and the system's
// answers as arguments. Stored as "stability.json" in the product folder; the
// watcher is its only writer.
struct StabilityLog {
    // A heartbeat less than this long after a clean end does not reopen the session.
    static constexpr qint64 shutdownGrace = 300;
    // Boot times closer than this are the same boot.
    static constexpr qint64 bootTolerance = 60;
    // The forced-reset and panic questions ask from this long before `lastSeen`.
    static constexpr qint64 reportLookBack = 60;
    // Thermal-emergency sleeps are counted from this long before `lastSeen`.
    static constexpr qint64 heatLookBack = 1800;
    static constexpr qsizetype sessionCap = 60;
    static constexpr qsizetype restartCap = 60;
    static inline const QString fileName = QStringLiteral("stability.json");

    // Did the system record it at or after (or near) this date?
    using DateQuestion = std::function<bool(const QDateTime &)>;
    // Thermal-emergency sleeps the power log records between two dates.
    using ThermalCount = std::function<int64_t(const QDateTime &from, const QDateTime &to)>;

    QList<SessionRecord> sessions;
    QList<UnexpectedRestart> restarts;

    // "stability.json" in the product folder.
    static QString defaultURL();

    // The log in the file; empty when it is missing or can't be read or
    // decoded. Never changes the file: an unusable one is set aside by the next save.
    static StabilityLog load(const QString &path);
    // Writes the log atomically, creating the folder as 0700. A file in the
    // way that can't be read or decoded is first renamed to
    // "stability.json.corrupt-SECONDS" (seconds from `clock`), so the history it
    // may hold is never lost. Failures are dropped: the caller keeps its log in memory.
    void save(const QString &path, const Clock &clock = SystemClock::shared()) const;

    QByteArray encoded() const;
    // Strict: any bad record fails the whole log.
    static std::optional<StabilityLog> decoded(const QByteArray &bytes);

    // Opens the session of the running boot; when the previous boot's session
    // never ended cleanly, records and returns that unexpected restart.
    std::optional<UnexpectedRestart> begin(const QDateTime &boot, const QDateTime &now,
                                           const DateQuestion &forcedResetSince,
                                           const DateQuestion &panicSince,
                                           const ThermalCount &thermalEmergencies);
    void heartbeat(const StateSnapshot &snapshot);
    void endCleanly(const QDateTime &at);
    // The restarts whose boot lies at most `span` seconds before `date` (or after it), in stored order.
    QList<UnexpectedRestart> restartsWithin(double span, const QDateTime &date) const;

    // Fills the restarts of a log that has none from the reboot history
    // (`lastOutput` in the line form RebootHistory reads): every reboot of the
    // last 7 days with no shutdown next to it. `timeZone` is the one in which
    // the lines' local times and the current year are read.
    void seed(const QString &lastOutput, const QDateTime &now, const QTimeZone &timeZone,
              const DateQuestion &forcedResetNear, const DateQuestion &panicNear,
              const ThermalCount &thermalEmergencies);

    bool operator==(const StabilityLog &) const = default;
};

} // namespace korvane
