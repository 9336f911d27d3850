#include "app/shell/WatcherProcess.h"

#include "core/alerts/InstanceGuard.h"
#include "core/sampling/ProcessRecord.h"
#include "platform/SessionLock.h"
#include "shim/vq.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::WatcherProcess {

QByteArray resolvedPath(const QString &program)
{
    const QString canonical = QFileInfo(program).canonicalFilePath();
    return canonical.isEmpty() ? QByteArray() : QFile::encodeName(canonical);
}

namespace {

// In a session, the watcher is the copy holding the session's watcher lock,
// whatever path it runs from; a watcher of another session (another seat, a
// remote desktop, a test run) is not this session's. Absent: no session to
// tell apart, and the copies of the program are looked for instead.
std::optional<std::optional<SessionLock::Holder>> sessionKeeper()
{
    if (!SessionLock::runtimeFolder())
        return std::nullopt;
    return InstanceGuard::keeper(InstanceGuard::watcher);
}

// The keeper as a process to re-identify before any signal: this user's,
// never this process, with the executable it runs now.
QList<Identity> keeperIdentity(const SessionLock::Holder &keeper)
{
    const QString proc = QStringLiteral("/proc/") + QString::number(keeper.pid);
    struct stat info {};
    if (keeper.pid == int32_t(::getpid()) || ::stat(QFile::encodeName(proc).constData(), &info) != 0
        || info.st_uid != ::getuid())
        return {};
    const QByteArray path = QFile::encodeName(QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget());
    if (path.isEmpty())
        return {};
    return {Identity{keeper.pid, keeper.startSec, keeper.startUsec, uint32_t(info.st_uid), path}};
}

} // namespace

QList<Identity> running(const QString &program)
{
    if (const auto keeper = sessionKeeper())
        return *keeper ? keeperIdentity(**keeper) : QList<Identity>();
    QList<Identity> out;
    const QByteArray path = resolvedPath(program);
    if (path.isEmpty())
        return out;
    const uint32_t uid = ::getuid();
    const int32_t own = int32_t(::getpid());
    // Rarely more than one; a second walk only when there are more.
    QList<VQCopy> copies(4);
    int32_t count = vq_program_copies(path.constData(), copies.data(), int32_t(copies.size()));
    if (count > copies.size()) {
        copies.resize(count + 4);
        count = std::min(vq_program_copies(path.constData(), copies.data(), int32_t(copies.size())),
                         int32_t(copies.size()));
    }
    for (int32_t i = 0; i < count; ++i) {
        const VQCopy &p = copies[i];
        if (p.pid == own || p.uid != uid)
            continue;
        out.append({p.pid, p.start_sec, p.start_usec, p.uid, path});
    }
    return out;
}

QList<Identity> runningIn(const QByteArray &path, const QList<ProcessRecord> &processes)
{
    if (const auto keeper = sessionKeeper()) {
        if (!*keeper)
            return {};
        // Answered from the table when it holds the keeper (no further reads).
        for (const ProcessRecord &p : processes)
            if (p.pid == (*keeper)->pid && p.startSec == (*keeper)->startSec && p.startUsec == (*keeper)->startUsec)
                return p.uid == ::getuid() && p.pid != int32_t(::getpid())
                    ? QList<Identity>{{p.pid, p.startSec, p.startUsec, p.uid, QFile::encodeName(p.path)}}
                    : QList<Identity>();
        return keeperIdentity(**keeper);
    }
    QList<Identity> out;
    if (path.isEmpty())
        return out;
    const QString wanted = QFile::decodeName(path);
    const uint32_t uid = ::getuid();
    const int32_t own = int32_t(::getpid());
    for (const ProcessRecord &p : processes) {
        if (p.pid == own || p.uid != uid || p.path != wanted)
            continue;
        out.append({p.pid, p.startSec, p.startUsec, p.uid, path});
    }
    return out;
}

std::optional<Identity> started(int64_t pid, const QString &program)
{
    uint64_t sec = 0;
    uint64_t usec = 0;
    const QByteArray path = resolvedPath(program);
    if (pid <= 0 || pid > INT32_MAX || path.isEmpty() || vq_process_start(int32_t(pid), &sec, &usec) != 0)
        return std::nullopt;
    return Identity{int32_t(pid), sec, usec, uint32_t(::getuid()), path};
}

bool alive(const Identity &process)
{
    return vq_process_alive(process.pid, process.startSec, process.startUsec) != 0;
}

bool terminate(const Identity &process)
{
    return vq_terminate(process.pid, process.startSec, process.startUsec, process.uid, process.path.constData())
        == 0;
}

bool forceTerminate(const Identity &process)
{
    // The handle first, then the identity check: a process that ends in
    // between leaves a handle that can no longer signal anyone.
    const long handle = ::syscall(SYS_pidfd_open, pid_t(process.pid), 0u);
    if (handle < 0)
        return false;
    const bool same = validate_target_ex(process.pid, process.startSec, process.startUsec, process.uid,
                                         process.path.constData(), 1, nullptr)
        == 0;
    const bool sent = same && ::syscall(SYS_pidfd_send_signal, int(handle), SIGKILL, nullptr, 0u) == 0;
    ::close(int(handle));
    return sent;
}

bool launch(const QString &program, int64_t *pid)
{
    if (!QFileInfo(program).isExecutable())
        return false;
    qint64 started = 0;
    const bool ok = QProcess::startDetached(program, {}, QString(), &started);
    if (pid)
        *pid = started;
    return ok;
}

} // namespace korvane::WatcherProcess
