/*
 * Collects footprint readings into one series per process and decides, on request, which of them
 * climb like a leak. Each call to record rebuilds the series map from the latest process list, and
 * growing passes every kept series to verdict, which depends on nothing but its arguments. A
 * series that passes becomes a ProcessGrowth, which builds a StabilityIssue around its sentence.
 * Readings must cover most of an hour, with no gap above maximumGap, before growing can return
 * anything.
 */
#include "core/stability/LeakWatch.h"

#include "core/sampling/Display.h"
#include "platform/DateCoding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

// Slack around the window so one late or early reading doesn't decide.
constexpr double windowSlack = 150;
constexpr qsizetype minimumPoints = 11;
constexpr double risingShare = 0.75;
constexpr double deepestFallShare = 0.05;
constexpr double largestStepShare = 0.4;
// A leak is still climbing at the end: a share of the gain in the last half
// and quarter hour.
constexpr double lastHalfHour = 1800;
constexpr double lastHalfHourShare = 0.25;
constexpr double lastQuarterHour = 900;
constexpr double lastQuarterHourShare = 0.1;

// Amounts beyond the signed 64-bit range show as its largest value.
QString byteText(uint64_t amount)
{
    return Display::bytes(std::min<uint64_t>(amount, uint64_t(std::numeric_limits<int64_t>::max())));
}

// Last footprint minus that of the newest point at least `seconds - 1`
// before the last point; 0 when no point lies that far back.
double growthOver(const QList<LeakWatch::Point> &points, double seconds)
{
    const LeakWatch::Point &last = points.last();
    for (qsizetype i = points.size() - 1; i >= 0; --i) {
        // With points 300 s apart, 900 seconds picks the point three places back; the second of
        // slack still accepts it when the timestamps fall slightly short. Both amounts become
        // doubles before the subtraction, so a fall comes out negative instead of wrapping.
        if (DateCoding::secondsBetween(points[i].date, last.date) >= seconds - 1)
            return double(last.bytes) - double(points[i].bytes);
    }
    return 0;
}

} // namespace

void LeakWatch::record(const QList<ProcessRecord> &processes, const QDateTime &now,
                       const ProcessNaming::Context &naming)
{
    // Series are carried over into a new map, so a process missing from this reading, or listed
    // without a footprint, loses its history.
    QMap<QString, Series> next;
    for (const ProcessRecord &process : processes) {
        if (!process.footprint)
            continue;
        const QString key = process.id();
        Series series;
        const auto found = m_series.constFind(key);
        if (found != m_series.constEnd() && !found->points.isEmpty()) {
            series = *found;
        } else {
            // Once watched, a process stays watched below the threshold.
            if (*process.footprint < trackFrom)
                continue;
            series.name = ProcessNaming::displayName(process, naming);
        }
        if (!series.points.isEmpty()) {
            const double gap = DateCoding::secondsBetween(series.points.last().date, now);
            if (gap < 0 || gap > maximumGap) {
                // The name stays and the current reading starts the new series, even if it is now
                // below trackFrom.
                series.points.clear();
            } else if (gap < interval) {
                // Too early for another point, but the series must still be copied over or it
                // would be dropped with the old map.
                next.insert(key, series);
                continue;
            }
        }
        series.points.append({now, *process.footprint});
        series.points.removeIf(
            [&](const Point &point) { return DateCoding::secondsBetween(point.date, now) > keep; });
        next.insert(key, series);
    }
    m_series = std::move(next);
}

QList<ProcessGrowth> LeakWatch::growing(const QDateTime &now) const
{
    QList<ProcessGrowth> result;
    for (auto it = m_series.cbegin(); it != m_series.cend(); ++it) {
        if (const auto v = verdict(it->points, now))
            result.append({it.key(), it->name, v->grew, v->from, v->to, v->over});
    }
    std::sort(result.begin(), result.end(), [](const ProcessGrowth &a, const ProcessGrowth &b) {
        if (a.grew != b.grew)
            return a.grew > b.grew;
        return a.id > b.id;
    });
    return result;
}

