#include "KorvaneWatch/Watch.h"

#include "KorvaneWatch/PowerOffWatch.h"
#include "KorvaneWatch/WatchGate.h"
#include "concurrency/OffMainThread.h"
#include "core/alerts/WakeKey.h"
#include "core/alerts/WatchContract.h"
#include "core/stability/MemoryBudgets.h"
#include "core/stability/StabilityAnalyzer.h"
#include "platform/BusSignals.h"
#include "platform/HeldLock.h"
#include "platform/SleepWatch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace korvane {

namespace {

const QString growthAdvice =
    QStringLiteral("Restarting it, or closing windows you've finished with, gives the memory back.");

bool hotThermal(const QString &thermal)
{
    return thermal == Sample::thermalSerious || thermal == Sample::thermalCritical;
}

} // namespace

Watch::Watch(WatchServices services, SettingsStore &defaults, DesktopNotifications &center,
             const QDBusConnection &bus, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_defaults(defaults),
      m_center(center),
      m_bus(bus),
      m_started(m_services.clock->now()),
      m_stability(StabilityLog::load(m_services.stabilityPath)),
      m_growth(GrowthHistory::load(m_services.growthPath, *m_services.clock)),
      m_holds(HoldBook::load(m_services.holdsPath)),
      m_holdWorker(std::make_unique<HoldWorker>(m_services.holdsPath))
{
    // Whatever our stores set aside, on whichever thread, is told here; only
    // the files of the watcher's own folders are its concern.
    {
        QPointer<Watch> self(this);
        const QString product = QFileInfo(m_services.holdsPath).absolutePath();
        const QString settings = QFileInfo(m_defaults.path()).absolutePath();
        m_keptListener = KeptCopy::listen([self, product, settings](const KeptCopy &kept) {
            const QString folder = QFileInfo(kept.keptAs).absolutePath();
            if (folder != product && folder != settings)
                return;
            if (QCoreApplication *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application, [self, kept] {
                        if (self)
                            self->tellKept(kept);
                    },
                    Qt::QueuedConnection);
        });
    }
    // A file of ours whose lock another program kept: told once, naming it.
    {
        QPointer<Watch> self(this);
        m_heldLockListener = HeldLock::listen([self](const HeldLock &held) {
            if (QCoreApplication *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application, [self, held] {
                        if (self)
                            self->tellHeldLock(held);
                    },
                    Qt::QueuedConnection);
        });
    }
    m_timer.setInterval(tickMilliseconds / m_services.waitDivisor());
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Watch::tick);
    connect(&m_center, &DesktopNotifications::activated, this, &Watch::respond);
    // A notice that left the screen can no longer be clicked.
    connect(&m_center, &DesktopNotifications::closed, this, [this](const QString &id) { m_routes.remove(id); });
    // A notice the service did not show has nothing to open; it is not retried.
    connect(&m_center, &DesktopNotifications::answered, this, [this](const QString &id, bool shown) {
        if (!shown)
            m_routes.remove(id);
    });
    // Whether a service is there is known shortly after start, and changes when one comes or goes.
    connect(&m_center, &DesktopNotifications::authorizationChanged, this, &Watch::refreshAuthorization);
}

Watch::~Watch()
{
    KeptCopy::endListening(m_keptListener);
    HeldLock::endListening(m_heldLockListener);
}

