/*
 * Builds the application's models, ties them together and holds what they share: the pause, the
 * latest reading, the history and the timeline. The parts reach one another through callbacks and
 * signals that lead back here, and their changes are passed on as one changed() signal. A changed
 * setting enters at preferenceChanged(), which hands it to the session file, the alerts or a fresh
 * pass. The constructor starts the monitor loop last, once the models it builds are in place.
 */
#include "app/model/AppModel.h"

#include "app/model/AgentsModel.h"
#include "app/model/FileReveal.h"
#include "app/model/NetworkActivityModel.h"
#include "app/model/SlowDownModel.h"
#include "core/alerts/WatchContract.h"
#include "core/sampling/TimeText.h"
#include "platform/DateCoding.h"
#include "platform/ProductFolder.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <chrono>

namespace korvane {

namespace {

// A QTimer that fires on time, not batched with others.
QCoro::Task<> preciseSleep(double seconds)
{
    // The timer lives in the coroutine's frame and so lasts through the wait. Negative times
    // become 0 and fractions of a millisecond are cut off: 1.2345 seconds waits 1234 ms.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(std::chrono::milliseconds(qint64(std::max(0.0, seconds) * 1000.0)));
    co_await qCoro(timer).waitForTimeout();
}

// Fills in only what the caller left empty. It runs before m_clock and m_defaults are bound in the
// constructor, which is why both pointers can be dereferenced there without a test.
AppModel::Environment completed(AppModel::Environment env)
{
    if (!env.clock)
        env.clock = &SystemClock::shared();
    if (!env.defaults)
        env.defaults = &SharedSnooze::defaults();
    if (env.productFolder.isEmpty())
        env.productFolder = ProductFolder::defaultPath();
    if (!env.collect) {
        // Shared with the worker running a pass, so a pass never outlives its collector.
        auto collector = std::make_shared<Collector>();
        env.collect = [collector](bool enableGPU, bool probeProtectedFolders) {
            return collector->collect(enableGPU, probeProtectedFolders);
        };
    }
    if (!env.sleep)
        env.sleep = preciseSleep;
    if (!env.reveal)
        env.reveal = FileReveal::reveal;
    return env;
}

} // namespace

AppModel::AppModel(QObject *parent)
    : AppModel(Environment{}, parent)
{
}

// The parts receive pointers to each other and lambdas over this object while it is still being
// built. preferenceChanged() uses m_alerts, for one, so no alert setting may be written before
// m_alerts exists.
AppModel::AppModel(Environment environment, QObject *parent)
    : QObject(parent),
      m_env(completed(std::move(environment))),
      m_clock(*m_env.clock),
      m_defaults(*m_env.defaults),
      m_preferences(m_defaults, [this](const QString &key) { preferenceChanged(key); }),
      m_toasts(new Toasts(m_env.sleep, [this] { Q_EMIT changed(); }, this)),
      m_selection([this] { Q_EMIT changed(); }),
      m_alerts(std::make_unique<AlertPipeline>(AlertPipeline::Environment{
          .clock = m_env.clock,
          .defaults = m_env.defaults,
          .preferences = &m_preferences,
          .toasts = m_toasts,
          .selection = &m_selection,
          .notificationBus = m_env.notificationBus,
          .paused = [this] { return m_paused; },
          .addEvent = [this](const QString &title, const QString &detail,
                             const QString &kind) { addEvent(title, detail, kind); },
          .readings = [this]() -> Incidents::Readings {
              // Until the first reading has arrived there is no sample date, and the clock's time
              // stands in for it.
              return {m_workloads, m_history, m_sample ? m_sample->date : m_clock.now()};
          },
          .openPage = [this](Page page) { openPage(page); },
          .showRescue = [this] { showRescue(); },
          .changed = [this] { Q_EMIT changed(); }})),
      m_recovery(std::make_unique<RecoveryModel>(RecoveryModel::Environment{
          .clock = m_env.clock,
          .defaults = m_env.defaults,
          .productFolder = m_env.productFolder,
          .sleep = m_env.sleep,
          .watcher = m_env.watcher,
          .runningApps = m_env.runningApps,
          .serviceUnits = m_env.serviceUnits})),
      m_sessionFile(m_env.productFolder, *m_env.clock)
{
    m_recovery->setApp(this);
    connect(m_recovery.get(), &RecoveryModel::changed, this, &AppModel::changed);
    // A reading is shown once it is taken in whole, or as far as it is while
    // taking it in waits on a service outside the program.
    connect(m_recovery.get(), &RecoveryModel::waitingOnOutside, this, &AppModel::changed);
    const QDateTime now = m_clock.now();
    m_launchedAt = now;
    // Stays an empty function when the environment has no tray control; otherwise the lambda adds
    // this model as the first argument.
    WatcherKeeper::MakeTray makeTray;
    if (m_env.trayControl)
        makeTray = [this](bool trayIcon) { return m_env.trayControl(*this, trayIcon); };
    m_watcherKeeper = std::make_unique<WatcherKeeper>(m_env.watcher, std::move(makeTray), *m_toasts);
    m_cleanup = std::make_unique<CleanupFlow>(*this, m_clock, m_env.cleanup);
    m_slowDown = std::make_unique<SlowDownModel>(m_defaults);
    m_slowDown->setApp(this);
    connect(m_slowDown.get(), &SlowDownModel::changed, this, &AppModel::changed);
    m_networkActivity = std::make_unique<NetworkActivityModel>(*this, m_env.portRunner, m_clock);
    connect(m_networkActivity.get(), &NetworkActivityModel::changed, this, &AppModel::changed);
    m_localModels = std::make_unique<LocalModels>(LocalModels::Environment{
        .clock = m_env.clock,
        .toasts = m_toasts,
        .port = m_env.ollamaPort,
        .history = [this] { return m_history; },
        .beginCheck = [this](OutcomeCheck check) { beginOutcome(std::move(check)); },
        .addEvent = [this](const QString &title, const QString &detail,
                           const QString &kind) { addEvent(title, detail, kind); },
        .changed = [this] { Q_EMIT changed(); }});
    readSettings();
    // The settings must have been read by now, since they decide whether to restore. Restoring
    // replaces m_events as a whole, so an event added before this point would be lost.
    if (m_preferences.saveHistory())
        restoreSession();
    addEvent(QStringLiteral("Monitoring started"),
             QStringLiteral("No command arguments or source files are collected."), QStringLiteral("session"));
    m_alerts->start();
    m_agents = std::make_unique<AgentsModel>(*m_recovery, m_defaults, now);
    connect(m_agents.get(), &AgentsModel::changed, this, &AppModel::changed);

    m_watcherKeeper->start();
    observeActivation();
    // monitor() may run code before it returns, so whatever it touches has to be built above this
    // line.
    m_loop = monitor();
}

AppModel::~AppModel() = default;

bool AppModel::readingsAreFresh() const
{
    if (m_paused || !m_sample)
        return false;
    // A sample dated ahead of the clock has a negative age and counts as fresh.
    const double age = double(m_sample->date.msecsTo(m_clock.now())) / 1000.0;
    // With an interval of 60 a reading counts as fresh below 180 seconds, provided the floor is
    // not higher; for short intervals the floor takes over, so that one late pass does not make
    // the reading stale.
    return age < std::max(3 * m_preferences.interval(), freshnessFloor);
}

void AppModel::readSettings()
{
    m_preferences.read(m_clock.now());
}

void AppModel::restoreSession()
{
    const std::optional<SavedSession> saved = m_sessionFile.read();
    if (!saved)
        return;
    const QDateTime now = m_clock.now();
    // Samples are judged by their age at this moment, not against the last one saved. After a long
    // break the history can therefore come back empty while the events, which have no age limit
    // here, still return.
    QList<Sample> samples;
    for (const Sample &sample : saved->samples)
        if (DateCoding::secondsBetween(sample.date, now) < historyWindow)
            samples.append(sample);
    // Cuts from the front, so the samples at the end of the saved list are the ones kept.
    if (samples.size() > historyCap)
        samples.remove(0, samples.size() - historyCap);
    m_history = std::move(samples);
    // With three events too many the first three are skipped; with fewer than the cap the start is
    // held at 0 and all are kept.
    m_events = saved->events.mid(std::max<qsizetype>(0, saved->events.size() - eventCap));
}

void AppModel::observeActivation()
{
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // With a plain QCoreApplication the cast gives null, and activation is then not followed at
    // all.
    if (!gui)
        return;
    connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            return;
        m_userActivated = true;
        // The notification service and the watcher may have changed while another application was
        // in front, so both are asked again on return.
        m_alerts->refreshNotificationAuthorization();
        if (m_env.watcher)
            m_env.watcher->refreshStatuses();
    });
}

