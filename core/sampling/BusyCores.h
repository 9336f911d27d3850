#pragma once

#include <optional>
#include <set>
#include <vector>

namespace korvane {

// Which cores count as busy. A core enters at `enter` and leaves only below
// `exit`, so a core hovering around one threshold doesn't flicker in the count.
struct BusyCores {
    static constexpr double enter = 0.5;
    static constexpr double exit = 0.3;

    std::set<int> busy;

    // Applies one reading (a busy fraction per core, absent for a core without
    // one) and gives the busy-core count, or nothing unless every core has a
    // fraction.
    std::optional<int> update(const std::vector<std::optional<double>> &fractions);

    bool operator==(const BusyCores &) const = default;
};

} // namespace korvane
