#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace korvane::test {

// A stand-in for the desktop's notification service, registered as
// org.freedesktop.Notifications on the given (private) bus. It records what
// programs post and close, and can send the service's signals as a user's
// click or dismissal would.
//
// It answers on a thread of its own, so code under test may call it with a
// blocking call from the test's thread, as it would call the real service in
// another process. Read what it recorded through the accessors.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Posted {
        uint id = 0;          // the number we handed back
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;  // key, label, key, label...
        QVariantMap hints;
        int timeout = 0;
    };

    // Registers on `bus`; `registered()` says whether the name was taken.
    explicit FakeNotificationServer(const QDBusConnection &bus);
    ~FakeNotificationServer() override;
    bool registered() const { return m_registered; }

    QList<Posted> posted() const;     // every Notify call, in order
    QList<uint> closedByApp() const;  // every CloseNotification call
    // Notices still shown: posted, not replaced away, not closed.
    QList<Posted> shown() const;

    // As the service would on a click / a dismissal (reason 2).
    void invoke(uint id, const QString &action);
    void dismiss(uint id, uint reason = 2);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    QDBusConnection m_bus;
    QThread m_thread;
    bool m_registered = false;
    mutable QMutex m_mutex;
    QList<Posted> m_posted;
    QList<uint> m_closedByApp;
    uint m_next = 1;
    QList<uint> m_gone;
};

} // namespace korvane::test