std::optional<LeakWatch::Verdict> LeakWatch::verdict(const QList<Point> &all, const QDateTime &now)
{
    QList<Point> points;
    for (const Point &point : all) {
        if (DateCoding::secondsBetween(point.date, now) <= window + windowSlack)
            points.append(point);
    }
    if (points.isEmpty())
        return std::nullopt;
    const Point &first = points.first();
    const Point &last = points.last();
    const double age = DateCoding::secondsBetween(last.date, now);
    if (age > maximumGap || age < 0)
        return std::nullopt;
    const double over = DateCoding::secondsBetween(first.date, last.date);
    if (over < window - windowSlack || points.size() < minimumPoints)
        return std::nullopt;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const double step = DateCoding::secondsBetween(points[i - 1].date, points[i].date);
        if (step <= 0 || step > maximumGap)
            return std::nullopt;
    }
    // The order matters: the amounts are unsigned, and a shrunken footprint would wrap to a huge
    // gain if it were subtracted first.
    if (last.bytes < first.bytes || last.bytes - first.bytes < minimumGain)
        return std::nullopt;
    const uint64_t gain = last.bytes - first.bytes;

    qsizetype rises = 0;
    uint64_t peak = first.bytes;
    uint64_t deepestFall = 0;
    uint64_t largestRise = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const uint64_t bytes = points[i].bytes;
        peak = std::max(peak, bytes);
        // Falls are measured from the highest point so far, so several small drops in a row add
        // up. From a peak of 2.6 GiB, readings of 2.5 and then 2.4 GiB make a fall of 0.2 GiB.
        deepestFall = std::max(deepestFall, peak - bytes);
        if (i > 0 && bytes > points[i - 1].bytes) {
            ++rises;
            largestRise = std::max(largestRise, bytes - points[i - 1].bytes);
        }
    }
    const double g = double(gain);
    if (double(rises) < risingShare * double(points.size() - 1))
        return std::nullopt;
    // For a gain of 2 GiB, a fall above about 102 MiB or a single rise above about 819 MiB rules
    // the process out. The second limit is what separates one big jump from a climb.
    if (double(deepestFall) > deepestFallShare * g || double(largestRise) > largestStepShare * g)
        return std::nullopt;
    // An even climb over an hour puts half its gain in the last half hour and a quarter in the
    // last 15 minutes, so these shares allow some slowing down but not a plateau.
    if (growthOver(points, lastHalfHour) < lastHalfHourShare * g
        || growthOver(points, lastQuarterHour) < lastQuarterHourShare * g)
        return std::nullopt;
    return Verdict{gain, first.bytes, last.bytes, over};
}

QString LeakWatch::span(double seconds)
{
    // Rounding comes first, so the 3450 to 3750 s a verdict can cover become 58 to 63 minutes and
    // read as "hour", while 3240 s gives "54 minutes".
    const double minutes = std::round(seconds / 60.0);
    if (minutes >= 55 && minutes <= 65)
        return QStringLiteral("hour");
    return QString::number(qint64(minutes)) + QStringLiteral(" minutes");
}

double LeakWatch::longestWatch() const
{
    double longest = 0;
    for (const Series &series : m_series) {
        if (!series.points.isEmpty())
            longest = std::max(longest, DateCoding::secondsBetween(series.points.first().date, series.points.last().date));
    }
    return longest;
}

QString ProcessGrowth::sentence() const
{
    return name + QStringLiteral(" has grown ") + byteText(grew) + QStringLiteral(" in the last ")
        + LeakWatch::span(over) + QStringLiteral(" and isn't stopping.");
}

// Never marked severe. The id gets a "process:" prefix, where a budget issue passes the bare app
// name.
StabilityIssue ProcessGrowth::issue() const
{
    return StabilityIssue(StabilityKind::growth, false, name + QStringLiteral(" keeps growing"),
                          sentence() + QStringLiteral(" It went from ") + byteText(from)
                              + QStringLiteral(" to ") + byteText(to) + QStringLiteral("."),
                          QStringLiteral("Quitting and reopening it gives the memory back."),
                          QStringLiteral("process:") + id);
}

} // namespace korvane
