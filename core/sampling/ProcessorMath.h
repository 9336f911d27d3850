#pragma once

#include "core/sampling/ProcessorReading.h"
#include "core/sampling/ProcessorSampler.h"

#include <QStringList>

#include <optional>
#include <set>
#include <vector>

namespace korvane::ProcessorMath {

// The share of ticks spent working since `previous`, or nothing when a counter
// went backwards (it wrapped, or the core restarted) or no time passed.
std::optional<double> busyFraction(const CoreTicks &now, const CoreTicks &previous);

// Element-wise busyFraction; all absent when there is nothing comparable
// (first reading, or the core count changed).
std::vector<std::optional<double>> busyFractions(const std::vector<CoreTicks> &now,
                                                 const std::optional<std::vector<CoreTicks>> &previous);

// The cores grouped by performance level when the layout is trustworthy and
// fits the reading; otherwise one unnamed group of every core.
std::vector<CoreGroup> groups(const QStringList &levelNames, const std::vector<int> &coreLevels, bool verified,
                              const std::vector<std::optional<double>> &fractions, const std::set<int> &busy);

} // namespace korvane::ProcessorMath
