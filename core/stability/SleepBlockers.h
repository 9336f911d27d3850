#pragma once

#include "core/sampling/Sample.h"
#include "core/stability/StabilityIssue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// One process that keeps the machine from sleeping.
struct SleepBlocker {
    // The holder's process name, as the assertion list prints it.
    QString process;
    // "PreventSystemSleep", "PreventUserIdleSystemSleep", "NoIdleSleepAssertion"
    // or "NoDisplaySleepAssertion".
    QString kind;
    // The name the holder gave its assertion; empty when it gave none.
    QString reason;

    friend bool operator==(const SleepBlocker &, const SleepBlocker &) = default;
};

// Who keeps the machine awake, and whether heavy work runs with the lid closed.
namespace SleepGuard {

inline constexpr double lidWindow = 150;
inline constexpr int lidMinimumReadings = 3;
inline constexpr double lidMinimumSpan = 110;
inline constexpr int lidMinimumFigures = 3;
inline constexpr double lidBusy = 50;
inline constexpr int namesShown = 3;

// The sleep blockers in the assertion list's line form ("pid N(NAME): ... KIND
// named: "REASON""), in line order.
QList<SleepBlocker> blockers(const QString &assertions);

// The lid-closed work issue, when the lid is known to be closed and every
// reading of the last two and a half minutes had the processor at least half
// busy. history: oldest first; busiest: names, busiest first.
std::optional<StabilityIssue> lidClosedHeavyWork(const QList<Sample> &history, std::optional<bool> lidClosed,
                                                 const QStringList &busiest, const QList<SleepBlocker> &blockers,
                                                 const QDateTime &now);

} // namespace SleepGuard
} // namespace korvane
