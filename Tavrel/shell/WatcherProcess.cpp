/*
 * Finds, signals and starts copies of one program. running() filters the process table into
 * Identity values, and the other calls use those to recognise the same process again even when its
 * pid has been reused. alive() and terminate() hand the identity to the vq functions, while
 * forceTerminate() opens a handle, checks and signals by itself.
 */
#include "Tavrel/shell/WatcherProcess.h"

#include "shim/vq.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::WatcherProcess {

QList<Identity> running(const QString &program)
{
    QList<Identity> out;
    const QString canonical = QFileInfo(program).canonicalFilePath();
    // The canonical path has symbolic links resolved and is empty when the file does not exist, so
    // a missing program yields an empty list.
    if (canonical.isEmpty())
        return out;
    const QByteArray path = QFile::encodeName(canonical);
    const uint32_t uid = ::getuid();
    const int32_t own = int32_t(::getpid());
    int32_t count = 0;
    int32_t denied = 0;
    VQProcess *table = vq_processes(&count, &denied);
    if (!table)
        return out;
    for (int32_t i = 0; i < count; ++i) {
        const VQProcess &p = table[i];
        if (p.pid == own || p.uid != uid || path != QByteArray(p.path))
            continue;
        // The table is a snapshot and an entry may have ended since; the start time tells it from
        // a later process with the same pid.
        if (!vq_process_alive(p.pid, p.start_sec, p.start_usec))
            continue;
        out.append({p.pid, p.start_sec, p.start_usec, p.uid, path});
    }
    vq_free_processes(table);
    return out;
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
    // SIGKILL goes out only when the identity still matches, and through the handle rather than
    // the pid.
    const bool sent = same && ::syscall(SYS_pidfd_send_signal, int(handle), SIGKILL, nullptr, 0u) == 0;
    ::close(int(handle));
    return sent;
}

bool launch(const QString &program)
{
    if (!QFileInfo(program).isExecutable())
        return false;
    return QProcess::startDetached(program, {});
}

} // namespace korvane::WatcherProcess
