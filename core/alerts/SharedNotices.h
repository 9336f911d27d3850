#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/stability/StabilityIssue.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <span>
#include <vector>

namespace korvane {

// Pacing of the notices either program may post (stability issues and the
// freeze warning), kept in the shared defaults so that a notice one program
// announced is not repeated by the other before its interval has passed.
namespace SharedNotices {

// Issue id -> {"severe": Bool, "date": Date}.
inline const QString issuesKey = QStringLiteral("watchNoticeStamps");
// {"risk": Int, "date": Date}.
inline const QString shieldKey = QStringLiteral("watchShieldStamp");

// Issue stamps this old are dropped at the next write that finds a due issue.
inline constexpr double stampLifetime = 172800;
// A stamp further in the future than this (a clock set back) holds nothing back.
inline constexpr double futureTolerance = 60;
inline constexpr double shieldRepeat = 1800;
inline constexpr double shieldCriticalRepeat = 480;

// The issues due now, in their given order; each is recorded as announced.
std::vector<StabilityIssue> due(std::span<const StabilityIssue> issues, const QDateTime &now,
                                SettingsStore &store);
// Records `issue` as announced at `now`.
void markSaid(const StabilityIssue &issue, const QDateTime &now, SettingsStore &store);
// Whether a freeze warning at `risk` is due; recorded when it is.
bool shieldDue(MemoryRisk risk, const QDateTime &now, SettingsStore &store);
// Forgets the freeze-warning stamp once the risk is calm again.
void shieldCalm(SettingsStore &store);

} // namespace SharedNotices

} // namespace korvane
