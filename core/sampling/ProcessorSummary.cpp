/*
 * Words a processor reading for the user: a full sentence, a compact line, and labels for groups,
 * cores and graphics. The functions keep no state and give absent values their own wording, or
 * leave them out in graphicsDetail. Units differ by source: core loads are fractions, users' loads
 * are percent of one core, and graphics utilization is already a percent.
 */
#include "core/sampling/ProcessorSummary.h"

#include "core/sampling/Display.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::ProcessorSummary {

namespace {

// Whole percent, halves away from zero.
QString wholePercent(double value)
{
    return QString::number(std::llround(value));
}

QString plural(int count, const QString &noun)
{
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

const QString separator = QStringLiteral(" \u00b7 ");

} // namespace

QString sentence(std::optional<int> busy, int total, const std::vector<User> &users,
                 std::optional<double> coresWorth)
{
    if (!busy || total < 1)
        return QStringLiteral("Processor load isn't available yet");
    // With no busy core the sentence ends here, so users are not named however high their figures.
    if (*busy == 0) {
        if (total == 1)
            return QStringLiteral("The processor core is not busy");
        return QStringLiteral("None of the %1 processor cores are busy").arg(total);
    }

    QString text;
    if (*busy == total) {
        text = total == 1 ? QStringLiteral("The processor core is busy")
                          : QStringLiteral("All %1 processor cores are busy").arg(total);
    } else {
        text = QStringLiteral("%1 of %2 processor cores %3 busy")
                   .arg(*busy)
                   .arg(total)
                   .arg(*busy == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    }

    // The load is whichever is larger: what the named users account for, or what
    // the cores measured (users we were not told about still load the cores).
    double userSum = 0.0;
    // Negative and NaN figures count as nothing, since the comparison is false for both.
    for (const User &user : users)
        userSum += user.second > 0.0 ? user.second : 0.0;
    // Two cores' worth of load is 200 on the users' scale; without a core measure the users' sum
    // stands alone.
    const double load = std::max(userSum, coresWorth ? *coresWorth * 100.0 : 0.0);

    // Users below a quarter of a core, or without a name, are not mentioned, though they still
    // count in userSum.
    std::vector<User> heavy;
    for (const User &user : users) {
        if (user.second >= 25.0 && !user.first.isEmpty())
            heavy.push_back(user);
    }
    // A stable sort keeps equal users in the caller's order, which also settles who makes the top
    // two.
    std::stable_sort(heavy.begin(), heavy.end(),
                     [](const User &a, const User &b) { return a.second > b.second; });

    if (!heavy.empty() && load > 0.0) {
        const size_t take = std::min<size_t>(heavy.size(), 2);
        double share = 0.0;
        QStringList names;
        for (size_t i = 0; i < take; ++i) {
            share += heavy[i].second;
            names << heavy[i].first;
        }
        // Users at 150 and 60 make a share of 210. Against a load of 450 that is under half, 225,
        // so the text says "including"; against 400 it is over half and says "mostly". Exactly
        // half also gives "mostly".
        text += QStringLiteral(", ") + (share < load / 2.0 ? QStringLiteral("including") : QStringLiteral("mostly"))
                + QLatin1Char(' ') + names.join(QStringLiteral(" and "));
    }
    return text;
}

QString compact(const std::optional<ProcessorReading> &reading, bool graphicsEnabled)
{
    QString text;
    if (!reading || !reading->busyCount)
        text = QStringLiteral("Cores not available yet");
    else
        text = QStringLiteral("%1 of %2 cores busy").arg(*reading->busyCount).arg(reading->coreCount());

    if (graphicsEnabled) {
        text += separator;
        if (!reading || !reading->gpu || !reading->gpu->utilization)
            text += QStringLiteral("Graphics not available");
        else
            text += QStringLiteral("Graphics ") + wholePercent(*reading->gpu->utilization) + QLatin1Char('%');
    }
    return text;
}

QString graphics(const std::optional<GPUReading> &gpu)
{
    if (!gpu || !gpu->utilization)
        return QStringLiteral("Graphics chip load isn't available");
    return QStringLiteral("Graphics chip ") + wholePercent(*gpu->utilization) + QStringLiteral("% busy");
}

QString groupLabel(const CoreGroup &group)
{
    const int count = int(group.cores.size());
    const QString noun = group.name.isEmpty() ? QStringLiteral("core") : group.name + QStringLiteral(" core");
    return plural(count, noun);
}

QString coreLabel(const CoreLoad &load, int position, const CoreGroup &group)
{
    QString text = group.name.isEmpty() ? QStringLiteral("Core") : group.name + QStringLiteral(" core");
    text += QLatin1Char(' ') + QString::number(position);
    // Core load is a fraction, so 0.456 is scaled to 45.6 and shown as 46%.
    if (!load.busy)
        text += QStringLiteral(", no reading");
    else
        text += QStringLiteral(", ") + wholePercent(*load.busy * 100.0) + QStringLiteral("% busy");
    return text;
}

QString graphicsDetail(const std::optional<GPUReading> &gpu)
{
    if (!gpu)
        return QString();
    // Parts are gathered first and joined at the end, so a missing one leaves no stray separator.
    QStringList parts;
    if (gpu->model)
        parts << *gpu->model;
    if (gpu->coreCount)
        parts << plural(*gpu->coreCount, QStringLiteral("graphics core"));
    if (gpu->memoryInUse) {
        // GPUReading::from yields nothing above this limit, but the field is unsigned and could be
        // filled in otherwise, so larger values are capped.
        constexpr uint64_t largest = uint64_t(std::numeric_limits<int64_t>::max());
        parts << Display::bytes(std::min(*gpu->memoryInUse, largest)) + QStringLiteral(" of memory in use");
    }
    return parts.join(separator);
}

} // namespace korvane::ProcessorSummary
