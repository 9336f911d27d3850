#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace korvane {

// The Unix-domain socket operations both ends of the companion link use. Every
// descriptor is close-on-exec. Writes go out with MSG_NOSIGNAL, so a vanished
// peer is a write error rather than a SIGPIPE.
namespace CompanionSocket {

// The address holds the path and a terminating zero byte.
qsizetype maxPathBytes();

struct SocketError {
    enum class Kind {
        system,      // `call` ("socket", "bind" or "listen") failed with `code`
        pathTooLong, // the path doesn't fit the address
        folder,      // the socket's folder couldn't be made private: `reason`
    };
    Kind kind = Kind::system;
    QString call;
    int code = 0;
    QString reason;

    // For the log, not for the user.
    QString description() const;

    friend bool operator==(const SocketError &, const SocketError &) = default;
};

struct ListenResult {
    int fd = -1;
    std::optional<SocketError> error;
};

// Makes the folder of `path` owner-only (creating it when missing), replaces
// whatever is at `path` (a socket left by an earlier run), binds there with
// mode 0600 and listens. The descriptor is in blocking mode. After a failure
// no socket file is left at `path`; the folder stays.
ListenResult listen(const QString &path, int backlog);

// A connected, blocking stream socket; none on any failure.
std::optional<int> connect(const QString &path);

bool setNonBlocking(int fd);

// Writes every byte. A write that would block waits up to `timeoutSeconds` for
// room (the bound is per wait, not for the whole write); false when such a wait
// runs out, a write writes nothing, or any other error occurs. Empty data is
// written at once. Works on sockets and on pipes (the bridge's standard output).
bool writeAll(int fd, const QByteArray &data, int timeoutSeconds);

// What the kernel recorded of the connecting process (SO_PEERCRED).
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<PeerCredentials> peerCredentials(int fd);

} // namespace CompanionSocket
} // namespace korvane
