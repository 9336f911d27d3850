// The fix model's state, its start and its settings.
#include "app/model/RecoveryModel.h"
#include "core/diagnosis/RunningApps.h"

#include "app/model/AppModel.h"
#include "core/alerts/SignedNotice.h"
#include "core/alerts/WakeKey.h"
#include "core/alerts/WatchContract.h"
#include "core/companion/CompanionHub.h"
#include "core/companion/CompanionInstaller.h"
#include "core/companion/CompanionWire.h"
#include "core/companion/PeerTrust.h"
#include "core/diagnosis/LinuxAppIds.h"
#include "app/model/KeptTelling.h"
#include "platform/AppLaunch.h"
#include "platform/BusSignals.h"
#include "platform/DesktopNotifications.h"
#include "platform/HeldLock.h"
#include "platform/ProductFolder.h"
#include "platform/SleepWatch.h"

#include <QDebug>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <QCoroTimer>

#include <chrono>

namespace korvane {

// Looks only at the finding's fix, not at the phase, so the answer is the same at every stage of
// the run. The test of `fix` comes first because a finding may carry none.
double FixRun::settleTime() const
{
    return finding.fix && finding.fix->restarts ? settleAfterRestart : settleAfterStop;
}

// `failed` and `done` are the two end phases and count as inactive; a run is created as `acting`,
// so it is active from the start.
bool FixRun::active() const
{
    using C = Phase::Case;
    return phase.is(C::acting) || phase.is(C::measuring) || phase.is(C::confirming);
}

namespace {

QCoro::Task<> timerSleep(double seconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent; the precise type aims at the
    // millisecond.
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(std::chrono::milliseconds(qint64(std::max(0.0, seconds) * 1000.0)));
    co_await qCoro(timer).waitForTimeout();
}

// A missing value, or one of another type, reads as on.
bool toggle(const SettingsStore &defaults, const QString &key)
{
    const std::optional<SettingsValue> value = defaults.value(key);
    if (!value)
        return true;
    return defaults.boolValue(key).value_or(true);
}

// The desktop's running applications as the detectors know them: the bundle
// identifier the detectors compare against where one is mapped, else the
// desktop id; the desktop entry's file as the bundle path.

} // namespace

RecoveryModel::RecoveryModel(QObject *parent)
    : RecoveryModel(Environment{}, parent)
{
}

// The order matters. Empty environment entries are filled first, because all that follows uses
// them unchecked. The two listeners come before the stores are loaded, so a file set aside during
// loading is heard. The hold worker must exist before startChecks(), which queues its job there.
// No owner is set yet, so anything noted here is only logged and listed; setApp() shows it later.
RecoveryModel::RecoveryModel(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{
    if (!m_env.clock)
        m_env.clock = &SystemClock::shared();
    if (!m_env.defaults)
        m_env.defaults = &SharedSnooze::defaults();
    if (m_env.productFolder.isEmpty())
        m_env.productFolder = ProductFolder::defaultPath();
    if (!m_env.sleep)
        m_env.sleep = timerSleep;
    // Once the default is filled in, a given lister and the built-in one look alike, so the flag
    // records the difference here.
    if (!m_env.runningApps) {
        m_env.runningApps = [] { return RunningApps::current(); };
        m_appsFromTable = true;
    }
    if (!m_env.frontmost)
        m_env.frontmost = AppLaunch::frontmost;
    if (!m_env.terminateApplication)
        m_env.terminateApplication = [] { QCoreApplication::exit(0); };
    // When the front process cannot be told, the optional is empty and the answer is false.
    if (!m_env.applicationInFront)
        m_env.applicationInFront = [] {
            const std::optional<int32_t> front = AppLaunch::frontmostPID();
            return front && *front == int32_t(QCoreApplication::applicationPid());
        };
    SettingsStore &defaults = *m_env.defaults;

    // Whatever our stores set aside from now on, on whichever thread, is told
    // here; only files of this model's folders are its concern.
    {
        QPointer<RecoveryModel> self(this);
        // The folders are captured as plain strings because the listener may run on another
        // thread, where the model's members must not be read.
        const QString product = QDir(m_env.productFolder).absolutePath();
        const QString settings = QFileInfo(defaults.path()).absolutePath();
        m_keptListener = KeptCopy::listen([self, product, settings](const KeptCopy &kept) {
            const QString folder = QFileInfo(kept.keptAs).absolutePath();
            if (folder != product && folder != settings)
                return;
            // There is no application object before it is built or after it has ended, and then
            // there is no event loop to hand the copy to.
            QCoreApplication *application = QCoreApplication::instance();
            if (!application)
                return;
            // Queued on the application, not on the model: the pointer to the model is tested only
            // on the main thread, where the model also ends, so it cannot vanish between the test
            // and the use.
            QMetaObject::invokeMethod(
                application,
                [self, kept] {
                    if (!self)
                        return;
                    self->noteKept(kept);
                    self->publish();
                },
                Qt::QueuedConnection);
        });
    }

    // A file of ours whose lock another program kept: told once, naming it.
    {
        QPointer<RecoveryModel> self(this);
        m_heldLockListener = HeldLock::listen([self](const HeldLock &held) {
            if (QCoreApplication *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application,
                    [self, held] {
                        // Logged before the model is tested, so the message is written even when
                        // the model has gone or has no owner to show a toast.
                        qWarning().noquote() << held.text();
                        if (self && self->m_app)
                            self->m_app->toasts().notify(held.text());
                    },
                    Qt::QueuedConnection);
        });
    }

    m_stabilityLog = StabilityLog::load(fileURL(StabilityLog::fileName));
    m_budgets = Budgets::load(defaults);
    m_holds = HoldBook::load(fileURL(QStringLiteral("holds.json")));
    // The worker gets the same path that `m_holds` was just read from. From here on the book's
    // changes go through it, and `m_holds` is the main thread's copy.
    m_holdWorker = std::make_unique<HoldWorker>(fileURL(QStringLiteral("holds.json")));
    m_shieldWarnings = toggle(defaults, Key::shieldWarnings);
    m_shieldRescue = toggle(defaults, Key::shieldRescue);
    m_weeklySummary = toggle(defaults, Key::weeklySummary);
    std::optional<KeptCopy> kept;
    m_growth = GrowthHistory::load(fileURL(GrowthHistory::fileName), *m_env.clock, &kept);
    noteKept(kept);
    // Taken right after the load, so a later difference in the file's time shows that another
    // writer changed it. A missing file gives an invalid date, which is kept as no stamp at all.
    m_growthFileStamp = QFileInfo(fileURL(GrowthHistory::fileName)).lastModified().toUTC();
    if (!m_growthFileStamp->isValid())
        m_growthFileStamp.reset();
    const QString ledgerPath = fileURL(RecoveryLedger::fileName);
    // The same variable serves both loads; emptied so that a growth copy is not taken for one of
    // the ledger's.
    kept.reset();
    m_ledger = RecoveryLedger::load(ledgerPath, *m_env.clock, &kept);
    noteKept(kept);
    m_ledgerWriter = std::make_shared<RecoveryLedger::Writer>(ledgerPath, *m_env.clock);
    loadAutopilot();
    startChecks();

    if (m_env.watchSleep) {
        m_sleepWatch = std::make_unique<SleepWatch>();
        QPointer<RecoveryModel> self(this);
        // Connected before the watch starts, so an early wake is not missed.
        connect(m_sleepWatch.get(), &SleepWatch::woke, this, [self] {
            if (self)
                self->machineWoke(self->now());
        });
        m_sleepWatch->start();
    }
    if (m_env.startCompanion && m_env.productFolder == ProductFolder::defaultPath())
        startCompanion();
}

// Stops new calls from both listeners. Calls already queued on the application still run, but find
// their pointer to the model null.
RecoveryModel::~RecoveryModel()
{
    KeptCopy::endListening(m_keptListener);
    HeldLock::endListening(m_heldLockListener);
}

// The way in for one copy set aside while running. A load and the listener can both report the
// same file; addKept() lets only the first through, so there is one log line and one toast. It
// does not emit `changed()`; that is left to the caller.
void RecoveryModel::noteKept(const std::optional<KeptCopy> &kept)
{
    if (!kept || !addKept(*kept))
        return;
    qWarning().noquote() << kept->text();
    if (m_app)
        m_app->toasts().notify(kept->text());
    rememberTold({kept->keptAs});
}

// Copies are told apart by the path they were kept at. The set of known paths outlives
// dismissKeptCopies(), so a dismissed copy does not come back in this session.
bool RecoveryModel::addKept(const KeptCopy &kept)
{
    if (m_keptKnown.contains(kept.keptAs))
        return false;
    m_keptKnown.insert(kept.keptAs);
    m_keptCopies.append(kept);
    return true;
}

// A missing setting gives an empty list, and entries that are not text are skipped.
QStringList RecoveryModel::storedTold() const
{
    QStringList told;
    if (const auto stored = m_env.defaults->arrayValue(Key::keptCopiesTold)) {
        for (const SettingsValue &value : *stored) {
            if (const auto path = value.toText())
                told.append(*path);
        }
    }
    return told;
}

QStringList RecoveryModel::keptFolders() const
{
    QStringList folders{QDir(m_env.productFolder).absolutePath()};
    const QString settings = QFileInfo(m_env.defaults->path()).absolutePath();
    // Without a path there is no settings folder to look in, and a folder shared with the product
    // files is listed once.
    if (!m_env.defaults->path().isEmpty() && !folders.contains(settings))
        folders.append(settings);
    return folders;
}

void RecoveryModel::startChecks()
{
    // On the hold worker, so both come after any change of the book asked
    // before: first the processes kept copies of the book still name and
    // hold stopped are resumed, then the folders are looked through. The
    // window and the instance socket never wait for either.
    QPointer<RecoveryModel> self(this);
    const QStringList folders = keptFolders();
    struct Checks {
        HoldBook::KeptResume resume;
        QList<KeptCopy> found;
    };
    // The job holds its own share of the pass, so the pass outlives the model if need be.
    // `m_resumingKept` keeps a second job from being queued on it until tookKeptResume() clears
    // the flag.
    m_keptPass = std::make_shared<HoldBook::KeptPass>();
    m_resumingKept = true;
    m_holdWorker->run<Checks>(
        [folders, pass = m_keptPass](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &) {
            Checks out;
            // The shorter of the two times wins: with 30,000 ms left for the lock the resume gets
            // 10,000, with 4,000 left it gets 4,000.
            out.resume = HoldBook::resumeKeptCopies(
                path, QDeadlineTimer(std::min<qint64>(lockDeadline.remainingTime(), keptResumeMilliseconds)), *pass);
            out.found = KeptTelling::find(folders);
            return out;
        },
        [self](const Checks &checks) {
            // The result can arrive after the model has ended.
            if (!self)
                return;
            self->tookKeptResume(checks.resume);
            self->tellKeptCopiesFound(checks.found);
            self->m_startChecksDone = true;
        });
}

void RecoveryModel::resumeKeptCopies()
{
    // No pass means every copy has been read; a set flag means a job is still out. Either way
    // there is nothing to queue, so calling this often costs little.
    if (!m_keptPass || m_resumingKept)
        return;
    m_resumingKept = true;
    QPointer<RecoveryModel> self(this);
    m_holdWorker->run<HoldBook::KeptResume>(
        [pass = m_keptPass](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &) {
            return HoldBook::resumeKeptCopies(
                path, QDeadlineTimer(std::min<qint64>(lockDeadline.remainingTime(), keptResumeMilliseconds)), *pass);
        },
        [self](const HoldBook::KeptResume &resume) {
            if (self)
                self->tookKeptResume(resume);
        });
}

void RecoveryModel::tookKeptResume(const HoldBook::KeptResume &resume)
{
    m_resumingKept = false;
    if (!resume.error.isEmpty())
        qWarning().noquote() << resume.error;
    // The pass is kept, so the next job continues from it instead of starting over.
    if (!resume.complete)
        return; // the next reading goes on
    // Dropping the pass marks the work as over: later calls of resumeKeptCopies() return at once.
    m_keptPass.reset();
    if (resume.resumed > 0)
        qInfo("Korvane: resumed %d process(es) that kept copies of the hold book still held stopped.", resume.resumed);
}

void RecoveryModel::tellKeptCopiesFound(const QList<KeptCopy> &found)
{
    const KeptTelling::Plan plan = KeptTelling::plan(found, storedTold());
    // With 8 untold copies and a limit of 3, `summed` is 5: indexes 0 to 4 go into the one
    // summary, 5 to 7 are told by name. With 2 untold copies `summed` is 0 and no summary appears.
    const qsizetype named = std::min(plan.untold.size(), KeptTelling::toldByName);
    const qsizetype summed = plan.untold.size() - named;
    // The oldest are summed up; the newest are told by name, newest last.
    for (qsizetype i = 0; i < plan.untold.size(); ++i) {
        const KeptCopy &copy = plan.untold[i];
        // addKept() must stand first: the summed copies still have to join the list, and a copy
        // already noted in this session is not told again.
        if (!addKept(copy) || i < summed)
            continue;
        qWarning().noquote() << copy.text();
        if (m_app)
            m_app->toasts().notify(copy.text());
    }
    if (summed > 0) {
        qWarning().noquote() << KeptTelling::more(summed);
        if (m_app)
            m_app->toasts().notify(KeptTelling::more(summed));
    }
    writeTold(plan.told);
    if (!plan.untold.isEmpty())
        publish();
}

void RecoveryModel::rememberTold(const QStringList &keptAs)
{
    // Copies set aside one after another are written in one go.
    m_toldPending += keptAs;
    if (m_toldFlushQueued)
        return;
    m_toldFlushQueued = true;
    QPointer<RecoveryModel> self(this);
    // A zero timer fires once control is back in the event loop. Three copies noted in one go
    // queue one flush: the first sets the flag, the other two only add their paths.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // The flag and the pending list are cleared before writing, so a copy noted afterwards
        // queues a flush of its own. The stored list is read afresh, which keeps what
        // tellKeptCopiesFound() wrote in the meantime.
        self->m_toldFlushQueued = false;
        const QStringList pending = std::exchange(self->m_toldPending, {});
        self->writeTold(KeptTelling::remember(self->storedTold(), pending));
    });
}

