#include "core/sampling/ActivityTracker.h"

#include "core/sampling/ProcessRecord.h"

#include <QHash>
#include <QSet>

namespace korvane {

namespace {

// Same bound as the busy tracker's: beyond it the machine slept or the loop stalled.
constexpr double maximumGap = 600;
// The process itself plus at most 11 ancestors are credited.
constexpr qsizetype maximumCredited = 12;

} // namespace

void ActivityTracker::record(std::span<const ProcessRecord> processes, const QDateTime &now)
{
    // Only the few processes remembered as having worked are looked for.
    if (!m_lastWorked.isEmpty()) {
        QSet<QString> present;
        for (const ProcessRecord &process : processes)
            if (const QString id = process.id(); m_lastWorked.contains(id))
                present.insert(id);
        m_lastWorked.removeIf([&](const auto &entry) { return !present.contains(entry.key()); });
    }

    if (m_lastReading) {
        const double gap = m_lastReading->msecsTo(now) / 1000.0;
        if (gap < 0 || gap > maximumGap) {
            // Work seen before the break stays true; only the streaks end.
            m_streak.clear();
            m_lastReading.reset();
            m_since.reset();
        }
    }
    if (!m_since)
        m_since = now;

    // Made when a working process first needs its parents.
    QHash<int32_t, const ProcessRecord *> byPID;
    const auto index = [&byPID, processes] {
        byPID.reserve(qsizetype(processes.size()));
        for (const ProcessRecord &process : processes) {
            // The first record of a repeated pid wins.
            if (!byPID.contains(process.pid))
                byPID.insert(process.pid, &process);
        }
    };

    // Credit each process's CPU to itself and its ancestors, so a parent whose
    // children work counts as working.
    QHash<QString, double> sums;
    for (const ProcessRecord &process : processes) {
        if (!process.cpu || *process.cpu <= 0)
            continue;
        const double cpu = *process.cpu;
        QSet<int32_t> visited{process.pid};
        sums[process.id()] += cpu;
        if (byPID.isEmpty())
            index();
        const ProcessRecord *current = &process;
        // pid 0 and 1 are never credited; a looping parent chain stops at the repeat.
        while (current->ppid >= 2) {
            const auto parent = byPID.constFind(current->ppid);
            if (parent == byPID.constEnd() || visited.contains(current->ppid)
                || visited.size() + 1 > maximumCredited)
                break;
            visited.insert(current->ppid);
            current = *parent;
            sums[current->id()] += cpu;
        }
    }

    QMap<QString, QDateTime> next;
    for (auto entry = sums.constBegin(); entry != sums.constEnd(); ++entry) {
        if (entry.value() < threshold)
            continue;
        const QString &key = entry.key();
        // A streak that starts now is dated from the previous reading.
        const QDateTime start = m_streak.value(key, m_lastReading.value_or(now));
        next.insert(key, start);
        if (start.msecsTo(now) / 1000.0 >= sustain)
            m_lastWorked.insert(key, now);
    }
    m_streak = std::move(next);
    m_lastReading = now;
}

} // namespace korvane