// --- Toast and timeline ---

void AppModel::addEvent(const QString &title, const QString &detail, const QString &kind)
{
    m_events.append(VeskEvent(m_clock.now(), title, detail, kind));
    // New events go to the end, so trimming the front drops the oldest.
    if (m_events.size() > eventCap)
        m_events.remove(0, m_events.size() - eventCap);
    Q_EMIT changed();
}

void AppModel::openPage(Page page)
{
    // The shell brings the window forward (or makes one); without a shell
    // the page still switches.
    if (m_env.openMainWindow)
        m_env.openMainWindow(page);
    else
        m_selection.setPage(page);
}

void AppModel::showRescue()
{
    // Without an application set on the recovery model neither the page nor the sheet opens.
    if (!m_recovery->app())
        return;
    openPage(Page::overview);
    m_recovery->setShowingRescue(true);
}

// --- Page state ---

void AppModel::setConfirmingClearHistory(bool on)
{
    if (m_confirmingClearHistory == on)
        return;
    m_confirmingClearHistory = on;
    Q_EMIT changed();
}

void AppModel::setShowingNoReports(bool on)
{
    if (m_showingNoReports == on)
        return;
    m_showingNoReports = on;
    Q_EMIT changed();
}

void AppModel::setUserActivated(bool on)
{
    m_userActivated = on;
}

