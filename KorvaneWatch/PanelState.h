#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/alerts/MemoryVerdict.h"
#include "core/diagnosis/FixModel.h"
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldCandidates.h"
#include "core/sampling/Pressure.h"
#include "core/sampling/Sample.h"
#include "core/stability/GrowthHistory.h"
#include "core/stability/SleepBlockers.h"
#include "core/stability/StabilityIssue.h"
#include "core/stability/StabilityLog.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvane {

// One row of the panel's top apps.
struct PanelApp {
    QString id;
    uint64_t bytes = 0;
    // The running application's icon; null when there is none.
    QIcon icon;
    QString symbol;
    // Hourly peaks, in GiB, oldest first.
    QList<double> history;
    bool growing = false;
};

// One chip of a finding the rescue could act on.
struct PanelChip {
    QString id;
    QString name;
    uint64_t bytes = 0;
    QIcon icon;
    QString symbol;
    QString help;
};

using PanelSeries = QList<QPair<QDateTime, double>>;

// What the watcher's panel shows, rebuilt whole each time.
struct PanelState {
    MemoryRisk risk = MemoryRisk::calm;
    Pressure pressure = Pressure::normal;
    QString verdict;
    std::optional<double> minutesLeft;
    QString headlineHelp;
    double usedFraction = 0;
    uint64_t physical = 0;
    uint64_t appMemory = 0;
    uint64_t unevictable = 0;
    uint64_t compressed = 0;
    uint64_t swapUsed = 0;
    uint64_t swapTotal = 0;
    PanelSeries swapSeries;
    PanelSeries cpuSeries;
    std::optional<double> cpu;
    QString thermal = Sample::thermalNormal;
    std::optional<uint64_t> freeDisk;
    uint64_t weekFreed = 0;
    int64_t weekFixes = 0;
    int64_t weekRestarts = 0;
    QList<PanelApp> apps;
    QList<PanelChip> fixes;
    uint64_t rescuable = 0;
    QList<HoldCandidate> agents;
    QList<HeldItem> held;
    // Why the last hold or resume failed, shown with the agents.
    QString holdProblem;
    std::vector<StabilityIssue> issues;
    QList<SleepBlocker> blockers;
    bool snoozed = false;
    bool armed = false;
    std::optional<uint64_t> ownFootprint;
};

// The watcher's fields the panel, the menu and the icon read, gathered so
// that the rules below take them as plain values.
struct PanelSources {
    QList<Sample> history;
    std::optional<MemoryForecast> forecast;
    QList<Finding> rescuable;
    std::vector<StabilityIssue> issues;
    QList<SleepBlocker> blockers;
    QMap<QString, uint64_t> footprints;
    QMap<QString, uint64_t> agentFootprints;
    GrowthHistory growth;
    StabilityLog stability;
    HoldBook holds;
    QString holdProblem;
    QList<HoldCandidate> holdable;
    QList<HoldCandidate> agents;
    // Bytes freed and fixes made in the last 7 days.
    uint64_t weekFreed = 0;
    int64_t weekFixes = 0;
    bool snoozed = false;
    bool armed = false;
    QDateTime now;
};

namespace PanelRules {

// Apps below this are not worth a row.
inline constexpr uint64_t topAppMinimum = 209715200;
inline constexpr qsizetype topAppCount = 5;
inline constexpr double gibibyte = 1073741824.0;
inline constexpr double weekSeconds = 604800;

// The current memory verdict; none before the first sample.
std::optional<MemoryVerdict> verdict(const QList<Sample> &history,
                                     const std::optional<MemoryForecast> &forecast);
// The chip symbol of a finding's pack.
QString chipSymbol(Pack pack);
// The symbol of a stability issue's kind in the panel.
QString issueSymbol(StabilityKind kind);

// The whole state. `icon` finds a running application's icon by name.
PanelState panelState(const PanelSources &sources, const std::function<QIcon(const QString &)> &icon);

} // namespace PanelRules

} // namespace korvane
