#pragma once

#include "platform/SettingsValue.h"
#include "core/stability/StabilityIssue.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <span>

namespace korvane {

struct Finding;
struct ProcessRecord;

// Since when each process has kept a CPU core continuously busy. One hot
// reading proves nothing, so a process enters the busy state at `enter`
// percent and stays while it keeps `stay`; a gap in the readings (sleep, a
// stalled loop) ends every stretch rather than being bridged.
//
// A plain value without a clock: the owner passes the time of each reading.
class BusyTracker {
public:
    // CPU in percent of one core.
    static constexpr double enter = 80;
    static constexpr double stay = 50;
    // Seconds; a longer gap between readings (or a negative one) always breaks the series.
    static constexpr double maximumGap = 600;

    BusyTracker() = default;

    // One reading: all processes of one pass, taken at `now`.
    void record(std::span<const ProcessRecord> processes, const QDateTime &now);
    void reset();
    // Takes earlier start dates (another tracker's `since`) for processes this
    // tracker already counts as busy, ignoring dates before `notBefore`.
    // A start is never moved later.
    void adopt(const QMap<QString, QDateTime> &dates, const std::optional<QDateTime> &notBefore);

    // Whether a gap between readings ends every busy stretch, given the gap
    // before it (absent when there was none).
    static bool isBreak(double gap, std::optional<double> previous);

    // The one stuck-window issue for the stuck editor-window findings among
    // `findings`; absent when there are none.
    static std::optional<StabilityIssue> issue(std::span<const Finding> findings);

    // The shared-defaults form of a busy map (a map of dates), and back.
    // Reading gives nothing unless the value is a map whose every entry is a date.
    static SettingsValue toSettings(const QMap<QString, QDateTime> &dates);
    static std::optional<QMap<QString, QDateTime>> fromSettings(const SettingsValue &value);

    // Process identity -> start of its current busy stretch, for every busy process.
    const QMap<QString, QDateTime> &since() const { return m_since; }
    const std::optional<QDateTime> &lastReading() const { return m_lastReading; }
    // Seconds between the last two readings of an unbroken series.
    const std::optional<double> &lastGap() const { return m_lastGap; }

    bool operator==(const BusyTracker &) const = default;

private:
    QMap<QString, QDateTime> m_since;
    std::optional<QDateTime> m_lastReading;
    std::optional<double> m_lastGap;
};

} // namespace korvane
