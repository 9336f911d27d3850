/*
 * Converts the raw graphics probe record into optional fields and derives totals from the grouped
 * cores. GPUReading::from puts each number through a range check, so later code tests for presence
 * instead of sentinel values. ProcessorReading works out its core count and total load from the
 * groups on demand, and sentence hands both to ProcessorSummary.
 */
#include "core/sampling/ProcessorReading.h"

#include "core/sampling/ProcessorSummary.h"
#include "vq.h"

#include <cstring>

namespace korvane {

namespace {

std::optional<double> percentOrNone(double value)
{
    // The comparisons are false for NaN, so it is dropped as well.
    if (value >= 0.0 && value <= 100.0)
        return value;
    return std::nullopt;
}

std::optional<uint64_t> bytesOrNone(int64_t value)
{
    // Zero is a real amount and is kept; a negative value cast to unsigned would become an
    // enormous one.
    if (value >= 0)
        return uint64_t(value);
    return std::nullopt;
}

} // namespace

QString CoreGroup::id() const
{
    const int first = cores.empty() ? -1 : cores.front().index;
    // A group named Fast whose first core is 4 gives "Fast:4"; an unnamed group starting at core 0
    // gives ":0".
    return name + QLatin1Char(':') + QString::number(first);
}

std::optional<GPUReading> GPUReading::from(const VQGPU &raw)
{
    if (raw.found == 0)
        return std::nullopt;
    GPUReading reading;
    reading.utilization = percentOrNone(raw.utilization);
    reading.renderer = percentOrNone(raw.renderer);
    reading.tiler = percentOrNone(raw.tiler);
    reading.memoryInUse = bytesOrNone(raw.in_use_bytes);
    reading.memoryAllocated = bytesOrNone(raw.alloc_bytes);
    if (raw.core_count >= 1)
        reading.coreCount = raw.core_count;
    // The field need not be terminated: take at most its full width.
    const void *end = std::memchr(raw.model, 0, sizeof raw.model);
    const qsizetype length = end ? static_cast<const char *>(end) - raw.model : qsizetype(sizeof raw.model);
    const QString model = QString::fromUtf8(raw.model, length).trimmed();
    // A name of nothing but spaces trims to empty and leaves the model absent.
    if (!model.isEmpty())
        reading.model = model;
    return reading;
}

int ProcessorReading::coreCount() const
{
    int count = 0;
    for (const CoreGroup &group : groups)
        count += int(group.cores.size());
    return count;
}

std::optional<double> ProcessorReading::coresWorth() const
{
    double sum = 0.0;
    bool any = false;
    for (const CoreGroup &group : groups) {
        for (const CoreLoad &load : group.cores) {
            // Skipping a missing core would understate the load, so one gap voids the whole sum.
            if (!load.busy)
                return std::nullopt;
            sum += *load.busy;
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    return sum;
}

QString ProcessorReading::sentence(const std::vector<std::pair<QString, double>> &users) const
{
    return ProcessorSummary::sentence(busyCount, coreCount(), users, coresWorth());
}

} // namespace korvane
