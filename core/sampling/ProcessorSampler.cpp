/*
 * Measures processor load by comparing the current tick counters with a stored snapshot. sample
 * drives the work: it has ProcessorMath compute the fractions, feeds them to the busy-core
 * tracker, stores the new snapshot and builds the result through reading. The layout is fixed at
 * construction and only shapes how cores are grouped.
 */
#include "core/sampling/ProcessorSampler.h"

#include "core/sampling/ProcessorMath.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace korvane {

ProcessorSampler::Layout ProcessorSampler::Layout::current()
{
    return current(vq_core_layout());
}

ProcessorSampler::Layout ProcessorSampler::Layout::current(const VQCoreLayout &record)
{
    Layout layout;
    // The clamp keeps the loop over cpu_level within maximumCores entries and turns a negative
    // count into no cores.
    const int count = std::clamp<int>(record.logical, 0, maximumCores);
    const int names = std::min<int>(record.levels, 4);
    for (int level = 0; level < names; ++level) {
        const char *field = record.level_names[level];
        const void *end = std::memchr(field, 0, sizeof record.level_names[level]);
        const qsizetype length = end ? static_cast<const char *>(end) - field
                                     : qsizetype(sizeof record.level_names[level]);
        layout.levelNames << QString::fromUtf8(field, length);
    }
    layout.coreLevels.reserve(size_t(count));
    for (int core = 0; core < count; ++core)
        layout.coreLevels.push_back(int(record.cpu_level[core]));
    layout.verified = record.valid != 0;
    return layout;
}

ProcessorSampler::GPUReader ProcessorSampler::machineGPU()
{
    // std::function needs a copyable callable, so the reader is held by shared_ptr; the last copy
    // of the lambda to go frees it.
    std::shared_ptr<VQGPUReader> reader(vq_gpu_reader_new(nullptr, nullptr), vq_gpu_reader_free);
    return [reader] { return vq_gpu_read(reader.get()); };
}

ProcessorSampler::ProcessorSampler(Layout layout, TickReader tickReader, GPUReader gpuReader)
    : m_layout(std::move(layout)), m_tickReader(std::move(tickReader)), m_gpuReader(std::move(gpuReader))
{
}

std::optional<std::vector<CoreTicks>> ProcessorSampler::ticks() const
{
    std::vector<VQCoreTicks> buffer(size_t(maximumCores), VQCoreTicks{0, 0, 0, 0});
    const int32_t reported = m_tickReader(buffer.data(), maximumCores);
    if (reported <= 0)
        return std::nullopt;
    // A reader may report more cores than it had room for; the cap keeps the loop inside the
    // buffer.
    const int count = std::min<int>(reported, maximumCores);
    std::vector<CoreTicks> result;
    result.reserve(size_t(count));
    for (int core = 0; core < count; ++core) {
        const VQCoreTicks &raw = buffer[size_t(core)];
        result.push_back(CoreTicks{raw.user, raw.system, raw.idle, raw.nice});
    }
    return result;
}

ProcessorReading ProcessorSampler::sample(double uptime, bool enableGPU)
{
    std::optional<GPUReading> gpu;
    if (enableGPU)
        gpu = GPUReading::from(m_gpuReader());

    // The stored snapshot is left alone here, so short gaps add up: after a reading at 10.0, a
    // call at 10.6 repeats it and one at 11.2 measures the full 1.2 seconds. Graphics are read
    // before this check, so they are fresh either way.
    if (m_previousTime && uptime - *m_previousTime < minimumInterval && !m_fractions.empty())
        return reading(std::move(gpu));

    if (std::optional<std::vector<CoreTicks>> now = ticks()) {
        // Fractions come before the snapshot is replaced; comparing it with itself would show no
        // elapsed ticks.
        m_fractions = ProcessorMath::busyFractions(*now, m_previous);
        m_busyCount = m_busy.update(m_fractions);
        m_previous = std::move(now);
        m_previousTime = uptime;
    } else {
        // Start over: the next good reading has nothing to compare against.
        // Busy cores stay as they were, so the count resumes without a jump.
        m_previous.reset();
        m_previousTime.reset();
        m_busyCount.reset();
        m_fractions.clear();
    }
    return reading(std::move(gpu));
}

ProcessorReading ProcessorSampler::reading(std::optional<GPUReading> gpu) const
{
    ProcessorReading result;
    result.groups = ProcessorMath::groups(m_layout.levelNames, m_layout.coreLevels, m_layout.verified,
                                          m_fractions, m_busy.busy);
    result.busyCount = m_busyCount;
    result.gpu = std::move(gpu);
    return result;
}

} // namespace korvane
