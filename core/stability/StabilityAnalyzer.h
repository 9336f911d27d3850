#pragma once

#include "core/sampling/Sample.h"
#include "core/stability/Heat.h"
#include "core/stability/StabilityIssue.h"
#include "core/stability/StabilityLog.h"
#include "core/stability/UnexpectedRestart.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// Which of the standing problems the machine has right now, from the recent
// readings and the stability log: hot and slowed, processor flat out, disk
// nearly full, repeated unexpected restarts. Value code without state.
namespace StabilityAnalyzer {

inline constexpr double heatWindow = 150;
inline constexpr int heatMinimumReadings = 3;
inline constexpr double heatMinimumSpan = 110;
inline constexpr double processorWindow = 600;
inline constexpr int processorMinimumReadings = 20;
inline constexpr double processorMinimumSpan = 540;
inline constexpr double flatOut = 90;
inline constexpr uint64_t diskAlmostFull = 10737418240ULL;  // 10 GiB
inline constexpr uint64_t diskAlmostFullShare = 50;         // or below 1/50 of the disk
inline constexpr uint64_t diskRunningLow = 32212254720ULL;  // 30 GiB
inline constexpr double restartWindow = 172800;             // 2 days
inline constexpr qsizetype repeatedRestarts = 2;
inline constexpr qsizetype namesShown = 3;

// At most one issue of each of heat, cpuSaturated, lowDisk and
// repeatedRestarts, in that order. history: oldest first; busiest: names,
// busiest first; lidClosed: absent when unknown; cores: active processors.
std::vector<StabilityIssue> issues(const QList<Sample> &history, const QStringList &busiest,
                                   std::optional<bool> lidClosed, const StabilityLog &log, const QDateTime &now,
                                   const std::optional<HeatCause> &heatCause, int cores);

// What the user can do about restarts with this cause.
QString advice(RestartCause cause);

// Lines of the power log ("yyyy-MM-dd HH:mm:ss +hhmm ..." followed somewhere by
// "Thermal Emergency") dated from `from` to `to`, both included.
int64_t thermalEmergencies(const QString &powerLog, const QDateTime &from, const QDateTime &to);

} // namespace StabilityAnalyzer
} // namespace korvane
