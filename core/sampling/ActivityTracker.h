#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <span>

namespace korvane {

struct ProcessRecord;

// When each process last did real work: kept at least `threshold` percent of
// one core busy, together with everything running below it, for at least
// `sustain` seconds without interruption. A shell or agent whose child
// compiles counts as working.
//
// A plain value without a clock: the owner passes the time of each reading.
class ActivityTracker {
public:
    // Summed CPU in percent of one core.
    static constexpr double threshold = 5;
    // Seconds a streak must have lasted before it counts as work.
    static constexpr double sustain = 15;

    ActivityTracker() = default;

    // One reading: all processes of one pass, taken at `now`.
    void record(std::span<const ProcessRecord> processes, const QDateTime &now);

    // Process identity -> the last reading at which it had been working; only
    // processes present in the last reading keep an entry.
    const QMap<QString, QDateTime> &lastWorked() const { return m_lastWorked; }
    // Since when readings have come without a break; an identity missing from
    // `lastWorked` has not worked since then.
    const std::optional<QDateTime> &since() const { return m_since; }
    // Process identity -> start of its current streak at or above `threshold`.
    const QMap<QString, QDateTime> &streak() const { return m_streak; }
    const std::optional<QDateTime> &lastReading() const { return m_lastReading; }

    bool operator==(const ActivityTracker &) const = default;

private:
    QMap<QString, QDateTime> m_lastWorked;
    std::optional<QDateTime> m_since;
    QMap<QString, QDateTime> m_streak;
    std::optional<QDateTime> m_lastReading;
};

} // namespace korvane
