/*
 * Builds socket readings in memory, so lookup code can be tested without opening real sockets. The
 * listener, connection and datagram helpers fill in protocol and state and pass through
 * heldSocket; their results go into a table reading through reading(), and answered() wraps a
 * finished lookup as a coroutine task.
 */
#pragma once

// Socket readings written by tests: what the kernel's tables and the
// processes' descriptors would have given.

#include "core/companion/PortLookup.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>

namespace korvane::test {

inline HeldSocket heldSocket(KernelSocket::Protocol protocol, int state, int32_t pid, const QString &name,
                             int descriptor, const QString &host, uint16_t port, const QString &remoteHost = {},
                             uint16_t remotePort = 0)
{
    const bool ipv6 = host.contains(QLatin1Char(':'));
    const QString noPeer = ipv6 ? QStringLiteral("::") : QStringLiteral("0.0.0.0");
    // Without a remote port the remote host is ignored and the family's wildcard stands in. The
    // last value keeps sockets distinct while descriptors stay below 1000: pid 42 with descriptor
    // 3 gives 42003.
    KernelSocket socket{protocol, ipv6, host, port, remotePort ? remoteHost : noPeer, remotePort, state, 1000,
                        uint64_t(pid) * 1000 + uint64_t(descriptor)};
    return HeldSocket{socket, pid, name, descriptor};
}

// A TCP listener on HOST:PORT; "0.0.0.0" and "::" are the wildcards.
inline HeldSocket listener(int32_t pid, const QString &name, int descriptor, const QString &host, uint16_t port)
{
    return heldSocket(KernelSocket::Protocol::tcp, SocketTable::tcpListen, pid, name, descriptor, host, port);
}

inline HeldSocket connection(int32_t pid, const QString &name, int descriptor, const QString &host, uint16_t port,
                             const QString &remoteHost, uint16_t remotePort)
{
    return heldSocket(KernelSocket::Protocol::tcp, SocketTable::tcpEstablished, pid, name, descriptor, host, port,
                      remoteHost, remotePort);
}

inline HeldSocket datagram(int32_t pid, const QString &name, int descriptor, const QString &host, uint16_t port)
{
    return heldSocket(KernelSocket::Protocol::udp, 7, pid, name, descriptor, host, port);
}

inline SocketTable::Reading reading(QList<HeldSocket> held, bool partial = false)
{
    SocketTable::Reading result;
    result.held = std::move(held);
    result.tablesRead = 4;
    result.partial = partial;
    return result;
}

// The answer is taken by value so that it lives in the coroutine's own frame, not in a caller's
// temporary.
inline QCoro::Task<PortLookup::Reading> answered(PortLookup::Reading answer)
{
    co_return answer;
}

} // namespace korvane::test
