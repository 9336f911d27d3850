#include "support/FakeNotificationServer.h"

#include <QMutexLocker>

namespace korvane::test {

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString servicePath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer(const QDBusConnection &bus)
    : m_bus(bus)
{
    m_registered = m_bus.registerObject(servicePath, this,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && m_bus.registerService(serviceName);
    m_thread.setObjectName(QStringLiteral("fake-notification-server"));
    m_thread.start();
    moveToThread(&m_thread);
}

FakeNotificationServer::~FakeNotificationServer()
{
    // Come home before the answering thread ends, so the bus lets go of the
    // object on the thread that destroys it.
    QThread *home = QThread::currentThread();
    QMetaObject::invokeMethod(this, [this, home] { moveToThread(home); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    if (m_registered) {
        m_bus.unregisterService(serviceName);
        m_bus.unregisterObject(servicePath);
    }
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &,
                                    const QString &summary, const QString &body,
                                    const QStringList &actions, const QVariantMap &hints, int timeout)
{
    QMutexLocker lock(&m_mutex);
    Posted notice;
    const bool replaces = replacesId != 0 && !m_gone.contains(replacesId);
    notice.id = replaces ? replacesId : m_next++;
    notice.appName = appName;
    notice.replacesId = replacesId;
    notice.summary = summary;
    notice.body = body;
    notice.actions = actions;
    notice.hints = hints;
    notice.timeout = timeout;
    m_posted << notice;
    return notice.id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    bool wasShown = false;
    {
        QMutexLocker lock(&m_mutex);
        m_closedByApp << id;
        if (!m_gone.contains(id)) {
            m_gone << id;
            wasShown = true;
        }
    }
    if (wasShown)
        Q_EMIT NotificationClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                     QString &specVersion)
{
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

QList<FakeNotificationServer::Posted> FakeNotificationServer::posted() const
{
    QMutexLocker lock(&m_mutex);
    return m_posted;
}

QList<uint> FakeNotificationServer::closedByApp() const
{
    QMutexLocker lock(&m_mutex);
    return m_closedByApp;
}

QList<FakeNotificationServer::Posted> FakeNotificationServer::shown() const
{
    QMutexLocker lock(&m_mutex);
    QList<Posted> result;
    for (const Posted &notice : m_posted) {
        if (m_gone.contains(notice.id))
            continue;
        // A replacement takes its predecessor's place.
        for (qsizetype i = 0; i < result.size(); ++i)
            if (result.at(i).id == notice.id) {
                result.removeAt(i);
                break;
            }
        result << notice;
    }
    return result;
}

// The signals leave from the answering thread, as the bus relays them there.
void FakeNotificationServer::invoke(uint id, const QString &action)
{
    QMetaObject::invokeMethod(this, [this, id, action] { Q_EMIT ActionInvoked(id, action); },
                              Qt::BlockingQueuedConnection);
}

void FakeNotificationServer::dismiss(uint id, uint reason)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_gone.contains(id))
            m_gone << id;
    }
    QMetaObject::invokeMethod(this, [this, id, reason] { Q_EMIT NotificationClosed(id, reason); },
                              Qt::BlockingQueuedConnection);
}

} // namespace korvane::test
