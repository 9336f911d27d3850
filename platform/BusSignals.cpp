/*
 * Sends named notifications as D-Bus signals and turns incoming ones back into the Qt signal
 * received. post() packs a name and a map into one message, and onMessage() accepts just that
 * shape. observe() keeps the subscribed connection in m_bus, which stop() needs to undo the
 * subscription. Both directions use the same three constants, so programs with differing values
 * don't hear each other.
 */
#include "platform/BusSignals.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QVariant>

namespace korvane {

const QString BusSignals::interfaceName = QStringLiteral("com.korvane.watch");
const QString BusSignals::objectPath = QStringLiteral("/com/korvane/watch");
const QString BusSignals::memberName = QStringLiteral("notification");

namespace {

void registerTypes()
{
    // The initialiser of a local static runs once, even when several threads get here together.
    static const bool registered = [] {
        qDBusRegisterMetaType<BusSignals::Fields>();
        return true;
    }();
    (void)registered;
}

QString busError(const QDBusConnection &bus)
{
    const QString reason = bus.lastError().message();
    return reason.isEmpty() ? QStringLiteral("The session bus is not available.")
                            : QStringLiteral("The session bus is not available: %1").arg(reason);
}

} // namespace

BusSignals::Result BusSignals::post(const QString &name, const Fields &fields)
{
    return post(QDBusConnection::sessionBus(), name, fields);
}

BusSignals::Result BusSignals::post(const QDBusConnection &bus, const QString &name,
                                    const Fields &fields)
{
    if (name.isEmpty())
        return {false, QStringLiteral("A notification needs a name.")};
    if (!bus.isConnected())
        return {false, busError(bus)};
    registerTypes();
    QDBusMessage message = QDBusMessage::createSignal(objectPath, interfaceName, memberName);
    message << name << QVariant::fromValue(fields);
    // Success means the message was queued; a signal gets no reply, so it doesn't show that anyone
    // was listening.
    if (!bus.send(message))
        return {false, QStringLiteral("The notification could not be sent: %1")
                           .arg(bus.lastError().message())};
    return {true, {}};
}

BusSignals::BusSignals(QObject *parent) : QObject(parent)
{
    registerTypes();
}

BusSignals::~BusSignals()
{
    stop();
}

BusSignals::Result BusSignals::observe()
{
    return observe(QDBusConnection::sessionBus());
}

BusSignals::Result BusSignals::observe(const QDBusConnection &bus)
{
    // Dropping the earlier subscription first means a failed call leaves the object observing
    // nothing.
    stop();
    if (!bus.isConnected())
        return {false, busError(bus)};
    QDBusConnection connection = bus;
    // The empty service name matches every sender.
    if (!connection.connect(QString(), objectPath, interfaceName, memberName, this,
                            SLOT(onMessage(QDBusMessage))))
        return {false, QStringLiteral("Could not listen on the session bus: %1")
                           .arg(connection.lastError().message())};
    // Set only once connect() succeeded, so a filled m_bus means there is a subscription to undo.
    m_bus = connection;
    return {true, {}};
}

void BusSignals::stop()
{
    if (!m_bus)
        return;
    // These arguments must match those given to connect(), or the subscription stays.
    m_bus->disconnect(QString(), objectPath, interfaceName, memberName, this,
                      SLOT(onMessage(QDBusMessage)));
    m_bus.reset();
}

void BusSignals::onMessage(const QDBusMessage &message)
{
    // Anyone on the bus may emit on our interface: take only well-formed ones.
    const QList<QVariant> arguments = message.arguments();
    // A map of variants, "sa{sv}", is dropped here, for example.
    if (message.signature() != QLatin1String("sa{ss}") || arguments.size() != 2)
        return;
    const QString name = arguments.at(0).toString();
    if (name.isEmpty())
        return;
    Fields fields;
    const QVariant second = arguments.at(1);
    // QtDBus hands over a map of strings still packed as a QDBusArgument, so it is unpacked here.
    if (second.canConvert<QDBusArgument>())
        second.value<QDBusArgument>() >> fields;
    else
        return;
    Q_EMIT received(name, fields);
}

} // namespace korvane
