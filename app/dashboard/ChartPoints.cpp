/*
 * Turns the reading history into plain points and values for the charts. The half-hour charts
 * select readings by age, the trend lines by count, and both drop readings that lack the figure.
 */
#include "app/dashboard/ChartPoints.h"

#include "platform/DateCoding.h"

namespace korvane::ChartPoints {

namespace {

bool young(const Sample &sample, const QDateTime &now)
{
    return DateCoding::secondsBetween(sample.date, now) < window;
}

// The value function returns an optional for one reading. The limit counts readings and not
// values, so gaps make the result shorter than 36 instead of pulling in older readings.
template <typename Value>
QList<double> newest(const QList<Sample> &history, Value value)
{
    QList<double> values;
    // With 50 readings this starts at index 14 and covers 36; with 10 the difference is negative
    // and becomes 0.
    const qsizetype first = std::max<qsizetype>(0, history.size() - trendLength);
    for (qsizetype i = first; i < history.size(); ++i)
        if (const std::optional<double> v = value(history[i]))
            values.append(*v);
    return values;
}

} // namespace

QList<Point> pressure(const QList<Sample> &history, const QDateTime &now)
{
    QList<Point> points;
    for (const Sample &sample : history)
        if (const auto level = sample.pressure.level(); level && young(sample, now))
            points.append({sample.date, *level});
    return points;
}

bool cpuReady(const QList<Sample> &history)
{
    int count = 0;
    // The count moves only for readings with a CPU figure, and the loop ends at the second.
    for (const Sample &sample : history)
        if (sample.cpu && ++count >= 2)
            return true;
    return false;
}

QList<Point> cpu(const QList<Sample> &history, const QDateTime &now)
{
    QList<Point> points;
    for (const Sample &sample : history)
        if (sample.cpu && young(sample, now))
            points.append({sample.date, *sample.cpu});
    return points;
}

QList<double> cpuTrend(const QList<Sample> &history)
{
    return newest(history, [](const Sample &s) { return s.cpu; });
}

QList<double> gpuTrend(const QList<Sample> &history)
{
    return newest(history, [](const Sample &s) { return s.gpu; });
}

QList<double> pressureTrend(const QList<Sample> &history)
{
    return newest(history, [](const Sample &s) { return s.pressure.level(); });
}

// For example, (0, 1) and (10, 2) become (0, 1), (10, 1), (10, 2). A list of n points gives 2n -
// 1, and an empty one stays empty.
QList<QPointF> stepped(const QList<QPointF> &points)
{
    QList<QPointF> line;
    line.reserve(points.size() * 2);
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i > 0)
            line.append(QPointF(points[i].x(), points[i - 1].y()));
        line.append(points[i]);
    }
    return line;
}

} // namespace korvane::ChartPoints
