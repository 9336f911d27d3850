#pragma once

#include "app/model/AlertNotifications.h"
#include "app/model/Incidents.h"
#include "app/model/Page.h"
#include "core/alerts/AlertDeliveryPolicy.h"
#include "core/alerts/AlertEngine.h"
#include "core/alerts/ResourceAlert.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/Sample.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class Clock;
class Preferences;
class Selection;
class SettingsStore;
class Toasts;

// The application's resource alerts: each reading feeds the alert engine,
// whose changes become timeline events, incidents and at most one desktop
// notice; the mute, the alert settings and the notice permission; and the
// lists the views read. Lives on the main thread; the owner hears of every
// change.
class AlertPipeline : public QObject {
    Q_OBJECT

public:
    // A reading dated this many seconds before the previous one means the
    // clock was set back: what was measuring starts afresh.
    static constexpr double clockSetBackTolerance = 60;
    // Seconds between reads of the notice permission during ticks.
    static constexpr double authorizationRefresh = 60;
    static constexpr double snoozeDuration = 3600;
    static constexpr double notificationBackoff = 600;
    static constexpr qsizetype recentAlertsKept = 20;

    // What the pipeline reaches of the application around it.
    struct Environment {
        Clock *clock = nullptr;
        // The standard defaults, where the delivery record is kept.
        SettingsStore *defaults = nullptr;
        Preferences *preferences = nullptr;
        Toasts *toasts = nullptr;
        Selection *selection = nullptr;
        // The bus of the desktop's notification service; the session bus when absent.
        std::optional<QDBusConnection> notificationBus;
        // Monitoring is paused.
        std::function<bool()> paused;
        // Appends to the timeline.
        std::function<void(const QString &title, const QString &detail, const QString &kind)> addEvent;
        // The latest reading, for an incident's evidence.
        std::function<Incidents::Readings()> readings;
        // Brings the main window forward on a page (a click on a notice).
        std::function<void(Page)> openPage;
        // Opens the rescue sheet (a click on a notice's rescue button).
        std::function<void()> showRescue;
        std::function<void()> changed;
    };

    explicit AlertPipeline(Environment environment, QObject *parent = nullptr);
    ~AlertPipeline() override;

    // Reads the delivery record and the notice permission, and answers
    // clicks on notices and the watcher's mute from now on.
    void start();

    // --- Alerts ---
    const QList<ResourceAlert> &activeAlerts() const { return m_activeAlerts; }
    const QList<ResourceAlert> &recentAlerts() const { return m_recentAlerts; }
    const AlertDeliveryPolicy &deliveryPolicy() const { return m_deliveryPolicy; }
    const QSet<QUuid> &dismissedAlerts() const { return m_dismissedAlerts; }
    // Hides the alert from the banner and withdraws its notice; it stays listed.
    void dismissAlert(const ResourceAlert &alert);
    bool alertSnoozed() const;
    QSet<AlertKind> enabledAlertKinds() const;
    // The open alerts the user has not dismissed, in the engine's order.
    QList<ResourceAlert> visibleAlerts() const;
    // Mutes for an hour, in step with the watcher, and withdraws the resource notices.
    void snoozeAlerts();
    // The watched kinds changed, alerts were switched off or monitoring paused.
    void preferencesChanged();
    // One tick's alerts: the engine's changes, then at most one notice.
    // `facts`, when given, are this very reading's (over the same processes):
    // the recognitions the diagnosis already made are asked, not made again.
    QCoro::Task<> observe(Sample sample, QList<ProcessRecord> processes, const SnapshotFacts *facts = nullptr);
    // Storage for disk space; the incident's evidence for any other kind.
    void inspectAlert(const ResourceAlert &alert);
    // Clearing history drops the ended alerts and the incidents.
    void forgetHistory();

    // --- Notices ---
    NotificationAuthorization notificationAuthorization() const { return m_notificationAuthorization; }
    void setNotificationAuthorization(NotificationAuthorization status);
    // Reads the permission from the notification service now.
    void refreshNotificationAuthorization();
    // Reads the notice permission again, at most once a minute unless forced.
    void readAuthorization(const QDateTime &now, bool force);
    // Authorized or provisional.
    bool appNotificationsAllowed() const;
    const std::optional<QString> &notificationError() const { return m_notificationError; }
    bool requestingNotifications() const { return m_requestingNotifications; }
    const std::optional<QDateTime> &notificationBackoffUntil() const { return m_notificationBackoffUntil; }
    // The application's one way to the desktop's notifications.
    AlertNotifications &notificationService() const { return *m_notificationService; }
    QCoro::Task<> enableDesktopAlerts();

    // --- Incidents ---
    const QList<IncidentContext> &incidents() const { return m_incidents; }
    const std::optional<IncidentContext> &selectedIncident() const { return m_selectedIncident; }
    void setSelectedIncident(const std::optional<IncidentContext> &incident);
    // The evidence of the latest reading, not stored.
    IncidentContext context(const QUuid &id, const QString &title, const QString &evidence,
                            const QDateTime &started, OutcomeFocus focus) const;

private:
    // Keeps the evidence around the alert, once per alert.
    void captureIncident(const ResourceAlert &alert);
    void consumeAlertTransitions(const QList<AlertTransition> &transitions);
    void refreshAlertLists();
    void setRequesting(bool on);
    bool paused() const { return m_env.paused(); }

    Environment m_env;
    Clock &m_clock;
    Preferences &m_preferences;
    std::unique_ptr<AlertNotifications> m_notificationService;
    bool m_delivering = false;

    QList<ResourceAlert> m_activeAlerts;
    QList<ResourceAlert> m_recentAlerts;
    AlertEngine m_alertEngine;
    AlertDeliveryPolicy m_deliveryPolicy;
    QSet<QUuid> m_dismissedAlerts;
    NotificationAuthorization m_notificationAuthorization = NotificationAuthorization::notDetermined;
    std::optional<QString> m_notificationError;
    bool m_requestingNotifications = false;
    std::optional<QDateTime> m_notificationBackoffUntil;
    // The date of the last reading the engine saw; a clock set back starts it afresh.
    std::optional<QDateTime> m_lastAlertReading;
    std::optional<QDateTime> m_lastAuthorizationRead;
    QList<IncidentContext> m_incidents;
    std::optional<IncidentContext> m_selectedIncident;
};

} // namespace korvane
