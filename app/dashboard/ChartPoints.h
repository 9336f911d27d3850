#pragma once

#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QList>
#include <QPointF>

namespace korvane {

// What the dashboard's charts plot, worked out from the reading history
// without drawing anything, so the rules can be checked without a display.
namespace ChartPoints {

// The window of the half-hour charts, in seconds.
inline constexpr double window = 1800;
// Trend lines use at most this many of the newest readings.
inline constexpr qsizetype trendLength = 36;

struct Point {
    QDateTime date;
    double value = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

// Readings younger than the window (a reading dated after `now` counts as
// young) whose pressure is known, as levels 0 (normal) to 2 (critical).
QList<Point> pressure(const QList<Sample> &history, const QDateTime &now);
// Whether the CPU chart has enough to draw: two readings with a CPU figure
// anywhere in the kept history.
bool cpuReady(const QList<Sample> &history);
// Readings younger than the window that carry a CPU figure.
QList<Point> cpu(const QList<Sample> &history, const QDateTime &now);

// The trend lines of the metric cards, oldest first, from the newest 36
// readings; readings without the value are left out, not counted as zero.
QList<double> cpuTrend(const QList<Sample> &history);
QList<double> gpuTrend(const QList<Sample> &history);
// Pressure as 0, 1, 2; unknown pressure is left out.
QList<double> pressureTrend(const QList<Sample> &history);

// A line that holds each value until the next x: every point after the
// first is preceded by a point at its x with the previous value.
QList<QPointF> stepped(const QList<QPointF> &points);

} // namespace ChartPoints
} // namespace korvane