void RecoveryModel::writeTold(const QStringList &told)
{
    // An unchanged list is not written again.
    if (told == storedTold())
        return;
    SettingsValue::Array array;
    for (const QString &path : told)
        array.append(SettingsValue::text(path));
    m_env.defaults->setArray(Key::keptCopiesTold, array);
}

void RecoveryModel::dismissKeptCopies()
{
    if (m_keptCopies.isEmpty())
        return;
    // Only the list shown is emptied; the known paths and the stored told list stay.
    m_keptCopies.clear();
    publish();
}

void RecoveryModel::loadAutopilot()
{
    // The stored state with the default rules it lacks; nothing is written back here.
    m_autopilot = AutopilotState::load(ProductFolder(m_env.productFolder, *m_env.clock));
}

void RecoveryModel::startCompanion()
{
    m_hub = std::make_unique<CompanionHub>(CompanionWire::defaultSocketPath(), PeerTrust::installedBridge);
    QPointer<RecoveryModel> self(this);
    // Set before the hub starts, so the first change is not lost. Clearing `m_lastTabs` makes the
    // next tab listing due at once for the new set of browsers.
    m_hub->setOnChange(this, [self](const QStringList &browsers) {
        if (!self)
            return;
        self->m_companionBrowsers = browsers;
        self->m_lastTabs.reset();
        self->publish();
    });
    if (const auto error = m_hub->start()) {
        qWarning("Korvane: browser companion listener did not start: %s",
                 qPrintable(error->description()));
        return;
    }
    const QString bridge = PeerTrust::installedBridgePath();
    const QFileInfo info(bridge);
    // Manifests are refreshed only when the bridge is there and can be run. A listener that failed
    // to start has returned before this point.
    if (info.isFile() && info.isExecutable())
        CompanionInstaller::refreshInstalledManifests(bridge, companionExtensionID,
                                                      CompanionInstaller::defaultSupportDirectory(),
                                                      QDir::homePath());
}

