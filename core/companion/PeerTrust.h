#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace korvane {

// A file as the kernel knows it: a replaced file at the same path is another key.
struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;

    friend bool operator==(const FileKey &, const FileKey &) = default;
};

// Who is at the other end of a connected socket.
struct PeerIdentity {
    // From the socket's credentials.
    uint32_t uid = 0;
    int32_t pid = 0;
    // The peer's executable as the kernel resolves it; none when unreadable.
    std::optional<QString> path;
    // The file the peer is actually running, even if its path was replaced since.
    std::optional<FileKey> executable;

    friend bool operator==(const PeerIdentity &, const PeerIdentity &) = default;
};

// The bridge executable a peer must be running: links resolved, and the file
// it is now.
struct ExpectedBridge {
    QString path;
    FileKey key;

    friend bool operator==(const ExpectedBridge &, const ExpectedBridge &) = default;
};

// Whether a process that connected to the companion socket may stay: it runs as
// our user and runs the bridge installed beside the application. Builds carry no
// signing team here, so the installed file itself is the proof.
namespace PeerTrust {

inline constexpr const char *bridgeFileName = "KorvaneBridge";

// None when the socket gives no credentials.
std::optional<PeerIdentity> identity(int fd);

// The file at `path` with links resolved; none when there is no such file.
std::optional<ExpectedBridge> locate(const QString &path);

// The decision: same uid, and the peer's executable has the expected path and
// is the expected file (a bridge replaced after it started is not trusted).
bool allows(const std::optional<PeerIdentity> &identity, uint32_t hostUID,
            const std::optional<ExpectedBridge> &expected);

// The folder of the running program's executable, joined with "KorvaneBridge".
QString installedBridgePath();

// The check of connections against the bridge at `expectedPath`, located anew
// for every connection; safe to call from any thread.
std::function<bool(int fd)> bridgeCheck(const QString &expectedPath);

// The check against the bridge installed beside this program.
bool installedBridge(int fd);

} // namespace PeerTrust
} // namespace korvane
