#pragma once

#include "core/alerts/AutopilotWake.h"
#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/MachineDiagnosis.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// What the shell reads of the fix model and asks of it. The shell connects
// them to the model's fix model; tests put in their own. An empty hook reads
// as "no diagnosis yet", and the links that need it do nothing.
struct RecoveryState {
    std::optional<MachineDiagnosis> diagnosis;
    QList<Finding> findings;
    std::optional<MemoryForecast> forecast;
    uint64_t lifetimeFreed = 0;
    // The fix model's word for memory ("Reading…" before a diagnosis).
    QString memoryLabel = QStringLiteral("Reading\u2026");
};

struct RecoveryHooks {
    std::function<RecoveryState()> state;
    // The watcher's accepted wake link.
    std::function<void(AutopilotWake::Reason)> startBackgroundRescue;
    // Presents the rescue sheet in the main window.
    std::function<void()> showRescue;
    // Opens the review of one finding's fix.
    std::function<void(const Finding &)> review;
    // After "weeklySummary" changed: withdraw a pending summary notice.
    std::function<void(bool on)> weeklySummaryChanged;
};

} // namespace korvane
