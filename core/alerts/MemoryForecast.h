#pragma once

#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvane {

// How close the machine is to running out of memory; ordered by raw value,
// which is how files and the shared settings store it.
class MemoryRisk {
public:
    enum class Case : int { calm = 0, watch = 1, warning = 2, critical = 3 };

    constexpr MemoryRisk(Case value) noexcept : m_case(value) {}
    // Absent for anything but 0 to 3.
    static std::optional<MemoryRisk> fromRawValue(int raw);

    static const MemoryRisk calm;
    static const MemoryRisk watch;
    static const MemoryRisk warning;
    static const MemoryRisk critical;

    constexpr Case value() const noexcept { return m_case; }
    constexpr int rawValue() const noexcept { return int(m_case); }

    friend constexpr bool operator==(MemoryRisk, MemoryRisk) noexcept = default;
    friend constexpr auto operator<=>(MemoryRisk, MemoryRisk) noexcept = default;

private:
    Case m_case;
};

inline constexpr MemoryRisk MemoryRisk::calm{MemoryRisk::Case::calm};
inline constexpr MemoryRisk MemoryRisk::watch{MemoryRisk::Case::watch};
inline constexpr MemoryRisk MemoryRisk::warning{MemoryRisk::Case::warning};
inline constexpr MemoryRisk MemoryRisk::critical{MemoryRisk::Case::critical};

// One look ahead over the recent readings: how fast swap grows, how much room
// it has left, roughly how long until that runs out, and what to tell the user.
struct MemoryForecast {
    // Swap growth (bytes per minute) above which a time estimate is made.
    static constexpr double growthFloor = 33554432.0;

    static constexpr double windowSeconds = 600;
    static constexpr int slopeMinimumPoints = 3;
    static constexpr double slopeMinimumSpan = 120;
    static constexpr uint64_t lowDisk = 32212254720;      // 30 GiB free
    static constexpr uint64_t swapReserve = 8589934592;   // 8 GiB more swap file on a roomy disk
    static constexpr double swapInWindow = 120;
    static constexpr double heavySwapIn = 20971520.0;     // 20 MiB per second
    static constexpr double soonMinutes = 20;
    static constexpr double nearMinutes = 6;
    static constexpr uint64_t tightRoom = 3221225472;     // 3 GiB
    static constexpr uint64_t nearRoom = 2147483648;      // 2 GiB
    static constexpr uint64_t outOfRoom = 1073741824;     // 1 GiB
    static constexpr double spikeWindow = 75;
    static constexpr double spikeMinimumSpan = 30;
    static constexpr uint64_t bigSpike = 1073741824;      // 1 GiB

    MemoryRisk risk = MemoryRisk::calm;
    // Least-squares slope of swap use over the window, bytes per minute.
    std::optional<double> swapGrowthPerMinute;
    // Swap total minus swap used of the newest reading, never below 0.
    std::optional<uint64_t> swapRoom;
    std::optional<double> minutesLeft;
    // The disk is nearly full and swap already holds half the memory.
    bool diskLimitsSwap = false;
    QString headline;
    QString detail;

    // `samples` oldest first. An empty list gives the empty (calm) forecast.
    // `swapAddable`: how much more swap the system can still add; Linux swap
    // does not grow by itself, so callers pass what they can add (0 on a fixed
    // swap). Absent: the swap file is assumed to grow by `swapReserve`.
    static MemoryForecast evaluate(const QList<Sample> &samples, const QDateTime &now,
                                   std::optional<uint64_t> swapAddable = std::nullopt);

    friend bool operator==(const MemoryForecast &, const MemoryForecast &) = default;

private:
    // Bytes per minute over (date, value) points taken in list order.
    static std::optional<double> slopePerMinute(const QList<std::pair<QDateTime, double>> &points);
    // Swap growth over the last minute or so of `samples`, never below 0.
    static std::optional<uint64_t> swapSpike(const QList<Sample> &samples, const QDateTime &now);
};

} // namespace korvane
