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
    // permission to ask for on Linux: a running service is "authorized"), as
    // far as the bus has told; false until it first has.
    bool authorized() const { return !m_owner.isEmpty(); }
    // Whether the bus has said yet who owns the service's name.
    bool ownerKnown() const { return m_ownerKnown; }

    // Posts (or replaces) the notice with this id without waiting: `answered`
    // tells the outcome. Returns false with `error()` set when there is no bus
    // to send it on. A post of an id whose earlier post is still unanswered
    // follows that answer, so it replaces the notice the service numbered.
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
    // The service's answer to a post of `id`: shown, or not and why (it
    // refused, or gave no answer within a couple of seconds).
    void answered(const QString &id, bool shown, const QString &error);
    // Whether a service is on the bus changed, or became known.
    void authorizationChanged(bool authorized);
    // The user clicked the notice (`action` "default") or one of its buttons.
    void activated(const QString &id, const QString &action);
    // The notice left the screen (expired, dismissed, or withdrawn by us).
    void closed(const QString &id);

private Q_SLOTS:
    void onActionInvoked(const QDBusMessage &message);
    void onClosed(const QDBusMessage &message);

private:
    // A post sent and not yet answered; what to do once it is.
    struct Pending {
        bool withdrawn = false;
        std::optional<Notice> next;
    };

    void listen();
    void send(const Notice &notice);
    void onAnswer(const QString &id, const QDBusMessage &reply);
    void close(uint serverId);
    void setOwner(const QString &owner);
    bool fromServiceOwner(const QDBusMessage &message) const;
    std::optional<QString> idFor(uint serverId) const;

    QString m_appName;
    QDBusConnection m_bus;
    QHash<QString, uint> m_serverIds; // our id -> the service's number
    QHash<QString, Pending> m_pending; // our id -> its unanswered post
    QString m_owner;                   // the service name's owner; empty for none
    bool m_ownerKnown = false;
    QString m_error;
};

} // namespace korvane
