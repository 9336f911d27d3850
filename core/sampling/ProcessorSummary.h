#pragma once

#include "core/sampling/ProcessorReading.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace korvane::ProcessorSummary {

// A process (or app) with its CPU load in percent of one core.
using User = std::pair<QString, double>;

// "3 of 10 processor cores are busy, mostly node and Xcode".
QString sentence(std::optional<int> busy, int total, const std::vector<User> &users,
                 std::optional<double> coresWorth);

// The tray panel's one line: "2 of 8 cores busy · Graphics 12%".
QString compact(const std::optional<ProcessorReading> &reading, bool graphicsEnabled);

QString graphics(const std::optional<GPUReading> &gpu);

// "6 Performance cores", "1 core".
QString groupLabel(const CoreGroup &group);

// "Performance core 3, 42% busy"; `position` is what the user sees (1-based on the dashboard).
QString coreLabel(const CoreLoad &load, int position, const CoreGroup &group);

// Model, graphics cores and memory in use, joined with " · "; empty without a reading.
QString graphicsDetail(const std::optional<GPUReading> &gpu);

} // namespace korvane::ProcessorSummary