// Static, so it knows no environment and uses the default folder; a model given another folder has
// to go through fileURL().
QString RecoveryModel::ledgerURL(const QString &name)
{
    return QDir(ProductFolder::defaultPath()).filePath(name);
}

QString RecoveryModel::fileURL(const QString &name) const
{
    return QDir(m_env.productFolder).filePath(name);
}

QDateTime RecoveryModel::now() const
{
    return m_env.clock->now();
}

QCoro::Task<> RecoveryModel::sleep(double seconds) const
{
    // Copied into the coroutine's frame, so the callable stays alive while suspended even if the
    // model ends; nothing of the model is touched after the wait.
    const SleepFn sleeper = m_env.sleep;
    co_await sleeper(seconds);
}

// Directly connected slots run inside this call, so members that belong together must be set
// before it.
void RecoveryModel::publish()
{
    Q_EMIT changed();
}

void RecoveryModel::setApp(AppModel *app)
{
    m_app = app;
    // Copies found while starting, before there was a window to tell: the
    // card lists them all, the toast the newest.
    if (m_app && !m_keptCopies.isEmpty())
        m_app->toasts().notify(m_keptCopies.last().text());
}

void RecoveryModel::clearReviewing()
{
    m_reviewing.reset();
    publish();
}

// Saved before the notice goes out, so a receiver that reads the settings in answer finds the new
// budgets.
void RecoveryModel::setBudgets(const QList<MemoryBudget> &budgets)
{
    m_budgets = budgets;
    Budgets::save(m_budgets, *m_env.defaults);
    postSettingsChanged();
    publish();
}

