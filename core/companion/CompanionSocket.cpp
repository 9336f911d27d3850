/*
 * Opens, connects and writes to Unix-domain stream sockets, handing failures back as return
 * values. Both listen and connect first turn the path into a kernel address, so an over-long path
 * fails before a descriptor exists. No state is kept between calls: a returned descriptor belongs
 * to the caller, who has to close it, and one whose later setup step fails is closed here.
 */
#include "core/companion/CompanionSocket.h"

#include "platform/AtomicFile.h"
#include "platform/PathText.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane::CompanionSocket {

namespace {

std::optional<sockaddr_un> address(const QByteArray &path)
{
    // The limit counts encoded bytes, not characters. Zero-filling the structure supplies the
    // terminating zero, since at most maxPathBytes() bytes are copied over it.
    if (path.size() > maxPathBytes())
        return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

SocketError systemError(const char *call, int code)
{
    return SocketError{SocketError::Kind::system, QString::fromLatin1(call), code, {}};
}

} // namespace

qsizetype maxPathBytes()
{
    // On Linux sun_path has 108 bytes, which leaves 107 for the path.
    return qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
}

QString SocketError::description() const
{
    switch (kind) {
    case Kind::system:
        return QStringLiteral("%1 failed: %2").arg(call, QString::fromLocal8Bit(std::strerror(code)));
    case Kind::pathTooLong:
        return QStringLiteral("the socket path is too long");
    case Kind::folder:
        return reason;
    }
    return {};
}

ListenResult listen(const QString &path, int backlog)
{
    const QByteArray native = QFile::encodeName(path);
    const auto socketAddress = address(native);
    if (!socketAddress)
        return {-1, SocketError{SocketError::Kind::pathTooLong, {}, 0, {}}};

    // The path is known to fit by now, so one refused for its length has neither created a folder
    // nor removed a file.
    const QString folderError = AtomicFile::ensurePrivateFolder(PathText::deletingLastPathComponent(path));
    if (!folderError.isEmpty())
        return {-1, SocketError{SocketError::Kind::folder, {}, 0, folderError}};

    // A socket left behind by an earlier run would make bind fail.
    ::unlink(native.constData());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {-1, systemError("socket", errno)};
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&*socketAddress), sizeof(sockaddr_un)) != 0) {
        // Saved first because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return {-1, systemError("bind", code)};
    }
    // The folder is already owner-only; the file's own mode says so too.
    ::chmod(native.constData(), 0600);
    if (::listen(fd, backlog) != 0) {
        // Here bind has already created the socket file, so it has to go along with the
        // descriptor.
        const int code = errno;
        ::close(fd);
        ::unlink(native.constData());
        return {-1, systemError("listen", code)};
    }
    return {fd, std::nullopt};
}

std::optional<int> connect(const QString &path)
{
    const auto socketAddress = address(QFile::encodeName(path));
    if (!socketAddress)
        return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&*socketAddress), sizeof(sockaddr_un));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

bool setNonBlocking(int fd)
{
    // Reading the flags first keeps those already set, which F_SETFL would otherwise clear.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool writeAll(int fd, const QByteArray &data, int timeoutSeconds)
{
    const char *bytes = data.constData();
    qsizetype remaining = data.size();
    // send() with MSG_NOSIGNAL on sockets; plain write() on a pipe, whose
    // writer must ignore SIGPIPE itself (the bridge does).
    bool isSocket = true;
    while (remaining > 0) {
        const ssize_t written = isSocket ? ::send(fd, bytes, size_t(remaining), MSG_NOSIGNAL)
                                         : ::write(fd, bytes, size_t(remaining));
        // A short write is normal: if 10 bytes are due and 6 are taken, the pointer moves on by 6
        // and the loop sends the other 4.
        if (written > 0) {
            bytes += written;
            remaining -= written;
            continue;
        }
        if (written == 0)
            return false;
        if (errno == EINTR)
            continue;
        // The failed send took no bytes, so the same data goes out again through write. The flag
        // lets this switch happen only once per call.
        if (errno == ENOTSOCK && isSocket) {
            isSocket = false;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd waiting{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, timeoutSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        // Zero means the wait ran out. A hang-up or error on the descriptor also counts as ready,
        // and the next write attempt then reports it.
        if (ready <= 0)
            return false;
    }
    return true;
}

std::optional<PeerCredentials> peerCredentials(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

} // namespace korvane::CompanionSocket
