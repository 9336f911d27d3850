#pragma once

#include "core/companion/PortLookup.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace korvane {

// The three kinds of socket a snapshot lists.
enum class SocketKind { listening, connected, datagram };

inline constexpr std::array<SocketKind, 3> allSocketKinds{SocketKind::listening, SocketKind::connected,
                                                          SocketKind::datagram};

// The kind's title: "Listening services", "Established connections", "UDP sockets".
QString rawValue(SocketKind kind);

// One socket a process holds: one row per socket, however many descriptors
// or processes hold it.
struct ObservedSocket {
    int32_t pid = 0;
    // "Unidentified service" when the process gave no command name.
    QString name;
    // The holder's (lowest) file descriptor, never empty.
    QString descriptor;
    // Local address and port as socket listings write them (*:3000, [::1]:8080).
    QString local;
    // The peer's address and port; none for a socket without one.
    std::optional<QString> remote;
    SocketKind kind = SocketKind::listening;

    // Pid, descriptor, kind title, local and remote address (empty when none), joined by colons.
    QString id() const;
    // The local port, when the text after the last colon of `local` is one.
    std::optional<uint16_t> port() const;
    // The port of any address text, by the same rule.
    static std::optional<uint16_t> port(QStringView address);
    // Who can reach the socket: "This computer only", "All network interfaces" or
    // "A specific network interface".
    QString scope() const;
    // A loopback web address for a listening socket that the machine itself can reach.
    std::optional<QString> browserURL() const;

    friend bool operator==(const ObservedSocket &, const ObservedSocket &) = default;
};

// One reading of the TCP listeners, established TCP connections and UDP
// sockets that the user's processes hold.
struct NetworkSnapshot {
    // When the capture finished.
    QDateTime checked;
    // Listening, then connected, then datagram sockets, each by pid and descriptor.
    QList<ObservedSocket> sockets;
    // Some table could not be read or a kind was cut, so sockets may be missing.
    bool partial = false;

    // Sockets kept of one kind.
    static constexpr qsizetype maxSocketsPerRun = 512;
    static constexpr qsizetype maxNameCharacters = 256;

    static inline const QString unnamedSocket = QStringLiteral("Unidentified service");

    // One reading of the kernel's tables; unavailable when none could be read.
    static QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>> capture();
    static QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>> capture(PortLookup::Runner run,
                                                                                const Clock &clock);
    // What a capture asks the reading for: every kind.
    static SocketTable::Wanted wanted();
    // The snapshot of one reading, checked at `checked`.
    static NetworkSnapshot fromReading(const SocketTable::Reading &reading, const QDateTime &checked);

    friend bool operator==(const NetworkSnapshot &, const NetworkSnapshot &) = default;
};

} // namespace korvane
