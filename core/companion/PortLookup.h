#pragma once

#include "platform/SocketTable.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace korvane {

// Why a socket reading gave no answer to rely on.
enum class PortLookupError { unavailable, timedOut, incomplete };

// The user-facing text of the error.
QString errorDescription(PortLookupError error);

// One process listening on a looked-up TCP port.
struct PortListener {
    int32_t pid = 0;
    // The command name; "Local service" when the process gave none.
    QString name;
    // The local address as socket listings write it: 127.0.0.1:5173, *:3000, [::1]:8080.
    QString address;
    uint16_t port = 0;

    // "812:*:3000"
    QString id() const;
    // A loopback web address for loopback and wildcard listeners; none for a
    // listener bound to one specific interface.
    std::optional<QString> browserURL() const;

    friend bool operator==(const PortListener &, const PortListener &) = default;
};

// Answers a waiting caller exactly once, however many parties race to answer.
// The caller waits on future(); the first resume() fulfils it, later ones do nothing.
template<typename T>
class ResumeOnce {
public:
    ResumeOnce() : m_continuation(std::make_unique<QPromise<T>>())
    {
        m_future = m_continuation->future();
        m_continuation->start();
    }

    QFuture<T> future() const { return m_future; }

    // True when this call answered the caller.
    bool resume(T value)
    {
        std::unique_ptr<QPromise<T>> taken;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            taken = std::move(m_continuation);
        }
        if (!taken)
            return false;
        taken->addResult(std::move(value));
        taken->finish();
        return true;
    }

private:
    std::mutex m_lock;
    std::unique_ptr<QPromise<T>> m_continuation;
    QFuture<T> m_future;
};

// The one way the core reads which processes hold sockets, and the TCP port
// lookup built on it.
namespace PortLookup {

using Reading = std::variant<SocketTable::Reading, PortLookupError>;
using Listeners = std::variant<QList<PortListener>, PortLookupError>;
// Reads the sockets asked for; readSockets() is the real one.
using Runner = std::function<QCoro::Task<Reading>(SocketTable::Wanted wanted)>;

// The caller is answered within this long, even while a reading goes on
// (a process stuck in the kernel can hold up a read of its /proc files).
inline constexpr double answerSeconds = 10.0;
inline constexpr qsizetype maxListeners = 128;
inline constexpr qsizetype maxNameCharacters = 256;
inline constexpr qsizetype maxAddressCharacters = 511;

inline const QString unnamedListener = QStringLiteral("Local service");

// Reads the machine's socket tables off the caller's thread and answers on
// it within answerSeconds: the reading, unavailable (no table could be read,
// or no thread could start) or timedOut.
QCoro::Task<Reading> readSockets(SocketTable::Wanted wanted);
// The same with the reading's options and the answer limit given.
QCoro::Task<Reading> readSockets(SocketTable::Wanted wanted, SocketTable::Options options, double answerLimit);

// The processes listening on a TCP port, one per socket, at most
// maxListeners. Port 0 reads nothing and is unavailable; a port that
// something listens on whose process could not be looked into is
// incomplete rather than free.
QCoro::Task<Listeners> query(uint16_t port);
QCoro::Task<Listeners> query(uint16_t port, Runner run);

// The listeners of `port` in a reading, lowest pid first, without duplicates.
QList<PortListener> listeners(const SocketTable::Reading &reading, uint16_t port);

// An address as socket listings write it: "*" for a wildcard (IPv4 or IPv6),
// brackets around IPv6, then a colon and the port.
QString addressText(const QString &host, uint16_t port);

// The port in text typed by a user: 1 to 5 ASCII digits after trimming,
// 1 to 65535.
std::optional<uint16_t> validatedPort(QStringView text);

} // namespace PortLookup
} // namespace korvane