void RecoveryModel::setShowingRescue(bool on)
{
    m_showingRescue = on;
    publish();
}

// Stored before the notice is posted, for the same reason as in setBudgets().
void RecoveryModel::setShieldWarnings(bool on)
{
    m_shieldWarnings = on;
    m_env.defaults->setBool(Key::shieldWarnings, on);
    postSettingsChanged();
    publish();
}

void RecoveryModel::setShieldRescue(bool on)
{
    m_shieldRescue = on;
    m_env.defaults->setBool(Key::shieldRescue, on);
    publish();
}

void RecoveryModel::setWeeklySummary(bool on)
{
    m_weeklySummary = on;
    m_env.defaults->setBool(Key::weeklySummary, on);
    // Weekly notices carry their due time in their id, so withdraw every one
    // we posted rather than a fixed id that was never used.
    if (DesktopNotifications *centre = noticeCenter())
        centre->withdraw(centre->delivered(QStringLiteral("weekly-")));
    publish();
}

// The diagnosis's own label wins over the wording by state. An unknown state leaves the switch and
// ends as "Unavailable", while "Reading…" means there has been no diagnosis yet.
QString RecoveryModel::memoryLabel() const
{
    if (!m_diagnosis)
        return QStringLiteral("Reading…");
    if (!m_diagnosis->label.isEmpty())
        return m_diagnosis->label;
    switch (m_diagnosis->state.value()) {
    case MachineState::Case::comfortable:
        return QStringLiteral("Comfortable");
    case MachineState::Case::strained:
        return QStringLiteral("Short on memory");
    case MachineState::Case::struggling:
        return QStringLiteral("Struggling");
    case MachineState::Case::unknown:
        break;
    }
    return QStringLiteral("Unavailable");
}

