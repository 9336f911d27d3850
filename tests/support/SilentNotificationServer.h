#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace korvane::test {

// A notification service that takes every notice and never answers, as a
// desktop's service does when it hangs. Registered as
// org.freedesktop.Notifications on the given bus while it lives.
class SilentNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit SilentNotificationServer(const QDBusConnection &bus);
    ~SilentNotificationServer() override;
    // Whether the name was free to take.
    bool registered() const { return m_registered; }
    // How many notices were posted to it.
    int calls() const { return m_calls; }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    int m_calls = 0;
};

} // namespace korvane::test
