/*
 * Decides whether the process behind a connected socket runs as the given user and from the
 * expected executable. identity() goes from the socket to the peer's pid and through /proc to the
 * path and file key of what it runs; locate() obtains the same pair for a file on disk; allows()
 * compares them. bridgeCheck() packs these steps into a callable, and details that could not be
 * read lead to refusal.
 */
#include "core/companion/PeerTrust.h"

#include "core/companion/CompanionSocket.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::PeerTrust {

namespace {

std::optional<QString> linkTarget(int directory, const char *name)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t size = ::readlinkat(directory, name, target.data(), size_t(target.size()));
    // readlinkat() adds no terminator and cuts long targets silently, so a completely filled
    // buffer counts as failure: 4095 bytes is the longest target accepted.
    if (size <= 0 || size >= target.size())
        return std::nullopt;
    target.truncate(size);
    return QFile::decodeName(target);
}

} // namespace

std::optional<PeerIdentity> identity(int fd)
{
    const auto credentials = CompanionSocket::peerCredentials(fd);
    if (!credentials || credentials->pid <= 0)
        return std::nullopt;
    PeerIdentity peer;
    peer.uid = credentials->uid;
    peer.pid = credentials->pid;
    // Both answers come through one handle on the process's folder, so they
    // describe one and the same process.
    const QByteArray folder = "/proc/" + QByteArray::number(credentials->pid);
    const int directory = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The peer keeps its uid and pid but has no path or key, which allows() refuses.
    if (directory < 0)
        return peer;
    peer.path = linkTarget(directory, "exe");
    struct stat running {};
    // Flags of 0 follow the link, so the key belongs to the executable and not to the /proc entry.
    if (::fstatat(directory, "exe", &running, 0) == 0)
        peer.executable = FileKey{uint64_t(running.st_dev), uint64_t(running.st_ino)};
    ::close(directory);
    return peer;
}

std::optional<ExpectedBridge> locate(const QString &path)
{
    // The kernel reports a resolved path for the peer, so an unresolved link here would not
    // compare equal.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    struct stat file {};
    if (::stat(QFile::encodeName(resolved).constData(), &file) != 0 || !S_ISREG(file.st_mode))
        return std::nullopt;
    return ExpectedBridge{resolved, FileKey{uint64_t(file.st_dev), uint64_t(file.st_ino)}};
}

bool allows(const std::optional<PeerIdentity> &identity, uint32_t hostUID,
            const std::optional<ExpectedBridge> &expected)
{
    if (!identity || identity->uid != hostUID || !expected)
        return false;
    if (!identity->path || !identity->executable)
        return false;
    // Both must match: a replaced file has the same path but another key, a hard link elsewhere
    // the same key but another path.
    return *identity->path == expected->path && *identity->executable == expected->key;
}

QString installedBridgePath()
{
    // The three programs are installed side by side.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(self).path() + QLatin1Char('/') + QLatin1String(bridgeFileName);
}

std::function<bool(int fd)> bridgeCheck(const QString &expectedPath)
{
    // The path is captured by value, so the callable may outlive the argument.
    return [expectedPath](int fd) {
        return allows(identity(fd), uint32_t(::getuid()), locate(expectedPath));
    };
}

bool installedBridge(int fd)
{
    return bridgeCheck(installedBridgePath())(fd);
}

} // namespace korvane::PeerTrust
