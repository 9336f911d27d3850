#pragma once

#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessRecord.h"
#include "core/stability/StabilityIssue.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// A process whose footprint has climbed steadily for about an hour.
struct ProcessGrowth {
    // The process key of its series (`ProcessRecord::id`).
    QString id;
    QString name;
    uint64_t grew = 0;
    uint64_t from = 0;
    uint64_t to = 0;
    // Seconds from the first to the last point judged.
    double over = 0;

    // "NAME has grown X in the last hour and isn't stopping."
    QString sentence() const;
    StabilityIssue issue() const;

    friend bool operator==(const ProcessGrowth &, const ProcessGrowth &) = default;
};

// Tells a leaking process (steady climb for an hour) from one that jumped
// once, went up and down, or grew a little. Keeps a short series of
// footprints per large process, in memory only.
class LeakWatch {
public:
    struct Point {
        QDateTime date;
        uint64_t bytes = 0;

        friend bool operator==(const Point &, const Point &) = default;
    };

    struct Series {
        // The process's display name when its series began.
        QString name;
        QList<Point> points; // oldest first
    };

    struct Verdict {
        uint64_t grew = 0;
        uint64_t from = 0;
        uint64_t to = 0;
        double over = 0;

        friend bool operator==(const Verdict &, const Verdict &) = default;
    };

    // Least time between two points of a series.
    static constexpr double interval = 300;
    // A longer gap, or a reading dated before the last point, restarts a series.
    static constexpr double maximumGap = 660;
    // Points older than this are dropped.
    static constexpr double keep = 5400;
    // Least footprint at which a process starts being watched.
    static constexpr uint64_t trackFrom = 268'435'456;
    // The stretch of time a verdict judges.
    static constexpr double window = 3600;
    // Least growth over the window.
    static constexpr uint64_t minimumGain = 1'073'741'824;

    // One reading of the process table: only the processes in it keep a series.
    void record(const QList<ProcessRecord> &processes, const QDateTime &now,
                const ProcessNaming::Context &naming = ProcessNaming::Context::system());
    // The processes that grow like a leak, most growth first.
    QList<ProcessGrowth> growing(const QDateTime &now) const;

    static std::optional<Verdict> verdict(const QList<Point> &points, const QDateTime &now);
    // "hour" from 55 to 65 minutes, else "N minutes".
    static QString span(double seconds);

    qsizetype tracked() const { return m_series.size(); }
    // The longest time any series covers, in seconds.
    double longestWatch() const;
    // Process key -> series.
    const QMap<QString, Series> &series() const { return m_series; }

private:
    QMap<QString, Series> m_series;
};

} // namespace korvane
