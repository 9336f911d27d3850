#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace korvane {

// The watcher program's running copies. A copy is this user's process whose
// executable is the watcher beside this program; names never count. Every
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

QList<Identity> running(const QString &program);
bool alive(const Identity &process);
// SIGTERM, the polite request.
bool terminate(const Identity &process);
// SIGKILL, for a copy that ignored the request.
bool forceTerminate(const Identity &process);
// Starts the program on its own, detached from this one.
bool launch(const QString &program);

} // namespace WatcherProcess

} // namespace korvane
