/*
 * Follows how long processes stay busy across readings and words the warning about stuck windows.
 * record() carries each start date from the old map into a new one, unless isBreak() finds the gap
 * too long and the series starts over. adopt() can then move those starts earlier, so it has an
 * effect only after record() has found the processes busy. issue() is separate: it works from
 * findings alone, not from the tracked dates.
 */
#include "core/sampling/BusyTracker.h"

#include "core/diagnosis/FixModel.h"
#include "core/editor/EditorDetector.h"
#include "core/sampling/ListFormat.h"
#include "core/sampling/ProcessRecord.h"
#include "platform/DateCoding.h"

#include <QStringList>

#include <algorithm>

namespace korvane {

namespace {

// Ascending and without repeats.
QStringList sortedDistinct(QStringList names)
{
    // std::unique drops only adjacent repeats, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace

bool BusyTracker::isBreak(double gap, std::optional<double> previous)
{
    if (gap < 0 || gap > maximumGap)
        return true;
    // The first gap of a series has no cadence to compare with, so only the fixed limit applies to
    // it.
    if (!previous)
        return false;
    // Relative to the usual cadence, so slow scanning still counts as continuous.
    return gap > std::max(60.0, 3 * *previous);
}

void BusyTracker::record(std::span<const ProcessRecord> processes, const QDateTime &now)
{
    if (!m_lastReading) {
        m_lastGap.reset();
    } else {
        const double gap = DateCoding::secondsBetween(*m_lastReading, now);
        if (isBreak(gap, m_lastGap)) {
            // Clearing the last reading as well makes new stretches start at `now`; otherwise they
            // would be dated from before the gap.
            m_since.clear();
            m_lastReading.reset();
            m_lastGap.reset();
        } else {
            m_lastGap = gap;
        }
    }

    // A new stretch is dated from the previous reading: the process was
    // already busy during the interval this reading measures.
    const QDateTime newStart = m_lastReading.value_or(now);
    // Built afresh, so a process that is absent from this reading or has dropped below `stay`
    // loses its stretch. Readings of 85, 60, 45 and 70 percent start it, keep it, end it and leave
    // it ended, since 70 is below `enter`.
    QMap<QString, QDateTime> next;
    for (const ProcessRecord &process : processes) {
        const QString key = process.id();
        const auto old = m_since.constFind(key);
        const bool wasBusy = old != m_since.constEnd();
        if (!process.cpu) {
            // No figure neither starts nor ends a stretch.
            if (wasBusy)
                next.insert(key, *old);
        } else if (wasBusy && *process.cpu >= stay) {
            next.insert(key, *old);
        } else if (*process.cpu >= enter) {
            next.insert(key, newStart);
        }
    }
    m_since = std::move(next);
    m_lastReading = now;
}

void BusyTracker::reset()
{
    *this = BusyTracker();
}

void BusyTracker::adopt(const QMap<QString, QDateTime> &dates, const std::optional<QDateTime> &notBefore)
{
    for (auto entry = dates.constBegin(); entry != dates.constEnd(); ++entry) {
        const auto own = m_since.find(entry.key());
        if (own == m_since.end())
            continue;
        // The date must be strictly earlier than the tracker's own, while one exactly at
        // `notBefore` is still accepted.
        if (entry.value() < *own && (!notBefore || entry.value() >= *notBefore))
            *own = entry.value();
    }
}

std::optional<StabilityIssue> BusyTracker::issue(std::span<const Finding> findings)
{
    const Finding *best = nullptr;
    int count = 0;
    QStringList names;
    QStringList agents;
    for (const Finding &finding : findings) {
        if (finding.detectorID != EditorDetector::busyWindowID)
            continue;
        ++count;
        // The strict comparison keeps the first of equally severe findings.
        if (!best || best->severity < finding.severity)
            best = &finding;
        names << finding.appName;
        agents << finding.agentsWorking;
    }
    if (!best)
        return std::nullopt;
    // Only the names are merged; `count` still counts findings, so two windows of one app read as
    // 2 with the name given once.
    names = sortedDistinct(names);
    agents = sortedDistinct(agents);

    QString wait;
    if (!agents.isEmpty()) {
        wait = (agents.size() == 1 ? agents.first() : QStringLiteral("An AI agent"))
            + QStringLiteral(" is working in ") + (count == 1 ? QStringLiteral("it") : QStringLiteral("one of them"))
            + QStringLiteral(", so let it finish first. Then ");
    }
    const QString headline = count == 1
        ? QStringLiteral("A ") + best->appName + QStringLiteral(" window is stuck")
        : QString::number(count) + QLatin1Char(' ') + ListFormat::join(names) + QStringLiteral(" windows are stuck");
    const QString detail = (count == 1 ? QStringLiteral("It has") : QStringLiteral("Each has"))
        + QStringLiteral(" kept a CPU core busy for minutes without a break, and every other app slows down.");
    // A non-empty `wait` ends in "Then ", so the verb after it is lower case.
    const QString advice = wait + (wait.isEmpty() ? QStringLiteral("Open") : QStringLiteral("open"))
        + QStringLiteral(" Korvane to restart just that window's extensions. Nothing is closed, and you'll see what to do if it comes back.");

    return StabilityIssue(StabilityKind::stuckWindow, best->severity == Severity::important, headline,
                          detail, advice);
}

SettingsValue BusyTracker::toSettings(const QMap<QString, QDateTime> &dates)
{
    SettingsValue::Map map;
    for (auto entry = dates.constBegin(); entry != dates.constEnd(); ++entry)
        map.insert(entry.key(), SettingsValue::date(entry.value()));
    return SettingsValue::map(map);
}

std::optional<QMap<QString, QDateTime>> BusyTracker::fromSettings(const SettingsValue &value)
{
    const auto map = value.toMap();
    if (!map)
        return std::nullopt;
    QMap<QString, QDateTime> dates;
    for (auto entry = map->constBegin(); entry != map->constEnd(); ++entry) {
        const auto date = entry.value().toDate();
        // One entry that isn't a date rejects the whole map, so no partial result is returned.
        if (!date)
            return std::nullopt;
        dates.insert(entry.key(), *date);
    }
    return dates;
}

} // namespace korvane
