#include "core/alerts/InstanceGuard.h"

#include "shim/vq.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

namespace korvane::InstanceGuard {

namespace {

QDateTime dateOf(uint64_t sec, uint64_t usec)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(sec) * 1000 + qint64(usec / 1000), Qt::UTC);
}

// An absent date counts as the distant future.
bool earlier(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (!a)
        return false;
    if (!b)
        return true;
    return *a < *b;
}

// Every running copy of `executable` of this user, this program's own
// included, in one walk that reads only the executable links (and the rest
// of the few that match).
QList<VQCopy> copiesOf(const QString &executable)
{
    // The table holds resolved paths.
    const QString canonical = QFileInfo(executable).canonicalFilePath();
    const QByteArray path = QFile::encodeName(canonical.isEmpty() ? executable : canonical);
    QList<VQCopy> copies(8);
    int32_t count = vq_program_copies(path.constData(), copies.data(), int32_t(copies.size()));
    if (count > copies.size()) {
        copies.resize(count + 8);
        count = std::min(vq_program_copies(path.constData(), copies.data(), int32_t(copies.size())),
                         int32_t(copies.size()));
    }
    copies.resize(std::max(count, 0));
    const uint32_t uid = ::getuid();
    copies.removeIf([uid](const VQCopy &copy) { return copy.uid != uid; });
    return copies;
}

Instance instanceOf(const VQCopy &copy)
{
    return {copy.pid, dateOf(copy.start_sec, copy.start_usec), copy.ppid == 1};
}

QString ownExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

} // namespace

std::optional<Instance> keeper(const QList<Instance> &instances)
{
    if (instances.isEmpty())
        return std::nullopt;
    Instance best = instances.first();
    for (qsizetype i = 1; i < instances.size(); ++i) {
        const Instance &candidate = instances[i];
        if (candidate.serviceManaged != best.serviceManaged) {
            if (candidate.serviceManaged)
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
    for (const VQCopy &copy : copiesOf(executable))
        if (copy.pid != ownPID)
            out.append(instanceOf(copy));
    return out;
}

std::optional<Instance> keeperToYieldTo(const QString &executable, int32_t ownPID)
{
    const QString program = executable.isEmpty() ? ownExecutable() : executable;
    if (program.isEmpty())
        return std::nullopt;
    // One walk gives the others and this copy's own parent as the native
    // layer reports it, so a child of the user's service manager reads as
    // started by it.
    QList<Instance> others;
    std::optional<Instance> me;
    for (const VQCopy &copy : copiesOf(program)) {
        if (copy.pid == ownPID)
            me = instanceOf(copy);
        else
            others.append(instanceOf(copy));
    }
    if (others.isEmpty())
        return std::nullopt;
    if (!me)
        me = Instance{ownPID, startTime(ownPID), false};
    if (!shouldYield(*me, others))
        return std::nullopt;
    QList<Instance> all{*me};
    all.append(others);
    const std::optional<Instance> best = keeper(all);
    for (const Instance &other : others) {
        if (best && other.pid == best->pid)
            return other;
    }
    return std::nullopt;
}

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
