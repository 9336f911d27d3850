#pragma once

#include "core/sampling/Subprocess.h"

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
    // The command name; "Local service" when the listing named none.
    QString name;
    // The local address exactly as lsof prints it: 127.0.0.1:5173, *:3000, [::1]:8080.
    QString address;
    uint16_t port = 0;

    // "812:*:3000"
    QString id() const;
    // A loopback web address for loopback and wildcard listeners; none for a
    // listener bound to one specific interface.
    std::optional<QString> browserURL() const;

    friend bool operator==(const PortListener &, const PortListener &) = default;
};

// One run of lsof: its standard output, and whether that may not be the whole answer.
struct SocketFields {
    QString text;
    bool partial = false;

    friend bool operator==(const SocketFields &, const SocketFields &) = default;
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

// The one way the core runs lsof, and the TCP port lookup built on it.
namespace PortLookup {

using Fields = std::variant<SocketFields, PortLookupError>;
using Listeners = std::variant<QList<PortListener>, PortLookupError>;
// Runs lsof with the given arguments; socketFields() is the real one.
using Runner = std::function<QCoro::Task<Fields>(QStringList arguments)>;

// Bytes kept of each output stream of a run.
inline constexpr qint64 outputCap = 65536;
// A run still going after this long is sent SIGTERM, and SIGKILL
// Subprocess::killDelay (2) seconds later.
inline constexpr double runSeconds = 6.0;
// The caller is answered within this long, even while a run goes on.
inline constexpr double answerSeconds = 10.0;
inline constexpr qsizetype maxListeners = 128;
inline constexpr qsizetype maxNameCharacters = 256;
inline constexpr qsizetype maxAddressCharacters = 511;

inline const QString unnamedListener = QStringLiteral("Local service");

// The fixed places lsof is looked for, in order; never a search path.
const QStringList &toolLocations();
// The first of those that is an executable file.
std::optional<QString> tool(const QStringList &locations = toolLocations());
// The child's whole environment: a fixed PATH and the C locale, nothing of ours.
const QStringList &environment();

// Runs lsof off the caller's thread and answers on it, within answerSeconds:
// the output, or unavailable (no lsof, or it cannot start), timedOut or incomplete.
QCoro::Task<Fields> socketFields(QStringList arguments);
// The same with the tool and the answer limit given; what the real one calls.
QCoro::Task<Fields> socketFields(QString tool, QStringList arguments, double answerLimit);

// Blocks for the whole run (at most about runSeconds + killDelay).
Fields readFields(const QString &tool, const QStringList &arguments);
// What a finished run of lsof means: exit status 1 with no output is a
// complete "nothing found"; any other status than 0 or 1, or a time-out,
// is an error; output cut at the cap (then trimmed to its last whole line),
// anything on standard error, or status 1 with output make it partial.
Fields fields(const Subprocess::Result &run);

// The processes listening on a TCP port, in lsof's order, without duplicates,
// at most maxListeners. Port 0 runs nothing and is unavailable.
QCoro::Task<Listeners> query(uint16_t port);
QCoro::Task<Listeners> query(uint16_t port, Runner run);
// "-nP", "-a", "-iTCP:PORT", "-sTCP:LISTEN", "-Fpcn"
QStringList queryArguments(uint16_t port);

// The listeners of `port` in lsof field output (-Fpcn).
QList<PortListener> parse(const QString &text, uint16_t port);

// The port in text typed by a user: 1 to 5 ASCII digits after trimming,
// 1 to 65535.
std::optional<uint16_t> validatedPort(QStringView text);

// A field value read as a signed 32-bit decimal pid, sign allowed.
std::optional<int32_t> fieldPID(QStringView value);

} // namespace PortLookup
} // namespace korvane
