#include "platform/DesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace korvane {

namespace {
const QString servicePath = QStringLiteral("/org/freedesktop/Notifications");
// How long a post waits for the service to hand back the notice's number.
constexpr int postTimeoutMs = 2000;
} // namespace

const QString DesktopNotifications::serviceName = QStringLiteral("org.freedesktop.Notifications");

DesktopNotifications::DesktopNotifications(const QString &appName, QObject *parent)
    : DesktopNotifications(appName, QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifications::DesktopNotifications(const QString &appName, const QDBusConnection &bus,
                                           QObject *parent)
    : QObject(parent), m_appName(appName), m_bus(bus)
{
    listen();
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::listen()
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(serviceName, servicePath, serviceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(QDBusMessage)));
    m_bus.connect(serviceName, servicePath, serviceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(QDBusMessage)));
}

bool DesktopNotifications::authorized() const
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    return m_bus.interface()->isServiceRegistered(serviceName).value();
}

bool DesktopNotifications::post(const Notice &notice)
{
    m_error.clear();
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("No session bus to reach the notification service.");
        return false;
    }
    QStringList actions;
    for (const NoticeAction &action : notice.actions)
        actions << action.key << action.label;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.critical ? 2 : 1)));
    if (!notice.threadId.isEmpty())
        hints.insert(QStringLiteral("x-korvane-thread"), notice.threadId);

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, servicePath, serviceName,
                                                       QStringLiteral("Notify"));
    call << m_appName << m_serverIds.value(notice.id, 0u) << QString() << notice.title << notice.body
         << actions << hints << int(-1);
    const QDBusReply<uint> reply = m_bus.call(call, QDBus::Block, postTimeoutMs);
    if (!reply.isValid()) {
        m_error = reply.error().message().isEmpty() ? QStringLiteral("The notification service did not answer.")
                                                    : reply.error().message();
        return false;
    }
    m_serverIds.insert(notice.id, reply.value());
    return true;
}

void DesktopNotifications::withdraw(const QString &id)
{
    withdraw(QStringList{id});
}

void DesktopNotifications::withdraw(const QStringList &ids)
{
    for (const QString &id : ids) {
        const auto found = m_serverIds.constFind(id);
        if (found == m_serverIds.constEnd())
            continue;
        const uint serverId = found.value();
        m_serverIds.erase(found);
        if (!m_bus.isConnected())
            continue;
        QDBusMessage call = QDBusMessage::createMethodCall(serviceName, servicePath, serviceName,
                                                           QStringLiteral("CloseNotification"));
        call << serverId;
        m_bus.send(call);
    }
}

QStringList DesktopNotifications::delivered() const
{
    QStringList ids = m_serverIds.keys();
    ids.sort();
    return ids;
}

QStringList DesktopNotifications::delivered(const QString &prefix) const
{
    QStringList ids;
    for (const QString &id : delivered())
        if (id.startsWith(prefix))
            ids << id;
    return ids;
}

// Any program on the bus may emit a signal with the service's interface and
// path; only the connection that owns the service name speaks for it.
bool DesktopNotifications::fromServiceOwner(const QDBusMessage &message) const
{
    if (!m_bus.interface())
        return false;
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(serviceName);
    return owner.isValid() && !owner.value().isEmpty() && owner.value() == message.service();
}

std::optional<QString> DesktopNotifications::idFor(uint serverId) const
{
    for (auto it = m_serverIds.constBegin(); it != m_serverIds.constEnd(); ++it)
        if (it.value() == serverId)
            return it.key();
    return std::nullopt;
}

void DesktopNotifications::onActionInvoked(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || !fromServiceOwner(message))
        return;
    const std::optional<QString> id = idFor(arguments.at(0).toUInt());
    if (!id)
        return;
    Q_EMIT activated(*id, arguments.at(1).toString());
}

void DesktopNotifications::onClosed(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.isEmpty() || !fromServiceOwner(message))
        return;
    const std::optional<QString> id = idFor(arguments.at(0).toUInt());
    if (!id)
        return;
    m_serverIds.remove(*id);
    Q_EMIT closed(*id);
}

} // namespace korvane
