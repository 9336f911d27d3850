#pragma once

#include <cstdint>
#include <optional>

namespace korvane {

// Turns cumulative kernel counters into a busy percentage and a per-second rate.
// A counter that fell (wrapped, or the machine restarted) gives no figure rather
// than a guessed one.
namespace CounterMath {

// Busy share of the ticks that passed, 0 to 100; absent when a counter fell or
// no tick passed.
std::optional<double> cpu(uint64_t busy, uint64_t idle, uint64_t previousBusy, uint64_t previousIdle);

// (now - previous) / seconds; absent when the counter fell or seconds is not above 0.
std::optional<double> rate(uint64_t now, uint64_t previous, double seconds);

} // namespace CounterMath
} // namespace korvane