Watch::Launch Watch::launch()
{
    const std::optional<bool> enabled = m_defaults.boolValue(WatchContract::Key::enabled);
    if (enabled && !*enabled)
        return Launch::switchedOff;

    const QString build = QCoreApplication::applicationVersion();
    m_defaults.setValues({{WatchContract::Key::build,
                           build.isEmpty() ? std::nullopt : std::optional(SettingsValue::text(build))},
                          {WatchContract::Key::observingSince, SettingsValue::date(m_started)}});

    m_signals = new BusSignals(this);
    connect(m_signals, &BusSignals::received, this, &Watch::onBusSignal);
    m_signals->observe(m_bus);

    WakeKey::loadOrCreate(m_services.keyPath);

    // Before anything else touches the book: processes that kept copies of it
    // still name and hold stopped are resumed (re-identified), off this thread.
    m_keptPass = std::make_shared<HoldBook::KeptPass>();
    resumeKeptCopies();

    // The launch task: after this returns, like the first tick before it.
    // Notices need only a running notification service: the refresh reads
    // whether one answers.
    QTimer::singleShot(0, this, [this] {
        refreshAuthorization();
        checkPreviousSession();
    });

    tick();
    m_timer.start();
    return Launch::running;
}

void Watch::resumeKeptCopies()
{
    if (!m_keptPass || m_resumingKept)
        return;
    m_resumingKept = true;
    QPointer<Watch> self(this);
    m_holdWorker->run<HoldBook::KeptResume>(
        [pass = m_keptPass](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &) {
            return HoldBook::resumeKeptCopies(
                path, QDeadlineTimer(std::min<qint64>(lockDeadline.remainingTime(), keptResumeMilliseconds)), *pass);
        },
        [self](const HoldBook::KeptResume &resume) {
            if (!self)
                return;
            self->m_resumingKept = false;
            if (!resume.error.isEmpty())
                qWarning().noquote() << resume.error;
            if (!resume.complete)
                return; // the next tick goes on
            self->m_keptPass.reset();
            if (resume.resumed > 0)
                qInfo("KorvaneWatch: resumed %d process(es) that kept copies of the hold book still held stopped.",
                      resume.resumed);
        });
}

void Watch::terminate()
{
    m_timer.stop();
    // Bounded: what is not resumed in time stays in the book for the
    // watchdogs and the next start.
    m_holdWorker->stop();
    HoldWorker::resumeAllBefore(m_services.holdsPath, QDeadlineTimer(HoldWorker::quitWaitMilliseconds));
    endSession(m_services.clock->now());
}

// Only this boot's session: when the examination has not opened it yet, the
// last session is an earlier boot's, and closing it would pass a crash of
// that boot off as a clean end.
void Watch::endSession(const QDateTime &now)
{
    if (m_stability.sessions.isEmpty() || !m_services.bootTime)
        return;
    const std::optional<QDateTime> boot = m_services.bootTime();
    if (!boot)
        return;
    const QDateTime &logged = m_stability.sessions.last().boot;
    if (qAbs(logged.secsTo(*boot)) > StabilityLog::bootTolerance)
        return;
    m_stability.endCleanly(now);
    m_stability.save(m_services.stabilityPath, *m_services.clock);
}

void Watch::follow(SleepWatch &sleep, PowerOffWatch &powerOff)
{
    connect(&sleep, &SleepWatch::woke, this, &Watch::didWake);
    connect(&powerOff, &PowerOffWatch::poweringOff, this, &Watch::endingCleanly);
}

void Watch::onBusSignal(const QString &name, const QMap<QString, QString> &fields)
{
    QVariantMap userInfo;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        userInfo.insert(it.key(), it.value());
    if (name == WatchContract::requestNotifications)
        requestNotifications();
    else if (name == WatchContract::settingsChanged)
        tickNow();
    else if (name == WatchContract::snoozeChanged)
        Q_EMIT snoozeChanged();
    else if (name == WatchContract::autopilotFinished)
        autopilotFinished(userInfo);
    else if (name == WatchContract::postNotice)
        postNotice(userInfo);
}

void Watch::didWake()
{
    m_busy.reset();
    m_activity = ActivityTracker();
    m_started = m_services.clock->now();
    m_defaults.setValues({{WatchContract::Key::observingSince, SettingsValue::date(m_started)},
                          {WatchContract::Key::busySince, std::nullopt}});
}

void Watch::endingCleanly()
{
    endSession(m_services.clock->now());
}

