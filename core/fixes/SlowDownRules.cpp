/*
 * Decides which busy processes can be offered for slowing down and words their processor use.
 * BusyWatch counts consecutive busy readings per process; observe() has to see each new table
 * before candidates() is asked about it, as candidates() relies on those counts. Changing a
 * process's band and reading its priority are passed on to BackgroundBand.
 */
#include "core/fixes/SlowDownRules.h"

#include "core/sampling/Display.h"
#include "platform/BackgroundBand.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace korvane {

void BusyWatch::observe(const QList<ProcessRecord> &table)
{
    // Starting from an empty map is what resets a streak: a process that is idle, gone or without
    // a reading is not carried over.
    QHash<QString, int> next;
    for (const ProcessRecord &process : table) {
        // Written as a negated comparison so that NaN is skipped as well.
        if (!process.cpu || !(*process.cpu >= SlowDown::busyShare))
            continue;
        const QString id = process.id();
        next.insert(id, std::min(streak.value(id, 0) + 1, SlowDown::sustainedReadings));
    }
    streak = std::move(next);
}

bool BusyWatch::sustained(const QString &id) const
{
    return streak.value(id, 0) > 2;
}

namespace SlowDown {

bool eligible(const ProcessRecord &process, uint32_t uid, int32_t ownPID, const QString &ownBundle)
{
    if (!process.canControl(uid, ownPID))
        return false;
    if (ownBundle.isEmpty())
        return true;
    // A trailing slash keeps a sibling folder that merely shares the prefix eligible.
    const QString folder = ownBundle.endsWith(QLatin1Char('/')) ? ownBundle : ownBundle + QLatin1Char('/');
    return !process.path.startsWith(folder);
}

QList<ProcessRecord> candidates(const QList<ProcessRecord> &table, const BusyWatch &watch,
                                const QSet<QString> &slowed, uint32_t uid, int32_t ownPID,
                                const QString &ownBundle)
{
    QList<ProcessRecord> busy;
    for (const ProcessRecord &process : table) {
        if (!process.cpu || !(*process.cpu >= busyShare))
            continue;
        const QString id = process.id();
        if (watch.streak.value(id, 0) < sustainedReadings || slowed.contains(id))
            continue;
        if (eligible(process, uid, ownPID, ownBundle))
            busy.append(process);
    }
    // Each entry has a cpu value that is not NaN, so dereferencing and ordering are well defined.
    // Equal shares keep table order, and sorting before the cut keeps the busiest.
    std::stable_sort(busy.begin(), busy.end(),
                     [](const ProcessRecord &a, const ProcessRecord &b) { return *a.cpu > *b.cpu; });
    if (busy.size() > listed)
        busy.resize(listed);
    return busy;
}

QString usage(std::optional<double> cpu)
{
    if (!cpu || !std::isfinite(*cpu) || *cpu < 0)
        return Display::absent;
    // From 99.5 on, rounding would print "100% of a core", so cores are used: 99.5 gives "1 core",
    // 250 gives 2.5 cores.
    if (*cpu < 99.5)
        return QString::number(std::round(*cpu), 'f', 0) + QStringLiteral("% of a core");
    const double cores = std::round(*cpu / 10.0) / 10.0;
    if (cores == 1.0)
        return QStringLiteral("1 core");
    return QLocale().toString(cores, 'f', 1) + QStringLiteral(" cores");
}

int32_t set(const SlowedProcess::Identity &identity, bool slowed)
{
    return BackgroundBand::set(identity.pid, identity.startSec, identity.startUsec, identity.startTicks, identity.uid,
                               identity.path, slowed ? 1u : 0u);
}

std::optional<int32_t> priority(int32_t pid)
{
    return BackgroundBand::priority(pid);
}

bool took(std::optional<int32_t> priority)
{
    return priority && *priority < 5;
}

} // namespace SlowDown
} // namespace korvane
