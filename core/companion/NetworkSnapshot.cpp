#include "core/companion/NetworkSnapshot.h"

#include "platform/TextCut.h"

#include <QSet>
#include <QStringView>

namespace korvane {

namespace {

const QString thisMachine = QStringLiteral("This computer only");
const QString everyInterface = QStringLiteral("All network interfaces");
const QString oneInterface = QStringLiteral("A specific network interface");

// Everything before the last colon; empty when there is none.
QStringView hostPart(QStringView address)
{
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? QStringView() : address.left(colon);
}

} // namespace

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
    if (host == QLatin1String("[::1]") || host.startsWith(QLatin1String("127.")))
        return thisMachine;
    // lsof on Linux prints IPv6 wildcards as "*" too.
    if (host == QLatin1String("*") || host == QLatin1String("0.0.0.0") || host == QLatin1String("[::]"))
        return everyInterface;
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

QStringList NetworkSnapshot::arguments(SocketKind kind)
{
    switch (kind) {
    case SocketKind::listening:
        return {QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN"),
                QStringLiteral("-Fpcfn")};
    case SocketKind::connected:
        return {QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:ESTABLISHED"),
                QStringLiteral("-Fpcfn")};
    case SocketKind::datagram:
        return {QStringLiteral("-nP"), QStringLiteral("-iUDP"), QStringLiteral("-Fpcfn")};
    }
    return {};
}

QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>> NetworkSnapshot::capture(PortLookup::Runner run,
                                                                                      const Clock &clock)
{
    NetworkSnapshot snapshot;
    int succeeded = 0;
    // One listing at a time: each is bounded by the runner's own answer limit.
    for (const SocketKind kind : allSocketKinds) {
        const PortLookup::Fields answer = co_await run(arguments(kind));
        const auto *output = std::get_if<SocketFields>(&answer);
        if (!output) {
            snapshot.partial = true;
            continue;
        }
        const QList<ObservedSocket> found = parse(output->text, kind);
        snapshot.sockets.append(found.mid(0, maxSocketsPerRun));
        ++succeeded;
        snapshot.partial = snapshot.partial || output->partial || found.size() > maxSocketsPerRun
            || (!output->text.isEmpty() && found.isEmpty());
    }
    if (succeeded == 0)
        co_return PortLookupError::unavailable;
    snapshot.checked = clock.now();
    co_return snapshot;
}

QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>> NetworkSnapshot::capture()
{
    // Bound before the co_await: GCC 12 destroys a function object built
    // inside a co_await expression twice.
    PortLookup::Runner run = [](QStringList list) { return PortLookup::socketFields(std::move(list)); };
    co_return co_await capture(std::move(run), SystemClock::shared());
}

QList<ObservedSocket> NetworkSnapshot::parse(const QString &text, SocketKind kind)
{
    std::optional<int32_t> pid;
    QString name = unnamedSocket;
    QString descriptor;
    QList<ObservedSocket> sockets;
    QSet<QString> seen;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringView value = line.mid(1);
        switch (line.front().unicode()) {
        case 'p':
            pid = PortLookup::fieldPID(value);
            name = unnamedSocket;
            descriptor.clear();
            break;
        case 'c':
            name = TextCut::leadingCharacters(value.toString(), maxNameCharacters);
            break;
        case 'f':
            descriptor = TextCut::leadingCharacters(value.toString(), maxDescriptorCharacters);
            break;
        case 'n': {
            if (!pid || *pid <= 0 || descriptor.isEmpty())
                break;
            const QString address = value.toString();
            if (TextCut::leadingCharacters(address, addressCharacterLimit - 1).size() != address.size())
                break;
            const QStringList parts = address.split(QStringLiteral("->"));
            if (parts.size() > 2 || !ObservedSocket::port(parts[0]))
                break;
            if (kind == SocketKind::connected && parts.size() != 2)
                break;
            if (parts.size() == 2 && !ObservedSocket::port(parts[1]))
                break;
            ObservedSocket socket{*pid, name, descriptor, parts[0], std::nullopt, kind};
            if (parts.size() == 2)
                socket.remote = parts[1];
            const QString id = socket.id();
            if (seen.contains(id))
                break;
            seen.insert(id);
            sockets.append(socket);
            break;
        }
        default:
            break;
        }
    }
    return sockets;
}

} // namespace korvane
