#pragma once

#include "core/sampling/Sample.h"

#include <cstdint>
#include <optional>

namespace korvane {

// One reading's memory split the one way every window, panel and tray names
// it. In use is what the kernel can't hand out at once (MemTotal -
// MemAvailable); of it, the kernel's own unreclaimable and locked memory is
// "Kernel", what zswap or zram holds compressed is its own part, and the rest
// is "Apps". The memory not in use splits into file cache and free memory.
struct MemorySplit {
    uint64_t apps = 0;
    uint64_t kernel = 0;
    uint64_t compressed = 0;
    uint64_t cache = 0;
    uint64_t free = 0;

    // Absent without a reading of memory in use or of the installed memory.
    static std::optional<MemorySplit> of(const Sample &sample);

    friend bool operator==(const MemorySplit &, const MemorySplit &) = default;
};

} // namespace korvane
