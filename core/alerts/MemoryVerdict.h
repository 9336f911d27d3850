#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/MachineState.h"
#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// How the machine's memory is doing right now, in a word for a badge and two
// sentences that name what the user feels (compression, swap, reading back).
// The forecast looks ahead; this looks at the present and takes the
// forecast's risk as one input.
struct MemoryVerdict {
    // A median swap-in rate above this is heavy (bytes per second).
    static constexpr double heavySwapIn = 2097152.0;
    // A median decompression rate at or above this is heavy (bytes per second).
    static constexpr double heavyDecompress = 50331648.0;
    static constexpr double window = 120;
    // Demand at this multiple of the installed memory earns a note.
    static constexpr double demandNoteFactor = 1.25;

    MachineState state = MachineState::unknown;
    QString label;
    QString headline;
    QString detail;
    // What everything open would need uncompressed.
    std::optional<uint64_t> demand;
    std::optional<uint64_t> swapUsed;
    std::optional<double> swapInRate;
    // Heavy decompression under memory pressure.
    bool thrashing = false;

    // `history` oldest first; it may already end with `sample`. Without a
    // forecast one is made from the same readings.
    static MemoryVerdict evaluate(const Sample &sample, const QList<Sample> &history,
                                  const std::optional<MemoryForecast> &forecast,
                                  const QDateTime &now);

    friend bool operator==(const MemoryVerdict &, const MemoryVerdict &) = default;

private:
    // The upper middle value for an even count; absent for none.
    static std::optional<double> median(std::vector<double> values);
};

} // namespace korvane
