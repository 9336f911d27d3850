#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// One row of the kernel's socket tables (/proc/net/tcp, tcp6, udp, udp6).
struct KernelSocket {
    enum class Protocol { tcp, udp };

    Protocol protocol = Protocol::tcp;
    bool ipv6 = false;
    // Dotted IPv4 or IPv6 text as inet_ntop writes it; an IPv4 address seen
    // through an IPv6 socket (::ffff:a.b.c.d) is written as the IPv4 one.
    QString localHost;
    uint16_t localPort = 0;
    QString remoteHost;
    // 0 for a socket without a peer.
    uint16_t remotePort = 0;
    // The kernel's TCP state number (UDP rows use the same numbers).
    int state = 0;
    uint32_t uid = 0;
    uint64_t inode = 0;

    friend bool operator==(const KernelSocket &, const KernelSocket &) = default;
};

// A socket and the process that holds it. A socket held at several
// descriptors, or by several processes (a parent and the workers it forked),
// is one socket: the lowest pid that holds it, at its lowest descriptor.
struct HeldSocket {
    KernelSocket socket;
    int32_t pid = 0;
    // The process's command name (/proc/PID/comm), in full where the kernel
    // cut it and the process's own title goes on from there.
    QString name;
    int descriptor = -1;

    friend bool operator==(const HeldSocket &, const HeldSocket &) = default;
};

// The sockets of the machine's processes read from the kernel, as ss reads
// them: the tables under net/, matched to processes through the socket
// links of their descriptors. Blocking reads of /proc: call off the main thread.
namespace SocketTable {

inline constexpr int tcpEstablished = 1;
inline constexpr int tcpListen = 10;

// Which sockets a reading looks for. Only these are matched to processes,
// so a narrow reading stops walking descriptors as soon as it has them all.
struct Wanted {
    bool listening = false;
    bool connected = false;
    bool datagram = false;
    // Listening sockets on this local port only.
    std::optional<uint16_t> port;

    bool wants(const KernelSocket &socket) const;
};

struct Reading {
    // Wanted sockets with their holders, in table order (tcp, tcp6, udp, udp6).
    QList<HeldSocket> held;
    // Wanted sockets of the processes looked into whose holder was not found
    // (another user's, or a process that ended during the reading).
    QList<KernelSocket> unheld;
    // Tables that could be read; a machine without IPv6 has no tcp6/udp6
    // and is not missing anything.
    int tablesRead = 0;
    // A table the reading needed could not be read.
    bool partial = false;

    friend bool operator==(const Reading &, const Reading &) = default;
};

struct Options {
    // "/proc" unless a test gives a fixture tree.
    QString procRoot = QStringLiteral("/proc");
    // Whose processes are looked into; none looks into every readable one.
    // The real reading gives the user's own id, or none when run as root.
    std::optional<uint32_t> owner;
};

// The rows of one table's text; malformed rows and rows without an inode
// (sockets no process holds any more) are left out.
QList<KernelSocket> parse(const QByteArray &text, KernelSocket::Protocol protocol, bool ipv6);

// The wanted sockets and their holders.
Reading read(const Wanted &wanted, const Options &options);

// Options for this machine and this user.
Options machineOptions();

} // namespace SocketTable
} // namespace korvane
