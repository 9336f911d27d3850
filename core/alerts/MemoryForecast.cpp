/*
 * Turns recent readings into a risk, an optional time estimate and the text for the user.
 * evaluate() keeps the last ten minutes, fits a line through swap use, and divides the remaining
 * headroom by that slope. The result, with pressure, swap-in rate and free disk, sets a level from
 * 0 to 3, and a sudden jump in swap can then override the wording and risk that level would give.
 * Nothing is stored between calls, so the caller supplies the history each time.
 */
#include "core/alerts/MemoryForecast.h"

#include "core/diagnosis/Recovery.h"
#include "core/sampling/Display.h"

#include <cmath>
#include <limits>

namespace korvane {

namespace {

// Seconds from `date` to `now`; negative for a reading dated in the future.
double age(const QDateTime &date, const QDateTime &now)
{
    return double(date.msecsTo(now)) / 1000.0;
}

// Compares against max - b, which cannot wrap, so the test itself is free of overflow.
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

QString estimateSentence(double minutes)
{
    // std::llround rounds halves away from zero, as every number we show does.
    return QStringLiteral("At this rate it could run out of memory in about ")
           + QString::number(std::llround(minutes)) + QStringLiteral(" minutes (estimate).");
}

QString spikeSentence(uint64_t spike, const QString &ending)
{
    return QStringLiteral("Swap grew ") + Display::bytes(spike) + ending;
}

} // namespace

std::optional<MemoryRisk> MemoryRisk::fromRawValue(int raw)
{
    for (MemoryRisk candidate : {calm, watch, warning, critical}) {
        if (candidate.rawValue() == raw)
            return candidate;
    }
    return std::nullopt;
}

MemoryForecast MemoryForecast::evaluate(const QList<Sample> &samples, const QDateTime &now,
                                        std::optional<uint64_t> swapAddable)
{
    if (samples.isEmpty())
        return MemoryForecast{};

    // A reading dated in the future has a negative age and stays in the window.
    QList<Sample> window;
    for (const Sample &sample : samples) {
        if (age(sample.date, now) <= windowSeconds)
            window.append(sample);
    }
    // With nothing recent the last reading still tells room, disk and pressure.
    const Sample &newest = window.isEmpty() ? samples.last() : window.last();
    const Pressure pressure = newest.pressure;

    QList<std::pair<QDateTime, double>> points;
    for (const Sample &sample : window) {
        if (sample.swap)
            points.append({sample.date, double(*sample.swap)});
    }
    const std::optional<double> slope = slopePerMinute(points);

    std::optional<uint64_t> swapRoom;
    // Both figures are needed, otherwise the room is unknown rather than zero. Use above the total
    // gives 0, since the unsigned subtraction would wrap to a huge room.
    if (newest.swapTotal && newest.swap)
        swapRoom = *newest.swapTotal > *newest.swap ? *newest.swapTotal - *newest.swap : 0;
    const uint64_t room = swapRoom.value_or(0);

    // On a roomy disk the system can grow the swap file further.
    const bool diskLow = newest.freeDisk && *newest.freeDisk < lowDisk;
    // With a low disk only the existing room counts. Otherwise 2 GiB of room and the default
    // reserve of 8 GiB make 10 GiB of headroom.
    const uint64_t headroom =
        diskLow ? room : saturatingAdd(room, swapAddable.value_or(swapReserve));

    // Slow, flat or shrinking swap gets no estimate, which also keeps the divisor well above zero.
    // 10 GiB of headroom at 512 MiB per minute gives 20 minutes.
    std::optional<double> minutesLeft;
    if (slope && *slope > growthFloor)
        minutesLeft = double(headroom) / *slope;

    const std::optional<double> swapIn = Recovery::recentSwapIn(samples, swapInWindow, now);
    const bool swapInHeavy = swapIn && *swapIn > heavySwapIn;

    // A reading without the machine's memory size says nothing about how
    // large swap is, so it can't make swap count as large.
    const uint64_t swapUsed = newest.swap.value_or(0);
    // On a machine with 16 GiB, swap counts as large from 8 GiB.
    const bool swapLarge = newest.physical != 0 && swapUsed >= newest.physical / 2;

    const bool pressureWarning = pressure == Pressure::warning;
    const bool pressureCritical = pressure == Pressure::critical;

    // The steps below only ever raise the level after this first choice. 1 stands for watch, 2 for
    // warning and 3 for critical.
    int level = 0;
    // Strictly below 20 minutes, and only with a pressure warning; the same estimate under normal
    // pressure does not lift the level here.
    if (minutesLeft && pressureWarning && *minutesLeft < soonMinutes) {
        level = 2;
    } else {
        level = (pressureWarning || swapLarge) ? 1 : 0;
        if (swapInHeavy
            || (swapRoom && diskLow && room < tightRoom && swapLarge
                && (pressureWarning || pressureCritical || minutesLeft)))
            level = 2;
    }

    // Near means under 6 minutes left, or under 2 GiB of room on a low disk while swap grows fast
    // enough for an estimate. It gives level 2 by itself and level 3 together with a pressure
    // warning.
    bool near = false;
    if (minutesLeft && *minutesLeft < nearMinutes)
        near = true;
    else
        near = swapRoom && room < nearRoom && diskLow && minutesLeft;
    if (near)
        level = 2;

    // Little room alone is not critical: swap must also be growing and the disk low, so that no
    // more can be added.
    const bool outOfSwapRoom = minutesLeft && swapRoom && diskLow && room < outOfRoom;
    if (pressureCritical || outOfSwapRoom || (pressureWarning && near))
        level = 3;

    const std::optional<uint64_t> spike = swapSpike(window, now);
    const bool spikeBig = spike && *spike >= bigSpike;

    MemoryForecast forecast;
    forecast.swapGrowthPerMinute = slope;
    forecast.swapRoom = swapRoom;
    forecast.minutesLeft = minutesLeft;
    forecast.diskLimitsSwap = diskLow && swapLarge;

    // These two fill in risk and text together, so that the branches below cannot set one without
    // the other.
    auto critical = [&] {
        forecast.risk = MemoryRisk::critical;
        forecast.headline = QStringLiteral("Your computer is about to run out of memory");
        forecast.detail = QStringLiteral(
            "This is when Linux starts closing apps on its own. Free memory now to avoid it.");
    };
    // The detail prefers the time estimate, then the size of the jump, and names no figure when it
    // has neither.
    auto freeze = [&] {
        forecast.risk = MemoryRisk::warning;
        forecast.headline = QStringLiteral("Your computer is heading for a freeze");
        if (minutesLeft)
            forecast.detail = estimateSentence(*minutesLeft);
        else if (spikeBig)
            forecast.detail = spikeSentence(
                *spike, QStringLiteral(" in the last minute while Linux reports memory pressure."));
        else
            forecast.detail = QStringLiteral(
                "Swap is nearly full and your computer is reading memory back from disk constantly.");
    };

    // A big jump is looked at first. Unless pressure is normal it is at least a warning, even at
    // level 0; with normal pressure it lifts levels 0 and 1 to watch, while levels 2 and 3 keep
    // their own text.
    if (spikeBig && pressure != Pressure::normal) {
        if (level == 3)
            critical();
        else
            freeze();
    } else if (spikeBig && level < 2) {
        forecast.risk = MemoryRisk::watch;
        forecast.headline = QStringLiteral("Memory use is climbing fast");
        forecast.detail = spikeSentence(
            *spike, QStringLiteral(" in the last minute. Korvane will warn you if it keeps going."));
    } else if (level == 3) {
        critical();
    } else if (level == 2) {
        freeze();
    } else if (level == 1) {
        forecast.risk = MemoryRisk::watch;
        forecast.headline = QStringLiteral("Memory is filling up");
        forecast.detail = QStringLiteral(
            "Korvane is watching swap and will warn you well before a freeze.");
    } else {
        forecast.risk = MemoryRisk::calm;
        forecast.headline = QStringLiteral("Plenty of room");
        forecast.detail = QStringLiteral("Memory is comfortable.");
    }
    return forecast;
}

// Least squares over minutes since the first point. Values 0, 100 and 200 at minutes 0, 1 and 2
// have means 1 and 100, so 200 / 2 gives 100 per minute. Too few points or too short a span give
// no slope, as noise would dominate it.
std::optional<double>
MemoryForecast::slopePerMinute(const QList<std::pair<QDateTime, double>> &points)
{
    if (points.size() < slopeMinimumPoints)
        return std::nullopt;
    const QDateTime &first = points.first().first;
    if (age(first, points.last().first) < slopeMinimumSpan)
        return std::nullopt;

    double meanX = 0;
    double meanY = 0;
    for (const auto &[date, value] : points) {
        meanX += age(first, date) / 60.0;
        meanY += value;
    }
    meanX /= double(points.size());
    meanY /= double(points.size());

    double numerator = 0;
    double denominator = 0;
    for (const auto &[date, value] : points) {
        const double dx = age(first, date) / 60.0 - meanX;
        numerator += dx * (value - meanY);
        denominator += dx * dx;
    }
    if (!(denominator > 0))
        return std::nullopt;
    return numerator / denominator;
}

// The baseline is the first reading at most 75 s old. With readings 80, 70 and 10 s ago, the one
// at 70 is compared with the last, 60 s later. If it lacks a swap figure or lies under 30 s before
// the last, the search ends: the list is oldest first, so later readings would span even less.
std::optional<uint64_t> MemoryForecast::swapSpike(const QList<Sample> &samples,
                                                  const QDateTime &now)
{
    if (samples.isEmpty() || !samples.last().swap)
        return std::nullopt;
    const Sample &last = samples.last();
    for (const Sample &sample : samples) {
        if (age(sample.date, now) > spikeWindow)
            continue;
        // The first reading of the last minute or so is the baseline.
        if (!sample.swap || age(sample.date, last.date) < spikeMinimumSpan)
            return std::nullopt;
        return *last.swap > *sample.swap ? *last.swap - *sample.swap : 0;
    }
    return std::nullopt;
}

} // namespace korvane
