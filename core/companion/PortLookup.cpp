/*
 * Finds the processes listening on a TCP port and describes each with its pid, name and address.
 * readSockets() runs the table reading on a detached thread and races it against a timer; the
 * first to answer through a shared ResumeOnce fixes the result. query() turns away readings that
 * cannot be relied on, then listeners() filters, orders and de-duplicates the sockets. The reader
 * is passed in as a Runner, so the lookup works with any source of readings.
 */
#include "core/companion/PortLookup.h"

#include "platform/TextCut.h"

#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>


namespace korvane {

QString errorDescription(PortLookupError error)
{
    switch (error) {
    case PortLookupError::unavailable:
        return QStringLiteral("The local service check could not run. Try again.");
    case PortLookupError::timedOut:
        return QStringLiteral("The local service check took too long. No changes were made.");
    case PortLookupError::incomplete:
        return QStringLiteral(
            "Some service details could not be read. An empty result would not prove this port is unused.");
    }
    return {};
}

QString PortListener::id() const
{
    return QString::number(pid) + QLatin1Char(':') + address;
}

std::optional<QString> PortListener::browserURL() const
{
    // Every wildcard listener, IPv4 or IPv6, is written "*:PORT"; an IPv6 one
    // accepts IPv4 loopback too unless it was bound IPv6-only.
    const QString number = QString::number(port);
    if (address.startsWith(QLatin1String("[::]:")) || address.startsWith(QLatin1String("[::1]:")))
        return QStringLiteral("http://[::1]:") + number;
    if (address.startsWith(QLatin1String("*:")) || address.startsWith(QLatin1String("0.0.0.0:"))
        || address.startsWith(QLatin1String("127.0.0.1:")))
        return QStringLiteral("http://127.0.0.1:") + number;
    return std::nullopt;
}

namespace PortLookup {

QString addressText(const QString &host, uint16_t port)
{
    QString text;
    // Wildcards are tested first because "::" contains a colon and would otherwise come out as
    // "[::]:3000" instead of "*:3000".
    if (host == QLatin1String("0.0.0.0") || host == QLatin1String("::"))
        text = QStringLiteral("*");
    else if (host.contains(QLatin1Char(':')))
        text = QLatin1Char('[') + host + QLatin1Char(']');
    else
        text = host;
    return text + QLatin1Char(':') + QString::number(port);
}

QCoro::Task<Reading> readSockets(SocketTable::Wanted wanted, SocketTable::Options options, double answerLimit)
{
    // Shared ownership is needed because the thread and the timer may both outlive this coroutine;
    // whichever lets go last frees it.
    const auto once = std::make_shared<ResumeOnce<Reading>>();
    const QFuture<Reading> answer = once->future();
    try {
        // A reading that outlives the answer goes on until it ends; its
        // result is then dropped.
        std::thread([once, wanted, options] {
            SocketTable::Reading reading = SocketTable::read(wanted, options);
            // Not one table was read, so there is nothing to judge. A reading with some tables
            // goes through, and query() checks its partial flag.
            if (reading.tablesRead == 0)
                once->resume(PortLookupError::unavailable);
            else
                once->resume(std::move(reading));
        }).detach();
    } catch (const std::system_error &) {
        // std::thread throws this when the system cannot start another thread.
        co_return PortLookupError::unavailable;
    }
    // NaN is handled apart because clamp() would pass it through, and converting it to int is
    // undefined. Negative limits become 0, and the upper bound of 1e9 still fits an int; 10 s
    // gives 10000 ms.
    const double milliseconds = std::isnan(answerLimit) ? 0.0 : std::clamp(answerLimit * 1000.0, 0.0, 1e9);
    // The timer fires in the calling thread's event loop, so that thread must run one. If the
    // reading has already answered, this resume() does nothing.
    QTimer::singleShot(int(std::ceil(milliseconds)), Qt::PreciseTimer,
                       [once] { once->resume(PortLookupError::timedOut); });
    co_return co_await answer;
}

QCoro::Task<Reading> readSockets(SocketTable::Wanted wanted)
{
    co_return co_await readSockets(wanted, SocketTable::machineOptions(), answerSeconds);
}

QCoro::Task<Listeners> query(uint16_t port, Runner run)
{
    if (port == 0)
        co_return PortLookupError::unavailable;
    SocketTable::Wanted wanted;
    wanted.listening = true;
    wanted.port = port;
    // The runner is a by-value parameter, so it stays alive in the coroutine frame while its task
    // is awaited.
    const Reading answer = co_await run(wanted);
    if (const auto *error = std::get_if<PortLookupError>(&answer))
        co_return *error;
    const SocketTable::Reading &reading = std::get<SocketTable::Reading>(answer);
    // A table that could not be read cannot prove a port is free.
    if (reading.partial)
        co_return PortLookupError::incomplete;
    QList<PortListener> found = listeners(reading, port);
    // Something listens there, but in a process that could not be looked
    // into (another user's): "nothing found" would be wrong.
    if (found.isEmpty() && !reading.unheld.isEmpty())
        co_return PortLookupError::incomplete;
    co_return found;
}

QCoro::Task<Listeners> query(uint16_t port)
{
    // Bound before the co_await: GCC 12 destroys a function object built
    // inside a co_await expression twice.
    Runner run = [](SocketTable::Wanted wanted) { return readSockets(wanted); };
    co_return co_await query(port, std::move(run));
}

QList<PortListener> listeners(const SocketTable::Reading &reading, uint16_t port)
{
    QList<HeldSocket> held;
    // The filter does not rely on the reading holding just what was asked for, since any reading
    // can be passed in.
    for (const HeldSocket &socket : reading.held)
        if (socket.socket.protocol == KernelSocket::Protocol::tcp && socket.socket.state == SocketTable::tcpListen
            && socket.socket.localPort == port && socket.pid > 0)
            held.append(socket);
    // Sorting before the loop decides what survives: the cap keeps the lowest pids, and among
    // sockets with the same id the lowest descriptor supplies the row.
    std::stable_sort(held.begin(), held.end(), [](const HeldSocket &a, const HeldSocket &b) {
        return std::pair(a.pid, a.descriptor) < std::pair(b.pid, b.descriptor);
    });
    QList<PortListener> found;
    for (const HeldSocket &socket : held) {
        // The cap counts rows kept, so duplicates do not use it up.
        if (found.size() >= maxListeners)
            break;
        const QString address = addressText(socket.socket.localHost, port);
        // An overlong address is skipped rather than shortened, because the cut would take off the
        // port at its end. A name, below, can be cut without harm to the id.
        if (TextCut::leadingCharacters(address, maxAddressCharacters).size() != address.size())
            continue;
        const QString name = socket.name.isEmpty() ? unnamedListener
                                                   : TextCut::leadingCharacters(socket.name, maxNameCharacters);
        const PortListener listener{socket.pid, name, address, port};
        // Rows are keyed by id: one process listening on the IPv4 and the
        // IPv6 wildcard of a port is one listener.
        const bool known = std::any_of(found.cbegin(), found.cend(),
                                       [&](const PortListener &l) { return l.id() == listener.id(); });
        if (!known)
            found.append(listener);
    }
    return found;
}

std::optional<uint16_t> validatedPort(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    // Five characters also bound the sum below at 99999, so it cannot overflow. Leading zeros
    // count: "00080" is port 80, "000080" is refused.
    if (trimmed.isEmpty() || trimmed.size() > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (const QChar ch : trimmed) {
        // The explicit range leaves out digits of other scripts, which QChar::isDigit() would
        // accept, and signs such as "+".
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint32_t(ch.unicode() - '0');
    }
    // Five digits can still exceed a port: "65535" passes, "65536" does not.
    if (value == 0 || value > std::numeric_limits<uint16_t>::max())
        return std::nullopt;
    return uint16_t(value);
}

} // namespace PortLookup
} // namespace korvane
