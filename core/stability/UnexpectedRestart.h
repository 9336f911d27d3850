#pragma once

#include "core/stability/StateSnapshot.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace korvane {

// The most likely reason a boot was not preceded by a clean end. The case name
// is its stored text.
enum class RestartCause {
    memory,
    heat,
    memoryAndHeat,
    kernelPanic,
    unknown,
};

inline constexpr std::array<RestartCause, 5> allRestartCauses = {
    RestartCause::memory, RestartCause::heat, RestartCause::memoryAndHeat,
    RestartCause::kernelPanic, RestartCause::unknown,
};

QString rawValue(RestartCause cause);
// Absent for any text that is not exactly a case name.
std::optional<RestartCause> restartCause(const QString &rawValue);
// Lower case, no final full stop, so callers can put it inside a sentence
// ("memory ran out").
QString phrase(RestartCause cause);

// One boot that followed an unclean end, with what is known about that end.
struct UnexpectedRestart {
    // A snapshot at most this long before `lastSeen` tells what happened.
    static constexpr qint64 recentSnapshotAge = 300;
    // This many thermal-emergency sleeps point at heat.
    static constexpr int64_t heatEmergencies = 3;
    // How many of the busiest names the evidence shows.
    static constexpr int busiestShown = 3;

    QDateTime boot;
    // When the previous session was last seen alive; for a restart found in
    // the reboot history, the reboot itself.
    QDateTime lastSeen;
    // The previous session's last snapshot, whatever its age.
    std::optional<StateSnapshot> last;
    bool forcedReset = false;
    bool kernelPanic = false;
    int64_t thermalEmergencies = 0;
    // Decided once, when the record is made.
    RestartCause cause = RestartCause::unknown;

    UnexpectedRestart(QDateTime boot, QDateTime lastSeen, std::optional<StateSnapshot> last,
                      bool forcedReset, bool kernelPanic, int64_t thermalEmergencies);

    const QDateTime &id() const { return boot; }

    // `last` when it was taken at most `recentSnapshotAge` seconds before
    // `lastSeen` (or after it); an older one says nothing about the end.
    std::optional<StateSnapshot> recentSnapshot() const;
    // What supports the cause, parts joined with " · "; empty when nothing does.
    QString evidence() const;

    // Keys are the field names, the cause as its text, dates ISO-8601 in whole seconds.
    QJsonObject toJson() const;
    // The stored cause is kept as it was decided. Absent when a required key is
    // missing or null, a value has the wrong type, or the cause is unknown.
    static std::optional<UnexpectedRestart> fromJson(const QJsonValue &json);

    bool operator==(const UnexpectedRestart &) const = default;
};

} // namespace korvane
