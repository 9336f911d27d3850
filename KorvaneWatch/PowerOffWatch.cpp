#include "KorvaneWatch/PowerOffWatch.h"

#include <QDBusConnectionInterface>

namespace korvane {

namespace {
const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

PowerOffWatch::PowerOffWatch(QObject *parent)
    : PowerOffWatch(QDBusConnection::systemBus(), parent)
{
}

PowerOffWatch::PowerOffWatch(const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent)
{
    if (!systemBus.isConnected())
        return;
    // Matching on the service name makes the bus deliver only what the name's
    // owner sends, so no other program can fake a power-off.
    QDBusConnection bus = systemBus;
    m_observing = bus.connect(login1, managerPath, managerInterface, QStringLiteral("PrepareForShutdown"), this,
                              SLOT(onPrepareForShutdown(bool)))
        && bus.interface() && bus.interface()->isServiceRegistered(login1).value();
}

void PowerOffWatch::onPrepareForShutdown(bool starting)
{
    if (starting)
        Q_EMIT poweringOff();
}

} // namespace korvane
