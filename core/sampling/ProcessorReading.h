#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct VQGPU;

namespace korvane {

// One logical core of a processor reading.
struct CoreLoad {
    int index = 0;
    // Busy fraction from 0 to 1; absent until the core has two readings to compare.
    std::optional<double> busy;
    // Counted as busy by the hysteresis, so bars don't flicker around the threshold.
    bool isBusy = false;

    bool operator==(const CoreLoad &) const = default;
};

// The cores of one performance level, or all cores under an empty name when
// the machine's layout could not be trusted.
struct CoreGroup {
    QString name;
    std::vector<CoreLoad> cores;

    // Stable in lists: the name and the first core's index (-1 without cores).
    QString id() const;

    bool operator==(const CoreGroup &) const = default;
};

struct GPUReading {
    std::optional<double> utilization;
    std::optional<double> renderer;
    std::optional<double> tiler;
    std::optional<uint64_t> memoryInUse;
    std::optional<uint64_t> memoryAllocated;
    std::optional<int> coreCount;
    std::optional<QString> model;

    // Nothing when the probe found no graphics device; every field the probe
    // marked unknown (or out of range) stays absent.
    static std::optional<GPUReading> from(const VQGPU &raw);

    bool operator==(const GPUReading &) const = default;
};

struct ProcessorReading {
    std::vector<CoreGroup> groups;
    // Absent while not every core has a reading.
    std::optional<int> busyCount;
    std::optional<GPUReading> gpu;

    int coreCount() const;
    // Total load in cores (4.5 = four and a half cores' worth); absent when
    // there are no cores or any core lacks a reading.
    std::optional<double> coresWorth() const;

    // The processor card's sentence; `users` are names with their CPU percent
    // of one core.
    QString sentence(const std::vector<std::pair<QString, double>> &users) const;

    bool operator==(const ProcessorReading &) const = default;
};

} // namespace korvane
