#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <cstdint>

namespace korvane {

struct ProcessRecord;

// The watcher program's running copies. In a desktop session that is the
// copy keeping the session's watcher job, whatever its path; without one
// (no runtime folder), this user's processes whose executable is the watcher
// beside this program. Names never count. Every
// signal re-identifies the process (pid, start time, uid, executable) after
// taking a pidfd, so a reused pid is never hit.
namespace WatcherProcess {

struct Identity {
    int32_t pid = 0;
    uint64_t startSec = 0;
    uint64_t startUsec = 0;
    uint32_t uid = 0;
    QByteArray path;

    bool operator==(const Identity &) const = default;
};

// Finds the copies by reading only each process's executable link.
QList<Identity> running(const QString &program);
// The program's path as process tables hold it (links resolved); empty
// when there is no such file.
QByteArray resolvedPath(const QString &program);
// The same as running, answered from a process table already read (a
// sampling pass's), for the program at `resolved` (see resolvedPath).
QList<Identity> runningIn(const QByteArray &resolved, const QList<ProcessRecord> &processes);
// The identity of a process this program just started, while it runs.
std::optional<Identity> started(int64_t pid, const QString &program);
bool alive(const Identity &process);
// SIGTERM, the polite request.
bool terminate(const Identity &process);
// SIGKILL, for a copy that ignored the request.
bool forceTerminate(const Identity &process);
// Starts the program on its own, detached from this one; its pid in `pid`.
bool launch(const QString &program, int64_t *pid = nullptr);

} // namespace WatcherProcess

} // namespace korvane