void Watch::refreshAuthorization()
{
    const bool allowed = m_center.authorized();
    // The status follows the service: allowed while one answers, not asked while none does.
    const auto status = allowed ? WatchContract::NoticePermission::allowed
                                : WatchContract::NoticePermission::notAsked;
    // Asked every minute; the shared file is rewritten only when the answer changed.
    m_defaults.setValues({{WatchContract::Key::notificationsAllowed, SettingsValue::boolean(allowed)},
                          {WatchContract::Key::notificationStatus, SettingsValue::integer(qint64(status))}});
}

void Watch::requestNotifications()
{
    QTimer::singleShot(0, this, [this] { refreshAuthorization(); });
}

void Watch::checkPreviousSession()
{
    const StabilityLog log = m_stability;
    const QDateTime now = m_services.clock->now();
    const std::optional<QDateTime> boot = m_services.bootTime ? m_services.bootTime() : std::nullopt;
    if (!boot) {
        // Without a boot time there is no session to open; the log stays as it is.
        m_sessionChecked = true;
        Q_EMIT sessionExamined();
        return;
    }
    const PreviousBoot::Evidence evidence = m_services.evidence;
    const QDateTime bootTime = *boot;
    OffMainThread::whenReady(
        OffMainThread::run([log, bootTime, now, evidence] { return PreviousBoot::examine(log, bootTime, now, evidence); }),
        this, [this, bootTime](const PreviousBoot::Result &result) {
            m_stability = result.log;
            m_sessionChecked = true;
            m_stability.save(m_services.stabilityPath, *m_services.clock);
            if (result.restart) {
                m_restartAnnouncedAtLogin = true;
                const QDateTime present = m_services.clock->now();
                const qsizetype count =
                    m_stability.restartsWithin(PreviousBoot::countWindow, present).size();
                const PreviousBoot::Text text = PreviousBoot::notice(*result.restart, count);
                Notice notice;
                notice.id = PreviousBoot::noticeID(bootTime);
                notice.title = text.title;
                notice.body = text.body;
                notice.threadId = QStringLiteral("korvane-stability");
                deliver(notice, {});
            }
            Q_EMIT sessionExamined();
        });
}

void Watch::tick()
{
    // 1. Reading and history.
    const Sample reading = m_services.sample();
    const QDateTime now = reading.date;
    WatchGate::keepRecent(m_history, reading, historySpan);

    // 2. Forecast. Linux swap does not grow by itself.
    const MemoryForecast forecast = MemoryForecast::evaluate(m_history, now, uint64_t(0));
    m_forecast = forecast;

    // 3. Regular scan.
    const double interval = forecast.risk == MemoryRisk::calm ? calmScanInterval : riskScanInterval;
    if (WatchGate::due(now, m_lastScan, interval))
        scan(reading);

    // 4. A rescue offer never outlives a calm forecast.
    if (forecast.risk == MemoryRisk::calm)
        m_rescuable.clear();

    // 5. Holds, icon and panel.
    resumeKeptCopies();
    enforceHolds(now);
    Q_EMIT changed();

    // 6. Freeze.
    wakeAutopilotIfNeeded(forecast, now);
    QTimer::singleShot(0, this, [this, forecast, now] { warnIfNeeded(forecast, now); });

    // 7. Hot.
    const bool hot = hotThermal(reading.thermal) || (reading.cpu && *reading.cpu >= hotCPU);
    if (hot && WatchGate::due(now, m_lastScan, hotScanInterval))
        scan(reading);

    // 8. Heartbeat.
    if (WatchGate::due(now, m_lastHeartbeat, heartbeatInterval / m_services.waitDivisor()))
        heartbeat(reading, now);

    // 9. Sleep blockers.
    const std::optional<bool> lid = m_services.lidClosed ? m_services.lidClosed() : std::nullopt;
    readAssertionsIfUseful(reading, lid, now);

    // 10. Heat readings only through one uninterrupted hot period.
    if (!hotThermal(reading.thermal))
        m_heatLoad = HeatLoad();

    // 11-16. Issues.
    assembleIssues(now, lid);
    QTimer::singleShot(0, this, [this, now] { warnAboutIssues(now); });
}

