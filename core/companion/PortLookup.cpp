#include "core/companion/PortLookup.h"

#include "platform/TextCut.h"

#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include <sys/wait.h>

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
    // lsof on Linux prints every wildcard listener, IPv4 or IPv6, as "*:PORT";
    // an IPv6 one accepts IPv4 loopback too unless it was bound IPv6-only.
    const QString number = QString::number(port);
    if (address.startsWith(QLatin1String("[::]:")) || address.startsWith(QLatin1String("[::1]:")))
        return QStringLiteral("http://[::1]:") + number;
    if (address.startsWith(QLatin1String("*:")) || address.startsWith(QLatin1String("0.0.0.0:"))
        || address.startsWith(QLatin1String("127.0.0.1:")))
        return QStringLiteral("http://127.0.0.1:") + number;
    return std::nullopt;
}

namespace PortLookup {

const QStringList &toolLocations()
{
    static const QStringList locations{QStringLiteral("/usr/bin/lsof"), QStringLiteral("/usr/sbin/lsof"),
                                       QStringLiteral("/bin/lsof")};
    return locations;
}

std::optional<QString> tool(const QStringList &locations)
{
    for (const QString &location : locations) {
        const QFileInfo info(location);
        if (info.isFile() && info.isExecutable())
            return location;
    }
    return std::nullopt;
}

const QStringList &environment()
{
    static const QStringList variables{QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin"),
                                       QStringLiteral("LC_ALL=C")};
    return variables;
}

Fields fields(const Subprocess::Result &run)
{
    if (run.timedOut)
        return PortLookupError::timedOut;
    if (!run.status)
        return PortLookupError::unavailable;
    const int status = *run.status;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1))
        return PortLookupError::incomplete;

    SocketFields result{run.output, false};
    if (run.truncated) {
        // Keep whole lines only: a cut record could name the wrong address.
        const qsizetype lastLineFeed = result.text.lastIndexOf(QLatin1Char('\n'));
        result.text.truncate(lastLineFeed + 1);
        result.partial = true;
    } else if (!run.errors.isEmpty()) {
        result.partial = true;
    } else {
        // Status 1 without output is lsof's "nothing matched", a whole answer.
        result.partial = WEXITSTATUS(status) == 1 && !result.text.isEmpty();
    }
    return result;
}

Fields readFields(const QString &tool, const QStringList &arguments)
{
    Subprocess::Options options;
    options.environment = environment();
    options.keepHead = true;
    options.captureErrors = true;
    return fields(Subprocess::run(tool, arguments, outputCap, runSeconds, options));
}

QCoro::Task<Fields> socketFields(QString tool, QStringList arguments, double answerLimit)
{
    const auto once = std::make_shared<ResumeOnce<Fields>>();
    const QFuture<Fields> answer = once->future();
    try {
        // A run that outlives the answer goes on until its own time-out ends
        // it; its result is then dropped.
        std::thread([once, tool, arguments] { once->resume(readFields(tool, arguments)); }).detach();
    } catch (const std::system_error &) {
        co_return PortLookupError::unavailable;
    }
    const double milliseconds = std::isnan(answerLimit) ? 0.0 : std::clamp(answerLimit * 1000.0, 0.0, 1e9);
    QTimer::singleShot(int(std::ceil(milliseconds)), Qt::PreciseTimer,
                       [once] { once->resume(PortLookupError::timedOut); });
    co_return co_await answer;
}

QCoro::Task<Fields> socketFields(QStringList arguments)
{
    const std::optional<QString> path = tool();
    if (!path)
        co_return PortLookupError::unavailable;
    co_return co_await socketFields(*path, std::move(arguments), answerSeconds);
}

QStringList queryArguments(uint16_t port)
{
    return {QStringLiteral("-nP"), QStringLiteral("-a"), QStringLiteral("-iTCP:") + QString::number(port),
            QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-Fpcn")};
}

QCoro::Task<Listeners> query(uint16_t port, Runner run)
{
    if (port == 0)
        co_return PortLookupError::unavailable;
    const Fields answer = co_await run(queryArguments(port));
    if (const auto *error = std::get_if<PortLookupError>(&answer))
        co_return *error;
    const SocketFields &output = std::get<SocketFields>(answer);
    // A cut or warned-about listing cannot prove a port is free.
    if (output.partial)
        co_return PortLookupError::incomplete;
    QList<PortListener> listeners = parse(output.text, port);
    if (!output.text.isEmpty() && listeners.isEmpty())
        co_return PortLookupError::incomplete;
    co_return listeners;
}

QCoro::Task<Listeners> query(uint16_t port)
{
    // Bound before the co_await: GCC 12 destroys a function object built
    // inside a co_await expression twice.
    Runner run = [](QStringList arguments) { return socketFields(std::move(arguments)); };
    co_return co_await query(port, std::move(run));
}

QList<PortListener> parse(const QString &text, uint16_t port)
{
    const QString portSuffix = QLatin1Char(':') + QString::number(port);
    std::optional<int32_t> pid;
    QString name = unnamedListener;
    QList<PortListener> listeners;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringView value = line.mid(1);
        switch (line.front().unicode()) {
        case 'p':
            pid = fieldPID(value);
            name = unnamedListener;
            break;
        case 'c':
            name = TextCut::leadingCharacters(value.toString(), maxNameCharacters);
            break;
        case 'n': {
            if (!pid || *pid <= 0 || !value.endsWith(portSuffix))
                break;
            const QString address = value.toString();
            if (TextCut::leadingCharacters(address, maxAddressCharacters).size() != address.size())
                break;
            const PortListener listener{*pid, name, address, port};
            // Rows are keyed by id: the same pid and address under a second
            // command name is the same listener.
            const bool known = std::any_of(listeners.cbegin(), listeners.cend(), [&](const PortListener &l) {
                return l.id() == listener.id();
            });
            if (listeners.size() < maxListeners && !known)
                listeners.append(listener);
            break;
        }
        default:
            break;
        }
    }
    return listeners;
}

std::optional<uint16_t> validatedPort(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (const QChar ch : trimmed) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint32_t(ch.unicode() - '0');
    }
    if (value == 0 || value > std::numeric_limits<uint16_t>::max())
        return std::nullopt;
    return uint16_t(value);
}

std::optional<int32_t> fieldPID(QStringView value)
{
    bool negative = false;
    if (value.startsWith(QLatin1Char('+')) || value.startsWith(QLatin1Char('-'))) {
        negative = value.front() == QLatin1Char('-');
        value = value.mid(1);
    }
    if (value.isEmpty())
        return std::nullopt;
    int64_t magnitude = 0;
    for (const QChar ch : value) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        magnitude = magnitude * 10 + (ch.unicode() - '0');
        if (magnitude > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return std::nullopt;
    }
    const int64_t number = negative ? -magnitude : magnitude;
    if (number > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(number);
}

} // namespace PortLookup
} // namespace korvane
