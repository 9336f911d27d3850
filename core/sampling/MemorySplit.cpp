#include "core/sampling/MemorySplit.h"

#include <algorithm>

namespace korvane {

std::optional<MemorySplit> MemorySplit::of(const Sample &sample)
{
    if (sample.physical == 0 || !sample.occupied)
        return std::nullopt;
    const uint64_t physical = sample.physical;
    const uint64_t occupied = *sample.occupied;
    MemorySplit split;
    // Each part is taken out of what is left, so together they never exceed
    // the memory in use, whatever the counters say.
    split.compressed = std::min(sample.compressed.value_or(0), occupied);
    split.kernel = std::min(sample.unevictable.value_or(0), occupied - split.compressed);
    split.apps = occupied - split.compressed - split.kernel;
    const uint64_t notInUse = physical - std::min(physical, occupied);
    split.cache = std::min(sample.fileBacked.value_or(0), notInUse);
    split.free = notInUse - split.cache;
    return split;
}

} // namespace korvane
