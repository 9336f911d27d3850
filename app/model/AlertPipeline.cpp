/*
 * Turns each reading into alert changes and carries them on to the timeline, the incidents, the
 * lists the views read and the desktop. observe() drives the tick: it feeds the engine,
 * consumeAlertTransitions() records what changed, refreshAlertLists() copies the engine's open
 * alerts, and a delivery round then awaits the notification service. While that round is
 * suspended, other calls may change the alerts, the settings or the pause, so it works on a copy
 * and checks the live state around each post. Clicks on notices lead back here through callbacks
 * that start() installs.
 */
#include "app/model/AlertPipeline.h"

#include "app/model/Preferences.h"
#include "app/model/Selection.h"
#include "app/model/Toasts.h"
#include "core/alerts/WatchContract.h"
#include "platform/BusSignals.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include <QScopeGuard>

#include <algorithm>
#include <unistd.h>

namespace korvane {

namespace {

// The kind's subject, then why it ended; the headline is the alert's outcome().
QString endingDetail(const ResourceAlert &alert)
{
    // With both flags set the exit is the reason given, because it is tested first.
    const QString reason = alert.subjectExited ? QStringLiteral("The process is no longer running.")
        : alert.interrupted                    ? QStringLiteral("Readings stopped or alert settings changed.")
                                               : QStringLiteral("Readings stayed lower for 30 seconds.");
    return alert.kind.title() + QStringLiteral(". ") + reason;
}

// Signed: negative when `to` lies before `from`, so 12:00:00 to 11:59:30 gives -30. The tests for
// a clock set back depend on the sign.
double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

// The clock and the preferences are dereferenced here, so neither pointer may be null. They are
// bound from m_env, not from the parameter, which has been moved from by then; that works because
// m_env is declared before both references.
AlertPipeline::AlertPipeline(Environment environment, QObject *parent)
    : QObject(parent),
      m_env(std::move(environment)),
      m_clock(*m_env.clock),
      m_preferences(*m_env.preferences),
      m_notificationService(m_env.notificationBus ? std::make_unique<AlertNotifications>(*m_env.notificationBus)
                                                  : std::make_unique<AlertNotifications>())
{
    // Shortly after start the bus tells whether a service is there: read it
    // then, not a minute later; afterwards it is read every minute as before.
    connect(&m_notificationService->center(), &DesktopNotifications::authorizationChanged, this,
            [this] { readAuthorization(m_clock.now(), true); }, Qt::SingleShotConnection);
}

AlertPipeline::~AlertPipeline() = default;

// --- Read by the views ---

bool AlertPipeline::alertSnoozed() const
{
    // An end that equals the present or lies behind it is no mute, so a mute runs out without
    // anything having to clear it.
    return m_preferences.alertSnoozeUntil() && *m_preferences.alertSnoozeUntil() > m_clock.now();
}

QSet<AlertKind> AlertPipeline::enabledAlertKinds() const
{
    QSet<AlertKind> kinds;
    // The main switch overrules the single ones: with it off the set is empty, whatever the four
    // kinds say.
    if (!m_preferences.alertsEnabled())
        return kinds;
    if (m_preferences.memoryAlerts())
        kinds.insert(AlertKind::memory);
    if (m_preferences.cpuAlerts())
        kinds.insert(AlertKind::cpu);
    if (m_preferences.growthAlerts())
        kinds.insert(AlertKind::growth);
    if (m_preferences.diskAlerts())
        kinds.insert(AlertKind::disk);
    return kinds;
}

QList<ResourceAlert> AlertPipeline::visibleAlerts() const
{
    // Matched by the alert's id, not its kind, so dismissing one alert does not hide a later one
    // of the same kind that has its own id.
    QList<ResourceAlert> visible;
    for (const ResourceAlert &alert : m_activeAlerts)
        if (!m_dismissedAlerts.contains(alert.id))
            visible.append(alert);
    return visible;
}

bool AlertPipeline::appNotificationsAllowed() const
{
    return m_notificationAuthorization == NotificationAuthorization::authorized
        || m_notificationAuthorization == NotificationAuthorization::provisional;
}

void AlertPipeline::setNotificationAuthorization(NotificationAuthorization status)
{
    // Keeps the repeated reads of the permission from announcing a change when the answer is the
    // same as before.
    if (status == m_notificationAuthorization)
        return;
    m_notificationAuthorization = status;
    m_env.changed();
}

void AlertPipeline::refreshNotificationAuthorization()
{
    readAuthorization(m_clock.now(), true);
}

void AlertPipeline::readAuthorization(const QDateTime &now, bool force)
{
    // A reading dated before the last read (a clock set back) reads again too.
    if (!force && m_lastAuthorizationRead) {
        const double since = secondsBetween(*m_lastAuthorizationRead, now);
        // An unforced read 59 seconds after the last one is skipped; at 60 seconds it goes
        // through.
        if (since >= 0 && since < authorizationRefresh)
            return;
    }
    // Stamped for forced reads as well, so a forced read puts off the next unforced one by a full
    // minute.
    m_lastAuthorizationRead = now;
    setNotificationAuthorization(m_notificationService->status());
}

void AlertPipeline::dismissAlert(const ResourceAlert &alert)
{
    // Only the id is noted; the alert stays in m_activeAlerts. The dismissal lasts until the alert
    // escalates or is no longer open.
    m_dismissedAlerts.insert(alert.id);
    m_env.changed();
    m_notificationService->remove(alert.kind);
}

// --- Wiring at start ---

void AlertPipeline::start()
{
    // Has to come before the first observe(): loading replaces the whole policy and would discard
    // whatever had been recorded in it by then.
    m_deliveryPolicy = AlertDeliveryPolicy::load(*m_env.defaults);
    // The callbacks hold a QPointer, so one that runs after this object is gone finds null and
    // does nothing.
    QPointer<AlertPipeline> self(this);
    AlertNotifications &service = *m_notificationService;
    service.onOpen = [self] {
        if (self)
            self->m_env.openPage(Page::alerts);
    };
    service.onSnooze = [self] {
        if (self)
            self->snoozeAlerts();
    };
    service.onRescue = [self] {
        if (self && self->m_env.showRescue)
            self->m_env.showRescue();
    };
    service.onOpenPage = [self](const QString &page) {
        // A raw value that names no page still opens the application, on the overview.
        if (self)
            self->m_env.openPage(pageFromRawValue(page).value_or(Page::overview));
    };

    // The watcher's mute reaches us here; our own announcement comes back too
    // and changes nothing.
    auto *signals_ = new BusSignals(this);
    connect(signals_, &BusSignals::received, this, [this](const QString &name, const BusSignals::Fields &) {
        if (name != WatchContract::snoozeChanged)
            return;
        if (!m_preferences.adoptSharedSnooze(m_clock.now()))
            return;
        m_env.changed();
        // No end after the adoption means the mute was lifted, and then there is no reason to
        // withdraw notices.
        if (m_preferences.alertSnoozeUntil())
            m_notificationService->removeAll();
    });
    // A bus given in the environment serves these signals as well as the notices.
    if (m_env.notificationBus)
        signals_->observe(*m_env.notificationBus);
    else
        signals_->observe();

    readAuthorization(m_clock.now(), true);
}

// --- Actions ---

void AlertPipeline::snoozeAlerts()
{
    // Counted from the present, not from the end of a running mute: muting at 10:00 asks for
    // 11:00, and muting again at 10:40 asks for 11:40.
    m_preferences.setAlertSnoozeUntil(m_clock.now().addSecs(qint64(snoozeDuration)));
    // The alerts themselves stay open and listed; only their notices go.
    m_notificationService->removeAll();
}

QCoro::Task<> AlertPipeline::enableDesktopAlerts()
{
    if (m_requestingNotifications)
        co_return;
    // Covers the wait below, so that a second request made meanwhile returns at once. Each way out
    // has to clear it, or later requests would be turned away for good.
    setRequesting(true);
    // There is no permission to ask for on the desktop: a notification
    // service on the bus is the answer. Without a bus the question fails.
    if (!m_notificationService->reachable()) {
        m_preferences.setDesktopAlerts(false);
        m_notificationError = QStringLiteral("Notifications could not be turned on. Alerts still appear in Korvane.");
        setRequesting(false);
        co_return;
    }
    const NotificationAuthorization status = co_await m_notificationService->knownStatus();
    m_preferences.setDesktopAlerts(status == NotificationAuthorization::authorized);
    setNotificationAuthorization(status);
    if (!m_preferences.desktopAlerts())
        m_env.toasts->notify(QStringLiteral("Notifications are off. Alerts still appear in Korvane."));
    setRequesting(false);
}

void AlertPipeline::inspectAlert(const ResourceAlert &alert)
{
    if (alert.kind == AlertKind::disk) {
        m_env.selection->setPage(Page::disk);
        return;
    }
    // The incident may be gone although the alert is still open, for example after
    // forgetHistory(); it is then captured again from the latest reading. One that is still kept
    // stays as it was.
    captureIncident(alert);
    const auto found = std::find_if(m_incidents.cbegin(), m_incidents.cend(),
                                    [&alert](const IncidentContext &incident) { return incident.id == alert.id; });
    // If the list still lacks the incident, the selection is emptied, not left on the incident of
    // some earlier alert.
    m_selectedIncident = found == m_incidents.cend() ? std::nullopt : std::optional(*found);
    m_env.selection->setPage(Page::investigation);
}

void AlertPipeline::preferencesChanged()
{
    const QDateTime now = m_clock.now();
    QList<AlertTransition> transitions;
    if (paused() || !m_preferences.alertsEnabled()) {
        m_notificationService->removeAll();
        transitions = m_alertEngine.reset(now);
        // Without this the first reading after a pause would be compared with one from before it.
        m_lastAlertReading.reset();
    } else {
        transitions = m_alertEngine.configure(enabledAlertKinds(), now);
    }
    // Alerts ended by a change of settings take the same path as those ended by a reading, so they
    // too reach the recent list and the timeline.
    consumeAlertTransitions(transitions);
    refreshAlertLists();
}

void AlertPipeline::forgetHistory()
{
    // Open alerts and their dismissals are left alone. Nothing is announced here;
    // AppModel::clearHistory() sends the signal after this call.
    m_recentAlerts.clear();
    m_incidents.clear();
    m_selectedIncident.reset();
}

void AlertPipeline::setRequesting(bool on)
{
    m_requestingNotifications = on;
    m_env.changed();
}

// --- One tick ---

void AlertPipeline::refreshAlertLists()
{
    m_activeAlerts = m_alertEngine.active();
    QSet<QUuid> open;
    for (const ResourceAlert &alert : std::as_const(m_activeAlerts))
        open.insert(alert.id);
    // Drops the dismissals of alerts that have ended, so the set cannot grow past the open alerts:
    // {A, B} with only B still open becomes {B}.
    m_dismissedAlerts.intersect(open);
    m_env.changed();
}

void AlertPipeline::consumeAlertTransitions(const QList<AlertTransition> &transitions)
{
    const QString kind = QStringLiteral("alert");
    for (const AlertTransition &transition : transitions) {
        const ResourceAlert &alert = transition.alert;
        switch (transition.change) {
        case AlertTransition::Change::opened:
            captureIncident(alert);
            m_env.addEvent(alert.title, alert.detail, kind);
            break;
        case AlertTransition::Change::escalated:
            // An escalation undoes the dismissal: the alert is visible again, and the delivery
            // round no longer treats it as dismissed.
            m_dismissedAlerts.remove(alert.id);
            m_env.addEvent(alert.title, alert.detail, kind);
            break;
        case AlertTransition::Change::ended:
            m_recentAlerts.prepend(alert);
            // The newest stands first, so cutting the tail drops the oldest: the 21st ended alert
            // pushes out the first.
            if (m_recentAlerts.size() > recentAlertsKept)
                m_recentAlerts.resize(recentAlertsKept);
            // Notices are withdrawn by kind, not by alert. In observe() this runs before the
            // delivery round, so it cannot take away a notice that the same tick posts for a new
            // alert of that kind.
            m_notificationService->remove(alert.kind);
            m_env.addEvent(alert.outcome(), endingDetail(alert), kind);
            break;
        }
    }
}

// The sample and the processes are taken by value because the body may go on after the caller has
// returned. `facts` is a bare pointer, so its last use must stay ahead of the co_await further
// down.
QCoro::Task<> AlertPipeline::observe(Sample sample, QList<ProcessRecord> processes, const SnapshotFacts *facts)
{
    if (paused())
        co_return;

    QList<AlertTransition> transitions;
    // The engine waits for a reading newer than its last one; after the clock
    // was set back it would wait that long, so it starts afresh instead, with
    // the open alerts ended as interrupted and its quiet readings dropped.
    if (m_lastAlertReading && secondsBetween(*m_lastAlertReading, sample.date) < -clockSetBackTolerance)
        transitions = m_alertEngine.reset(sample.date);
    // Stored even when it lies behind the previous date. A step back of 45 seconds keeps the
    // engine's state, one of 90 seconds has just reset it.
    m_lastAlertReading = sample.date;

    // The engine asks whether the process an open alert is about still runs:
    // only those processes are looked for, not a set of every process.
    QSet<QString> subjects;
    for (const ResourceAlert &open : m_alertEngine.active()) {
        if (open.subjectID)
            subjects.insert(*open.subjectID);
    }
    const uint32_t uid = ::getuid();
    const int32_t own = int32_t(QCoreApplication::applicationPid());
    const ProcessNaming::Context &naming = ProcessNaming::Context::system();
    QList<GrowthObservation> growth;
    QSet<QString> live;
    for (const ProcessRecord &process : std::as_const(processes)) {
        if (!subjects.isEmpty() && subjects.contains(process.id()))
            live.insert(process.id());
        // Growth counts only for this user's processes, leaving out the application itself. The
        // developer test stands last, so it is made only for processes that passed the simpler
        // ones.
        if (process.growth && process.uid == uid && process.pid != own
            && (facts ? facts->isDeveloper(process, naming) : process.isDeveloper()))
            growth.append({process.id(), process.displayName(), *process.growth});
    }
    const AlertObservation observation(sample.date, sample.cpu, sample.pressure, sample.physical, std::move(growth),
                                       sample.freeDisk, sample.totalDisk, std::move(live));

    // Appended behind a reset's changes, so the old alerts' endings are recorded before anything
    // this reading opens. The last argument is three intervals but at least 30: an interval of 5
    // gives 30, one of 20 gives 60.
    transitions.append(m_alertEngine.observe(observation, enabledAlertKinds(), std::max(3 * m_preferences.interval(), 30.0)));
    consumeAlertTransitions(transitions);
    refreshAlertLists();

    // The engine, the timeline and the lists are up to date by now even with notices switched off;
    // what follows concerns the desktop alone.
    if (!m_preferences.desktopAlerts() || !appNotificationsAllowed())
        co_return;
    const QDateTime now = m_clock.now();
    if (m_notificationBackoffUntil && now < *m_notificationBackoffUntil)
        co_return;

    // One delivery round at a time: a round awaits the service's answers,
    // and the next reading may come meanwhile.
    if (m_delivering)
        co_return;
    m_delivering = true;
    // Clears the flag on each way out, including the early return after a refusal; left set, it
    // would block all later rounds.
    const auto delivered = qScopeGuard([this] { m_delivering = false; });
    // A copy, because a reading that arrives during the wait replaces m_activeAlerts, and
    // references into the old list would dangle.
    const QList<ResourceAlert> candidates = m_activeAlerts;
    for (const ResourceAlert &alert : candidates) {
        const bool dismissed = m_dismissedAlerts.contains(alert.id);
        if (!m_deliveryPolicy.permits(alert, now, m_preferences.alertSnoozeUntil(), dismissed))
            continue;
        const auto stillOpen = [this, &alert] {
            return std::any_of(m_activeAlerts.cbegin(), m_activeAlerts.cend(),
                               [&alert](const ResourceAlert &open) { return open.id == alert.id; });
        };
        // For the second and later candidates an earlier wait may have let the settings, the pause
        // or the open alerts change, so they are looked at again right before posting.
        if (!m_preferences.desktopAlerts() || paused() || !enabledAlertKinds().contains(alert.kind) || !stillOpen())
            continue;
        // Taken anew for each alert, so a refusal undoes this one record and keeps those of alerts
        // sent earlier in the round.
        const AlertDeliveryPolicy before = m_deliveryPolicy;
        m_deliveryPolicy.record(alert, now);
        if (!co_await m_notificationService->deliver(alert)) {
            // The attempt counts as never made; the next try waits.
            m_deliveryPolicy = before;
            // Counted from the start of the round: one begun at 10:00 tries again from 10:10. The
            // remaining candidates wait as well.
            m_notificationBackoffUntil = now.addSecs(qint64(notificationBackoff));
            m_notificationError =
                QStringLiteral("A notification could not be sent. Korvane will try again in 10 minutes.");
            m_env.changed();
            co_return;
        }
        // The user may have muted or switched it off while it was being posted.
        if (!m_preferences.desktopAlerts() || alertSnoozed() || !enabledAlertKinds().contains(alert.kind) || paused()
            || m_dismissedAlerts.contains(alert.id))
            m_notificationService->remove(alert.kind);
        // Saved only after the service took the notice, so a refused attempt is not written to the
        // settings. A notice withdrawn just above still counts as sent.
        m_deliveryPolicy.save(*m_env.defaults);
        m_notificationError.reset();
        m_notificationBackoffUntil.reset();
        m_env.changed();
    }
}

// --- Incidents ---

void AlertPipeline::setSelectedIncident(const std::optional<IncidentContext> &incident)
{
    m_selectedIncident = incident;
    m_env.changed();
}

IncidentContext AlertPipeline::context(const QUuid &id, const QString &title, const QString &evidence,
                                  const QDateTime &started, OutcomeFocus focus) const
{
    return Incidents::context(m_env.readings(), id, title, evidence, started, focus);
}

void AlertPipeline::captureIncident(const ResourceAlert &alert)
{
    // The first capture wins: the evidence from when the alert opened is not overwritten when the
    // alert is inspected later.
    const bool known = std::any_of(m_incidents.cbegin(), m_incidents.cend(),
                                   [&alert](const IncidentContext &incident) { return incident.id == alert.id; });
    if (known)
        return;
    if (Incidents::insert(m_incidents,
                          context(alert.id, alert.title, alert.detail, alert.started, Incidents::focus(alert))))
        m_env.changed();
}

} // namespace korvane