void AppModel::setWakeLaunchedApp(bool on)
{
    m_wakeLaunchedApp = on;
}

// Announces the change even when the value is the same as before, unlike the page-state setters
// that compare first.
void AppModel::setFlag(bool &field, bool value)
{
    field = value;
    Q_EMIT changed();
}

void AppModel::preferenceChanged(const QString &key)
{
    using Key = Preferences::Key;
    // Sent for each key, including those without a branch below, so views that show a setting are
    // told in any case.
    Q_EMIT changed();
    if (key == Key::projectFolderAccess) {
        // Projects inside the protected folders appear (or go) with a fresh pass.
        refresh();
    } else if (key == Key::history) {
        // Only switching off acts here, by deleting the saved session; switching on writes nothing
        // yet.
        if (!m_preferences.saveHistory())
            m_sessionFile.remove();
    } else if (key == Key::alertsEnabled || key == Key::memoryAlerts || key == Key::cpuAlerts
               || key == Key::growthAlerts || key == Key::diskAlerts) {
        m_alerts->preferencesChanged();
    } else if (key == Key::desktopAlerts) {
        // Switching on posts nothing at this point: alerts already open have to wait for the next
        // reading's delivery round.
        if (!m_preferences.desktopAlerts())
            m_alerts->notificationService().removeAll();
    }
}

// --- Pause, refresh, clear ---

void AppModel::setPaused(bool paused)
{
    // The flag has to be set before the calls below: AlertPipeline::preferencesChanged() asks for
    // it, and only when it finds monitoring paused does it reset the engine and withdraw the
    // notices.
    setFlag(m_paused, paused);
    // Resuming needs nothing more for the alerts: their engine was reset at the pause and takes up
    // again with the next reading.
    if (!paused)
        return;
    m_alerts->preferencesChanged();
    interruptOutcome(QStringLiteral("Monitoring was paused, so there is no result."));
}

void AppModel::togglePause()
{
    setPaused(!m_paused);
    m_toasts->notify(m_paused ? QStringLiteral("Monitoring paused.") : QStringLiteral("Monitoring resumed."));
}

void AppModel::refreshNow()
{
    // Not awaited: this returns before the pass is over, and the toast comes from the coroutine
    // afterwards.
    announceRefresh();
}

QCoro::Task<> AppModel::announceRefresh()
{
    // The model may be destroyed during the wait, so after it members are reached only through
    // this pointer, once it has been tested.
    QPointer<AppModel> self(this);
    co_await refresh();
    if (!self)
        co_return;
    // A finished wait does not prove that there is a reading, so the sample is tested before its
    // date is used.
    if (!self->m_sample) {
        self->toasts().notify(QStringLiteral("Still taking the first reading."));
        co_return;
    }
    self->toasts().notify(QStringLiteral("Refreshed at ") + TimeText::timeOfDay(self->m_sample->date) + QStringLiteral("."));
}

void AppModel::clearHistory()
{
    m_history.clear();
    m_events.clear();
    m_alerts->forgetHistory();
    m_outcomes.clear();
    // A running check is dropped without a result.
    m_outcomeCheck.reset();
    // Also covers the ended alerts and incidents dropped above, since forgetHistory() sends no
    // signal of its own.
    Q_EMIT changed();
    // Left in place, the file would bring the cleared history back through restoreSession() at the
    // next start.
    m_sessionFile.remove();
    m_toasts->notify(QStringLiteral("History cleared."));
}

} // namespace korvane