void Watch::heartbeat(const Sample &reading, const QDateTime &now)
{
    m_lastHeartbeat = now;
    // One locked rewrite of the shared file for both.
    const qint64 footprint = qint64(reading.ownMemory.value_or(0));
    m_defaults.setValues({{WatchContract::Key::footprint, SettingsValue::integer(footprint)},
                          {WatchContract::Key::heartbeat, SettingsValue::date(now)}});
    QTimer::singleShot(0, this, [this] { refreshAuthorization(); });
    weeklyTick(now);

    if (!m_sessionChecked)
        return;
    const MemoryRisk risk = m_forecast ? m_forecast->risk : MemoryRisk::calm;
    const StateSnapshot snapshot(now, reading.swap, reading.swapTotal, reading.physical, reading.freeDisk,
                                 reading.pressure, reading.thermal, risk, reading.cpu, m_busiest,
                                 m_services.lidClosed ? m_services.lidClosed() : std::nullopt);
    const bool lastClean = !m_stability.sessions.isEmpty() && m_stability.sessions.last().clean;
    if (!snapshot.worthSaving(m_savedSnapshot, snapshotRefresh) && !lastClean)
        return;
    m_stability.heartbeat(snapshot);
    m_stability.save(m_services.stabilityPath, *m_services.clock);
    m_savedSnapshot = snapshot;
}

void Watch::readAssertionsIfUseful(const Sample &reading, std::optional<bool> lid, const QDateTime &now)
{
    const bool useful = lid.value_or(false) || (reading.cpu && *reading.cpu >= assertionCPU);
    if (!useful || !WatchGate::due(now, m_lastAssertions, assertionInterval) || m_readingAssertions
        || !m_services.assertions)
        return;
    m_lastAssertions = now;
    m_readingAssertions = true;
    OffMainThread::whenReady(OffMainThread::run(m_services.assertions), this, [this](const QString &assertions) {
        m_blockers = SleepGuard::blockers(assertions);
        m_readingAssertions = false;
    });
}

void Watch::assembleIssues(const QDateTime &now, std::optional<bool> lid)
{
    const int cores = m_services.cores;
    const std::optional<HeatCause> heatCause = m_heatLoad.cause(now, cores);
    std::vector<StabilityIssue> issues =
        StabilityAnalyzer::issues(m_history, m_busiest, lid, m_stability, now, heatCause, cores);
    if (const std::optional<StabilityIssue> lidWork =
            SleepGuard::lidClosedHeavyWork(m_history, lid, m_busiest, m_blockers, now))
        issues.push_back(*lidWork);
    for (const StabilityIssue &budget : Budgets::overBudget(Budgets::load(m_defaults), m_footprints))
        issues.push_back(budget);
    for (const GrowthTrend &trend : GrowthWatch::trends(m_growth, now))
        issues.push_back(StabilityIssue(StabilityKind::growth, false, trend.app + QStringLiteral(" keeps growing"),
                                        trend.summary(), growthAdvice, trend.app));
    if (m_stuck)
        issues.push_back(*m_stuck);
    m_issues = std::move(issues);
}

void Watch::deliver(const Notice &notice, const Route &route)
{
    QTimer::singleShot(0, this, [this, notice, route] {
        m_routes.insert(notice.id, route);
        Notice shown = notice;
        // A click on the notice itself is what opens the page.
        shown.actions.prepend({clickAction, QStringLiteral("Open")});
        // Sent without waiting; a failure is not retried, the notice simply was not shown.
        if (!m_center.post(shown))
            m_routes.remove(notice.id);
    });
}

} // namespace korvane
