/*
 * Decides which of several running copies of one program stays, and whether this process must give
 * way to another. Candidates come from a snapshot of the native process table, filtered by user,
 * executable path and liveness, and a fixed ranking picks one of them. Each copy works this out
 * for itself without talking to the others, so the ranking has to give the same winner in every
 * process. No state is kept between calls. A separate pure function decides when a helper should
 * be started.
 */
#include "TavrelCore/alerts/InstanceGuard.h"

#include "shim/vq.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace korvane::InstanceGuard {

namespace {

QDateTime dateOf(uint64_t sec, uint64_t usec)
{
    // Microseconds are cut down to whole milliseconds: 5 s and 1999 us become 5001 ms. Two starts
    // within the same millisecond therefore compare as equal and fall to the pid tie-break.
    return QDateTime::fromMSecsSinceEpoch(qint64(sec) * 1000 + qint64(usec / 1000), Qt::UTC);
}

// An absent date counts as the distant future.
bool earlier(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    // Two absent dates are not earlier than each other either way, which keeps this a strict order
    // and lets keeper go on to the pid.
    if (!a)
        return false;
    if (!b)
        return true;
    return *a < *b;
}

// What the checks need of one table entry, copied out: the entry's texts
// live only as long as the native table.
struct Entry {
    int32_t pid;
    int32_t ppid;
    uint32_t uid;
    uint64_t start_sec;
    uint64_t start_usec;
    QByteArray path;
};

struct Table {
    QList<Entry> records;

    Table()
    {
        int32_t count = 0;
        int32_t denied = 0;
        VQProcess *table = vq_processes(&count, &denied);
        if (!table)
            return;
        records.reserve(count);
        for (int32_t i = 0; i < count; ++i) {
            const VQProcess &p = table[i];
            // QByteArray makes a deep copy of the path here, so the record stays usable after the
            // native table is freed below.
            records.append({p.pid, p.ppid, p.uid, p.start_sec, p.start_usec, QByteArray(p.path)});
        }
        vq_free_processes(table);
    }
};

QString ownExecutable()
{
    // When the link can't be read this is empty, and otherInstances then finds nothing, so the
    // process does not yield.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

} // namespace

// Ranks by launchd management first, then the earlier start, then the lower pid. A managed copy
// started at 10:05 beats an unmanaged one from 10:00; of two unmanaged copies started together,
// pid 300 beats pid 412.
std::optional<Instance> keeper(const QList<Instance> &instances)
{
    if (instances.isEmpty())
        return std::nullopt;
    Instance best = instances.first();
    for (qsizetype i = 1; i < instances.size(); ++i) {
        const Instance &candidate = instances[i];
        if (candidate.launchdManaged != best.launchdManaged) {
            if (candidate.launchdManaged)
                best = candidate;
        } else if (earlier(candidate.launched, best.launched)) {
            best = candidate;
        } else if (candidate.launched == best.launched && candidate.pid < best.pid) {
            best = candidate;
        }
    }
    return best;
}

bool shouldYield(const Instance &me, const QList<Instance> &others)
{
    if (others.isEmpty())
        return false;
    QList<Instance> all{me};
    all.append(others);
    // The keeper is chosen from the full list with this process in it, so both sides rank the same
    // set and do not both yield.
    return keeper(all) != me;
}

std::optional<QDateTime> startTime(int32_t pid)
{
    uint64_t sec = 0;
    uint64_t usec = 0;
    if (pid <= 0 || vq_process_start(pid, &sec, &usec) != 0)
        return std::nullopt;
    return dateOf(sec, usec);
}

QList<Instance> otherInstances(const QString &executable, int32_t ownPID)
{
    QList<Instance> out;
    if (executable.isEmpty())
        return out;
    // The table holds resolved paths.
    const QString canonical = QFileInfo(executable).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, for instance one removed while
    // running; the path as given is compared then.
    const QByteArray path = QFile::encodeName(canonical.isEmpty() ? executable : canonical);
    const uint32_t uid = ::getuid();
    const Table table;
    for (const Entry &p : table.records) {
        // Copies run by another user are ignored: each user keeps an instance of their own.
        if (p.pid == ownPID || p.uid != uid || path != p.path)
            continue;
        // Exited copies that linger unreaped are not running.
        if (!vq_process_alive(p.pid, p.start_sec, p.start_usec))
            continue;
        out.append({p.pid, dateOf(p.start_sec, p.start_usec), p.ppid == 1});
    }
    return out;
}

std::optional<Instance> keeperToYieldTo(const QString &executable, int32_t ownPID)
{
    const QString program = executable.isEmpty() ? ownExecutable() : executable;
    const QList<Instance> others = otherInstances(program, ownPID);
    if (others.isEmpty())
        return std::nullopt;

    // Our own parent as the native layer reports it, so a child of the user's
    // service manager reads as started by it.
    bool managed = false;
    {
        // The inner scope frees this second table copy before the ranking starts. If our own pid
        // is not listed, we count as unmanaged.
        const Table table;
        for (const Entry &p : table.records) {
            if (p.pid == ownPID) {
                managed = p.ppid == 1;
                break;
            }
        }
    }
    const Instance me{ownPID, startTime(ownPID), managed};
    if (!shouldYield(me, others))
        return std::nullopt;
    QList<Instance> all{me};
    all.append(others);
    const std::optional<Instance> best = keeper(all);
    // The caller gets an entry of others, never this process itself.
    for (const Instance &other : others) {
        if (best && other.pid == best->pid)
            return other;
    }
    return std::nullopt;
}

// The order of the checks is the rule: a pending start blocks everything, and replacing an
// outdated helper schedules a start even while the old one still runs. Only then does a running
// helper mean there is nothing to do.
HelperStart helperStart(bool running, bool justRegistered, bool replacingOutdated,
                        bool startPending)
{
    using K = HelperStart::Kind;
    if (startPending)
        return {K::none};
    if (replacingOutdated)
        return {K::afterDelay, 2};
    if (running)
        return {K::none};
    if (justRegistered)
        return {K::afterDelay, 3};
    return {K::now};
}

} // namespace korvane::InstanceGuard
