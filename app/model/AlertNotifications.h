#pragma once

#include "core/alerts/ResourceAlert.h"
#include "core/stability/StabilityIssue.h"
#include "platform/DesktopNotifications.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

// The permission to show notices, by the numbers the settings keep. On the
// desktop there is nothing to grant: a notification service on the bus is
// "authorized", none yet is "not determined".
enum class NotificationAuthorization : int {
    notDetermined = 0,
    denied = 1,
    authorized = 2,
    provisional = 3,
    ephemeral = 4,
};

// The application's one way to the desktop's notifications: it posts the
// resource alerts, the freeze warning, stability notices and any notice that
// opens a page, withdraws them, and turns a click on one of them into one of
// four callbacks. A click counts only for a notice this object posted and
// only when the service's current owner reports it (the layer below checks
// both).
class AlertNotifications : public QObject {
    Q_OBJECT

public:
    static inline const QString reviewAction = QStringLiteral("review");
    static inline const QString snoozeAction = QStringLiteral("snooze");
    static inline const QString rescueAction = QStringLiteral("rescue");
    // The service's name for a click on the notice itself.
    static inline const QString defaultAction = QStringLiteral("default");
    static inline const QString resourceCategory = QStringLiteral("resource-alert");
    static inline const QString shieldCategory = QStringLiteral("shield");
    static inline const QString shieldID = QStringLiteral("shield");
    static inline const QString resourceThread = QStringLiteral("korvane-resources");
    static inline const QString shieldThread = QStringLiteral("korvane-shield");
    static inline const QString stabilityThread = QStringLiteral("korvane-stability");
    static inline const QString resourceBody = QStringLiteral("Open Korvane to review it.");

    // The session bus unless one is given.
    explicit AlertNotifications(QObject *parent = nullptr);
    explicit AlertNotifications(const QDBusConnection &bus, QObject *parent = nullptr);
    ~AlertNotifications() override;

    DesktopNotifications &center() { return *m_center; }

    // Run for a click that names no page.
    std::function<void()> onOpen;
    // "Mute for an hour".
    std::function<void()> onSnooze;
    // Any click on the freeze warning.
    std::function<void()> onRescue;
    // A click on a notice that names a page (by its raw value).
    std::function<void(const QString &page)> onOpenPage;

    NotificationAuthorization status() const;
    // The status once the bus has said whether a service is there.
    QCoro::Task<NotificationAuthorization> knownStatus();
    // Whether there is a bus to ask at all.
    bool reachable() const { return m_bus.isConnected(); }

    // "resource-" + the kind, awaiting the service's answer without holding
    // up the thread; false (with `error()`) when the service refused, did not
    // answer or could not be reached.
    QCoro::Task<bool> deliver(const ResourceAlert &alert);
    bool deliverShield(const QString &title, const QString &body, bool critical);
    // "issue-" + the issue's id; opens Storage for low disk, else Your Computer.
    bool deliverIssue(const StabilityIssue &issue);
    // Any other notice of the application; a click opens `page` when given.
    // These three send and return at once (false only without a bus); a
    // refusal comes later and only drops what the notice would have opened.
    bool deliverNotice(const Notice &notice, const std::optional<QString> &page);
    // Withdraws the kind's resource alert, if one is shown.
    void remove(AlertKind kind);
    void removeAll();
    QString error() const { return m_error; }

    static QString requestID(AlertKind kind);
    static QString issueID(const StabilityIssue &issue);
    static QString issuePage(const StabilityIssue &issue);

    // What a click leads to, by the first rule that matches.
    enum class Route { rescue, snooze, openPage, open, nothing };
    static Route route(const QString &id, const QString &action, const std::optional<QString> &page);

private:
    void respond(const QString &id, const QString &action);
    bool post(const Notice &notice, const std::optional<QString> &page);

    QDBusConnection m_bus;
    std::unique_ptr<DesktopNotifications> m_center;
    // The page each posted notice opens; kept per id, so a repost replaces it.
    QHash<QString, QString> m_pages;
    QString m_error;
};

} // namespace korvane
