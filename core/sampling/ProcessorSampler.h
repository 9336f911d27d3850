#pragma once

#include "core/sampling/BusyCores.h"
#include "core/sampling/ProcessorReading.h"
#include "vq.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvane {

// One logical core's cumulative scheduler ticks, laid out like VQCoreTicks.
// The counters wrap at 2^32.
struct CoreTicks {
    uint32_t user = 0;
    uint32_t system = 0;
    uint32_t idle = 0;
    uint32_t nice = 0;

    bool operator==(const CoreTicks &) const = default;
};

// Turns the per-core tick counters into per-core busy fractions, grouped by
// performance level, with a busy-core count that doesn't flicker. A value owned
// by one pass runner; not shared between threads.
class ProcessorSampler {
public:
    struct Layout {
        // Performance level names in the probe's order (at most 4).
        QStringList levelNames;
        // For each logical core, the index of its level in levelNames.
        std::vector<int> coreLevels;
        // The probe confirmed the per-core levels.
        bool verified = false;

        static Layout current();
        static Layout current(const VQCoreLayout &record);

        bool operator==(const Layout &) const = default;
    };

    // Native readers, replaceable so tests can script them.
    using TickReader = std::function<int32_t(VQCoreTicks *ticks, int32_t capacity)>;
    using GPUReader = std::function<VQGPU()>;

    // Full readings closer together than this repeat the last one: the tick
    // counters are too coarse to say anything over a shorter span.
    static constexpr double minimumInterval = 1.0;
    static constexpr int maximumCores = 256;

    explicit ProcessorSampler(Layout layout, TickReader tickReader = vq_core_ticks,
                              GPUReader gpuReader = machineGPU());

    // The machine's graphics processors through one native GPU reader, which
    // keeps what a load between two readings needs; copies share it.
    static GPUReader machineGPU();

    // `uptime` is monotonic seconds; `enableGPU` runs the graphics probe.
    ProcessorReading sample(double uptime, bool enableGPU);

    // The current ticks of every core, or nothing when the probe fails.
    std::optional<std::vector<CoreTicks>> ticks() const;

    const Layout &layout() const { return m_layout; }
    const std::optional<std::vector<CoreTicks>> &previous() const { return m_previous; }
    std::optional<double> previousTime() const { return m_previousTime; }
    const std::vector<std::optional<double>> &fractions() const { return m_fractions; }
    std::optional<int> busyCount() const { return m_busyCount; }
    const BusyCores &busy() const { return m_busy; }

private:
    ProcessorReading reading(std::optional<GPUReading> gpu) const;

    Layout m_layout;
    TickReader m_tickReader;
    GPUReader m_gpuReader;
    std::optional<std::vector<CoreTicks>> m_previous;
    std::optional<double> m_previousTime;
    std::vector<std::optional<double>> m_fractions;
    std::optional<int> m_busyCount;
    BusyCores m_busy;
};

} // namespace korvane