// What was tracked before the sleep is dropped and observation starts again at `at`, so the time
// asleep does not count as time observed.
void RecoveryModel::machineWoke(const QDateTime &at)
{
    m_busy.reset();
    m_activity = ActivityTracker();
    m_lastWake = at;
    m_sidecars.observingSince = at;
}

// A centre given in the environment goes before the owner's. Without either the result is null, so
// callers have to test it.
DesktopNotifications *RecoveryModel::noticeCenter() const
{
    if (m_env.notifications)
        return m_env.notifications;
    return m_app ? &m_app->alerts().notificationService().center() : nullptr;
}

bool RecoveryModel::appNotificationsAllowed() const
{
    return m_app && m_app->alerts().appNotificationsAllowed();
}

void RecoveryModel::postSettingsChanged() const
{
    BusSignals::post(WatchContract::settingsChanged);
}

void RecoveryModel::postSigned(const QString &name, const QMap<QString, QString> &fields) const
{
    // Without the shared key the watcher could not trust the notice: nothing is sent.
    const std::optional<WakeKey> key = WakeKey::loadOrCreate(WakeKey::defaultURL());
    if (!key)
        return;
    BusSignals::post(name, SignedNotice::sign(name, fields, *key, now()));
}

QList<RunningApp> RecoveryModel::listRunningApps() const
{
    return m_env.runningApps();
}

bool RecoveryModel::watcherRunning() const
{
    return m_env.watcher && m_env.watcher->running();
}

bool RecoveryModel::watcherOnDuty() const
{
    const WatcherControl *watcher = m_env.watcher;
    if (!watcher)
        return false;
    // Two fallbacks: a status never stored reads as 0, and a number that matches no known
    // permission counts as not asked.
    const qint64 raw = m_env.defaults->integerValue(WatchContract::Key::notificationStatus).value_or(0);
    const WatchContract::NoticePermission permission =
        WatchContract::noticePermission(raw).value_or(WatchContract::NoticePermission::notAsked);
    return WatchContract::helperOnDuty(watcher->enabled(), watcher->running(), watcher->heartbeat(),
                                       permission, now());
}

} // namespace korvane
