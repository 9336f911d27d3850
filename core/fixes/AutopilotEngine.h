#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/fixes/AutopilotRules.h"
#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

// Which findings autopilot may fix now, and the bookkeeping of its fires and
// of the fixes the user approved by running them by hand. Value code: callers
// pass the time and the state, and store the changed state themselves.

namespace korvane::AutopilotEngine {

// Seconds memory pressure must have held before memory rules act. It is
// judged over a window slightly longer than this whose oldest reading must be
// at least a little younger than it, so a tick's jitter doesn't flip it.
inline constexpr double sustain = 120.0;
inline constexpr double sustainWindow = 135.0;
inline constexpr double sustainOldestAge = 108.0;
inline constexpr qsizetype sustainMinimumSamples = 3;
// Memory fixes smaller than this are not worth running unasked.
inline constexpr uint64_t minimumEstimate = 104'857'600; // 100 MiB
// Seconds over which `AutopilotRule::maxPerDay` counts fires.
inline constexpr double day = 86'400.0;
// Per-window editor findings: their fixes never count as approvals.
inline const QString editorWindowKind = QStringLiteral("editor.window");

// The findings autopilot may fix now, in the order given. Nothing while
// paused; `emergency` stands in for sustained pressure and nothing else.
QList<Finding> decide(const QList<Finding> &findings, const QList<Sample> &history,
                      const AutopilotState &state, const QDateTime &now, bool emergency);

// True when at least three readings of the last `sustainWindow` seconds, the
// oldest of them at least `sustainOldestAge` seconds old, all show warning or
// critical pressure.
bool pressureSustained(const QList<Sample> &history, const QDateTime &now);

// True when the finding stops no processes, or the user has run a fix
// stopping each of its targets' commands by hand before.
bool approvedByHand(const Finding &finding, const AutopilotState &state);

// Remembers the target commands of a process-stopping fix the user just ran
// by hand as the newest approvals, keeping at most `AutopilotState::approvedCap`.
void recordManualApproval(const Finding &finding, AutopilotState &state);

// Records a fire of the rule at `date`, dropping that rule's fires a day or
// more older than it.
void recordFire(const QString &ruleID, const QDateTime &date, AutopilotState &state);

} // namespace korvane::AutopilotEngine
