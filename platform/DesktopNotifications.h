#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QDBusMessage;

namespace korvane {

// One button of a notice. `key` comes back in `activated`; "default" is the
// notice's own click.
struct NoticeAction {
    QString key;
    QString label;
};

// A notice as our programs post it. `id` is our own request identifier
// ("shield", "weekly-1765843200", "resource-cpu", ...): posting the same id
// again replaces the notice on screen, withdrawing it closes that notice.
struct Notice {
    QString id;
    QString title;
    QString body;
    QString threadId;             // grouping hint for servers that group
    QList<NoticeAction> actions;  // the category's buttons
    bool critical = false;        // urgency 2 instead of 1
};

// Our programs' desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications) over the session bus.
//
// The service numbers notices itself; we keep the number of each id we posted
// so a replacement or a withdrawal reaches the notice actually shown. The
// service's ActionInvoked and NotificationClosed are broadcast signals that
// any program on the bus can emit, so they are acted on only for numbers we
// were given and only when sent by the name's current owner.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static const QString serviceName; // "org.freedesktop.Notifications"

    // `appName` is what the server shows as the sender ("Korvane",
    // "KorvaneWatch"). The session bus unless `bus` is given.
    explicit DesktopNotifications(const QString &appName, QObject *parent = nullptr);
    DesktopNotifications(const QString &appName, const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // Whether a notification service is on the bus right now (there is no
    // permission to ask for on Linux: a running service is "authorized").
    bool authorized() const;

    // Posts (or replaces) the notice with this id. Returns false with
    // `error()` set when the service cannot be reached; the call waits for the
    // service's answer at most a couple of seconds.
    bool post(const Notice &notice);

    // Closes the notices with these ids that we posted and are still shown.
    void withdraw(const QString &id);
    void withdraw(const QStringList &ids);
    // Ids we posted that the service has not reported closed.
    QStringList delivered() const;
    // Ids among delivered() that start with `prefix` ("weekly-").
    QStringList delivered(const QString &prefix) const;

    QString error() const { return m_error; }

Q_SIGNALS:
    // The user clicked the notice (`action` "default") or one of its buttons.
    void activated(const QString &id, const QString &action);
    // The notice left the screen (expired, dismissed, or withdrawn by us).
    void closed(const QString &id);

private Q_SLOTS:
    void onActionInvoked(const QDBusMessage &message);
    void onClosed(const QDBusMessage &message);

private:
    void listen();
    bool fromServiceOwner(const QDBusMessage &message) const;
    std::optional<QString> idFor(uint serverId) const;

    QString m_appName;
    QDBusConnection m_bus;
    QHash<QString, uint> m_serverIds; // our id -> the service's number
    QString m_error;
};

} // namespace korvane
