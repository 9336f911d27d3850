/*
 * Takes the notification service's name on a bus and counts each Notify call while withholding its
 * reply, so a waiting caller meets its own timeout.
 */
#include "support/SilentNotificationServer.h"

namespace korvane::test {

namespace {
const QString name = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

SilentNotificationServer::SilentNotificationServer(const QDBusConnection &bus) : m_bus(bus)
{
    m_registered = m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(name);
}

SilentNotificationServer::~SilentNotificationServer()
{
    if (m_registered)
        m_bus.unregisterService(name);
    // Outside the check because the object may have been exported although the name was refused.
    m_bus.unregisterObject(path);
}

uint SilentNotificationServer::Notify(const QString &, uint, const QString &, const QString &, const QString &,
                                      const QStringList &, const QVariantMap &, int)
{
    ++m_calls;
    // The caller's reply never comes.
    setDelayedReply(true);
    // Ignored by QtDBus once the reply is marked as delayed.
    return 0;
}

} // namespace korvane::test
