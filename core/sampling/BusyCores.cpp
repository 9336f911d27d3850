/*
 * Turns per-core fractions into a busy count, carrying the busy set over from one call to the
 * next.
 */
#include "core/sampling/BusyCores.h"

namespace korvane {

std::optional<int> BusyCores::update(const std::vector<std::optional<double>> &fractions)
{
    const int count = int(fractions.size());
    // Cores that went away (fewer CPUs online) stop counting.
    busy.erase(busy.lower_bound(count), busy.end());

    bool complete = !fractions.empty();
    for (int index = 0; index < count; ++index) {
        const std::optional<double> &fraction = fractions[size_t(index)];
        if (!fraction) {
            complete = false;
            continue;
        }
        // A fraction from 0.3 up to just under 0.5 matches neither branch, so a core at 0.4 keeps
        // its state.
        if (*fraction >= enter)
            busy.insert(index);
        else if (*fraction < exit)
            busy.erase(index);
    }
    if (!complete)
        return std::nullopt;
    return int(busy.size());
}

} // namespace korvane
