/*
 * Turns two readings of rising counters into a percentage or a per-second rate, or into nothing
 * when a counter fell or the interval is empty.
 */
#include "core/sampling/CounterMath.h"

namespace korvane::CounterMath {

std::optional<double> cpu(uint64_t busy, uint64_t idle, uint64_t previousBusy, uint64_t previousIdle)
{
    // Unsigned subtraction would wrap to a huge value here.
    if (busy < previousBusy || idle < previousIdle)
        return std::nullopt;
    const double busyDelta = double(busy - previousBusy);
    const double total = double(idle - previousIdle) + busyDelta;
    if (!(total > 0))
        return std::nullopt;
    return busyDelta / total * 100.0;
}

std::optional<double> rate(uint64_t now, uint64_t previous, double seconds)
{
    // The negated comparison also rejects a NaN interval.
    if (now < previous || !(seconds > 0))
        return std::nullopt;
    return double(now - previous) / seconds;
}

} // namespace korvane::CounterMath
