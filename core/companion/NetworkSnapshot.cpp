/*
 * Turns one reading of the kernel's socket tables into a sorted, size-limited list for display.
 * capture awaits a runner, which supplies the reading, and passes the result to fromReading, which
 * filters, groups and labels the rows. The address methods of ObservedSocket then work on the
 * stored text alone, so scope and browserURL depend on the form in which fromReading wrote it. No
 * state is shared between captures.
 */
#include "core/companion/NetworkSnapshot.h"

#include "platform/TextCut.h"

#include <QStringView>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// These texts are both shown and compared: browserURL decides by matching what scope returned
// against them.
const QString thisMachine = QStringLiteral("This computer only");
const QString everyInterface = QStringLiteral("All network interfaces");
const QString oneInterface = QStringLiteral("A specific network interface");

// Everything before the last colon; empty when there is none.
QStringView hostPart(QStringView address)
{
    // The last colon is used because IPv6 addresses contain colons themselves: "[::1]:8080" gives
    // "[::1]".
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? QStringView() : address.left(colon);
}

} // namespace

// The title is also part of ObservedSocket::id, so changing a text here changes the ids.
QString rawValue(SocketKind kind)
{
    switch (kind) {
    case SocketKind::listening:
        return QStringLiteral("Listening services");
    case SocketKind::connected:
        return QStringLiteral("Established connections");
    case SocketKind::datagram:
        return QStringLiteral("UDP sockets");
    }
    return {};
}

QString ObservedSocket::id() const
{
    // The remote part is kept even when empty: pid 42 with descriptor 7 listening on *:3000 gives
    // "42:7:Listening services:*:3000:".
    return QStringList{QString::number(pid), descriptor, rawValue(kind), local, remote.value_or(QString())}
        .join(QLatin1Char(':'));
}

std::optional<uint16_t> ObservedSocket::port(QStringView address)
{
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    return PortLookup::validatedPort(address.mid(colon + 1));
}

std::optional<uint16_t> ObservedSocket::port() const
{
    return port(local);
}

QString ObservedSocket::scope() const
{
    const QStringView host = hostPart(local);
    // The whole 127 range counts as loopback, so it is matched by prefix, while IPv6 has the
    // single address ::1.
    if (host == QLatin1String("[::1]") || host.startsWith(QLatin1String("127.")))
        return thisMachine;
    // Wildcards, IPv4 or IPv6, are written "*".
    if (host == QLatin1String("*") || host == QLatin1String("0.0.0.0") || host == QLatin1String("[::]"))
        return everyInterface;
    // Also the answer for an address without a colon, whose host part is empty.
    return oneInterface;
}

std::optional<QString> ObservedSocket::browserURL() const
{
    const std::optional<uint16_t> number = port();
    if (kind != SocketKind::listening || !number)
        return std::nullopt;
    const QString reach = scope();
    if (reach == thisMachine)
        return QStringLiteral("http://") + local;
    if (reach == everyInterface)
        return QStringLiteral("http://127.0.0.1:") + QString::number(*number);
    return std::nullopt;
}

SocketTable::Wanted NetworkSnapshot::wanted()
{
    SocketTable::Wanted all;
    all.listening = true;
    all.connected = true;
    all.datagram = true;
    return all;
}

namespace {

// The kind a table row is shown under; none for the TCP states not listed
// (a connection opening or closing).
std::optional<SocketKind> kindOf(const KernelSocket &socket)
{
    // The protocol is tested first, so the state of a UDP row plays no part.
    if (socket.protocol == KernelSocket::Protocol::udp)
        return SocketKind::datagram;
    if (socket.state == SocketTable::tcpListen)
        return SocketKind::listening;
    if (socket.state == SocketTable::tcpEstablished)
        return SocketKind::connected;
    return std::nullopt;
}

} // namespace

NetworkSnapshot NetworkSnapshot::fromReading(const SocketTable::Reading &reading, const QDateTime &checked)
{
    NetworkSnapshot snapshot;
    snapshot.checked = checked;
    snapshot.partial = reading.partial;
    QList<HeldSocket> held = reading.held;
    // Sorting happens while descriptors are still numbers, so 9 comes before 10; as text they
    // would swap. Rows equal in both keep the order of the reading.
    std::stable_sort(held.begin(), held.end(), [](const HeldSocket &a, const HeldSocket &b) {
        return std::pair(a.pid, a.descriptor) < std::pair(b.pid, b.descriptor);
    });
    // One pass per kind puts the result in the order of allSocketKinds and gives each kind its own
    // limit.
    for (const SocketKind kind : allSocketKinds) {
        qsizetype count = 0;
        for (const HeldSocket &h : held) {
            const KernelSocket &row = h.socket;
            if (kindOf(row) != kind || h.pid <= 0 || h.descriptor < 0)
                continue;
            // An unbound socket (port 0) has no address to show, and a
            // connection is only listed with its peer.
            if (row.localPort == 0 || (kind == SocketKind::connected && row.remotePort == 0))
                continue;
            // Only rows that passed the filters are counted. The 513th is not stored; it marks the
            // snapshot as partial and ends this kind, and the next kind still gets its full 512.
            if (++count > maxSocketsPerRun) {
                snapshot.partial = true;
                break;
            }
            ObservedSocket socket{h.pid,
                                  h.name.isEmpty() ? unnamedSocket : TextCut::leadingCharacters(h.name, maxNameCharacters),
                                  QString::number(h.descriptor),
                                  PortLookup::addressText(row.localHost, row.localPort),
                                  std::nullopt,
                                  kind};
            // Not limited to connected sockets: a UDP socket with a peer shows it too.
            if (row.remotePort != 0)
                socket.remote = PortLookup::addressText(row.remoteHost, row.remotePort);
            snapshot.sockets.append(socket);
        }
    }
    return snapshot;
}

// The clock is held by reference across the suspension, so it has to outlive the returned task.
// The runner is taken by value and lives in the coroutine itself.
QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>> NetworkSnapshot::capture(PortLookup::Runner run,
                                                                                      const Clock &clock)
{
    const PortLookup::Reading answer = co_await run(wanted());
    const auto *reading = std::get_if<SocketTable::Reading>(&answer);
    if (!reading)
        co_return PortLookupError::unavailable;
    // The clock is read after the await, so the time is that of the finished reading, not of the
    // request.
    co_return fromReading(*reading, clock.now());
}

QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>> NetworkSnapshot::capture()
{
    // Bound before the co_await: GCC 12 destroys a function object built
    // inside a co_await expression twice.
    PortLookup::Runner run = [](SocketTable::Wanted all) { return PortLookup::readSockets(all); };
    co_return co_await capture(std::move(run), SystemClock::shared());
}

} // namespace korvane
