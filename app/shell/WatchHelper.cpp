/*
 * Supervises a separate watcher program: it brings the login item and the running processes into
 * line with a stored on/off setting, and reports what state the watcher is in. apply() is the
 * central step; it registers, launches, replaces or stops copies, and hands slow work to timers.
 * While such a timed start is under way, m_startPending keeps further apply() calls from starting
 * another. Known copies are cached in m_copies and their process handles in m_handles, and even
 * const queries such as running() refresh and prune both. Build, heartbeat, footprint and notice
 * permission are read from the settings store.
 */
#include "app/shell/WatchHelper.h"

#include "app/model/AppModel.h"
#include "core/alerts/SignedNotice.h"
#include "core/alerts/WakeKey.h"
#include "kit/TrayPresence.h"
#include "platform/BusSignals.h"
#include "platform/Clock.h"
#include "platform/DateCoding.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane {

namespace {

QString besideThisProgram(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Fills in only the fields left blank, so a caller can replace any one of them. Afterwards both
// pointers are non-null, which the constructor relies on when it dereferences them, and post can
// be called without a check.
WatchHelper::Environment completed(WatchHelper::Environment env)
{
    if (env.watcherProgram.isEmpty())
        env.watcherProgram = besideThisProgram(QStringLiteral("KorvaneWatch"));
    if (env.mainProgram.isEmpty())
        env.mainProgram = QCoreApplication::applicationFilePath();
    if (env.autostartFolder.isEmpty())
        env.autostartFolder = LoginItem::defaultFolder();
    if (!env.defaults)
        env.defaults = &SharedSnooze::defaults();
    if (!env.clock)
        env.clock = &SystemClock::shared();
    if (env.ownBuild.isEmpty())
        env.ownBuild = QCoreApplication::applicationVersion();
    if (!env.post) {
        env.post = [](const QString &name, const QMap<QString, QString> &fields) { BusSignals::post(name, fields); };
    }
    return env;
}

} // namespace

WatchHelper::WatchHelper(QObject *parent)
    : WatchHelper(Environment{}, parent)
{
}

// Members are initialised in the order of their declaration, so m_env has to be declared ahead of
// the members that read from it here.
WatchHelper::WatchHelper(Environment environment, QObject *parent)
    : QObject(parent),
      m_env(completed(std::move(environment))),
      m_watcherProgram(m_env.watcherProgram),
      m_defaults(*m_env.defaults),
      m_clock(*m_env.clock),
      m_ownBuild(m_env.ownBuild),
      m_service(QStringLiteral("korvane-watch.desktop"), m_env.watcherProgram, QStringLiteral("Korvane Watch"),
                m_env.autostartFolder),
      m_mainApp(QStringLiteral("korvane.desktop"), m_env.mainProgram, QStringLiteral("Korvane"),
                m_env.autostartFolder),
      m_post(m_env.post)
{
    refreshStatuses();
}

WatchHelper::~WatchHelper()
{
    // Only the handles are closed; no copy is asked to quit, so the watcher can outlive this
    // object.
    dropHandles(true);
}

bool WatchHelper::stillRunning(const WatcherProcess::Identity &copy) const
{
    // Handles are cached by pid, but a pid can be reused. If the cached entry belongs to another
    // identity with the same number, it is closed and a new handle is opened below.
    auto it = m_handles.find(copy.pid);
    if (it != m_handles.end() && !(it->first == copy)) {
        ::close(it->second);
        m_handles.erase(it);
        it = m_handles.end();
    }
    if (it == m_handles.end()) {
        // The handle first, then the identity: a pid reused in between
        // fails the check and the handle is not kept.
        const long fd = ::syscall(SYS_pidfd_open, pid_t(copy.pid), 0u);
        // Without a handle, for instance on a kernel lacking this call or when the process is
        // already gone, the identity check alone decides and nothing is cached.
        if (fd < 0)
            return WatcherProcess::alive(copy);
        if (!WatcherProcess::alive(copy)) {
            ::close(int(fd));
            return false;
        }
        it = m_handles.insert(copy.pid, {copy, int(fd)});
    }
    // The handle turns readable once the process has ended.
    pollfd ended{it->second, POLLIN, 0};
    // With a timeout of 0 this returns at once: 0 means no event, so the process still runs, and 1
    // means it has ended.
    return ::poll(&ended, 1, 0) == 0;
}

void WatchHelper::dropHandles(bool all) const
{
    // Closes every handle, or only those whose copy is no longer in m_copies; with no list at all,
    // none is kept. erase() returns the next entry, so the iterator advances only in the other
    // branch.
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (all || !m_copies || !m_copies->contains(it->first)) {
            ::close(it->second);
            it = m_handles.erase(it);
        } else {
            ++it;
        }
    }
}

// --- Derived ---

const WatchHelper::ProgramLook &WatchHelper::program() const
{
    // The look at the file is reused until it is installedRecheck old, or until a failed launch()
    // clears it. Age is measured by uptime, so setting the wall clock does not disturb it.
    const double now = m_clock.uptime();
    if (!m_program || now - m_program->uptime >= installedRecheck)
        m_program = ProgramLook{QFileInfo(m_watcherProgram).isExecutable(),
                                WatcherProcess::resolvedPath(m_watcherProgram), now};
    return *m_program;
}

bool WatchHelper::installed() const
{
    return program().executable;
}

bool WatchHelper::enabled() const
{
    // A missing setting reads as off here; decided() tells it apart from a stored false.
    return m_defaults.boolValue(WatchContract::Key::enabled).value_or(false);
}

bool WatchHelper::decided() const
{
    return m_defaults.value(WatchContract::Key::enabled).has_value();
}

bool WatchHelper::running() const
{
    // The full process scan runs only when no list exists yet. After that the known copies are
    // checked one by one, and ended ones are dropped before their handles are closed. Copies
    // started elsewhere come in through observe() or findCopies().
    if (!m_copies)
        findCopies();
    m_copies->removeIf([this](const WatcherProcess::Identity &copy) { return !stillRunning(copy); });
    dropHandles(false);
    return !m_copies->isEmpty();
}

void WatchHelper::observe(const QList<ProcessRecord> &processes)
{
    // Takes over a process table that was read anyway, which spares a scan of its own.
    QList<WatcherProcess::Identity> seen = WatcherProcess::runningIn(program().resolved, processes);
    // A copy launched while the pass was reading is not in its table yet.
    if (m_copies) {
        for (const WatcherProcess::Identity &known : std::as_const(*m_copies))
            if (!seen.contains(known) && stillRunning(known))
                seen.append(known);
    }
    m_copies = std::move(seen);
    dropHandles(false);
}

void WatchHelper::follow(AppModel &model)
{
    connect(&model, &AppModel::changed, this, [this, &model] {
        const std::optional<Sample> &sample = model.sample();
        // The model also reports changes that bring no new sample; comparing the sample's date
        // keeps the same process table from being evaluated twice.
        if (!sample || sample->date == m_observedReading)
            return;
        m_observedReading = sample->date;
        observe(model.processes());
    });
}

QList<WatcherProcess::Identity> WatchHelper::findCopies() const
{
    // Always scans afresh and replaces the cached list, although the method is const. Callers get
    // a copy, so their list stays the same when m_copies is pruned later.
    m_copies = WatcherProcess::running(m_watcherProgram);
    return *m_copies;
}

bool WatchHelper::outdated() const
{
    // Any difference counts, in either direction: with own build "2.1", a stored "2.0" or "2.2" is
    // outdated. With no stored build the answer is false.
    const std::optional<QString> build = m_defaults.textValue(WatchContract::Key::build);
    return build && *build != m_ownBuild;
}

std::optional<QDateTime> WatchHelper::heartbeat() const
{
    return m_defaults.dateValue(WatchContract::Key::heartbeat);
}

bool WatchHelper::awaitingApproval() const
{
    return m_status == LoginItem::Status::requiresApproval;
}

std::optional<uint64_t> WatchHelper::footprint(const QDateTime &now) const
{
    // The figure counts only while the heartbeat is fresh; an age of exactly heartbeatFreshness is
    // already too old. Missing, zero or negative sizes give no value, which also keeps the
    // unsigned conversion in range.
    const std::optional<qint64> bytes = m_defaults.integerValue(WatchContract::Key::footprint);
    const std::optional<QDateTime> beat = heartbeat();
    if (!bytes || *bytes <= 0 || !beat || DateCoding::secondsBetween(*beat, now) >= WatchContract::heartbeatFreshness)
        return std::nullopt;
    return uint64_t(*bytes);
}

WatchContract::NoticePermission WatchHelper::permission() const
{
    // The detailed status wins when it is present and recognised. Otherwise the plain yes/no
    // setting decides, and both false and missing read as not asked.
    if (const std::optional<qint64> raw = m_defaults.integerValue(WatchContract::Key::notificationStatus))
        if (const auto permission = WatchContract::noticePermission(*raw))
            return *permission;
    return m_defaults.boolValue(WatchContract::Key::notificationsAllowed).value_or(false)
        ? WatchContract::NoticePermission::allowed
        : WatchContract::NoticePermission::notAsked;
}

bool WatchHelper::onDuty(const QDateTime &now) const
{
    return WatchContract::helperOnDuty(installed() && enabled(), running(), heartbeat(), permission(), now);
}

// --- Statuses and start-up ---

void WatchHelper::refreshStatuses()
{
    // These are snapshots: awaitingApproval() reads m_status without asking again, so this has to
    // run after each change to a login item.
    m_status = m_service.status();
    m_mainAppLoginEnabled = m_mainApp.status() == LoginItem::Status::enabled;
}

void WatchHelper::migrateDefault()
{
    // Turns an existing login item into a stored "on" when no choice was ever stored. A stored
    // false is left as it is.
    if (!installed() || decided())
        return;
    const LoginItem::Status status = m_service.status();
    if (status == LoginItem::Status::enabled || status == LoginItem::Status::requiresApproval)
        m_defaults.setBool(WatchContract::Key::enabled, true);
}

void WatchHelper::removeLeftoverLoginItem()
{
    refreshStatuses();
    const std::optional<bool> stored = m_defaults.boolValue(WatchContract::Key::enabled);
    // Only an explicit false matches; a missing setting compares unequal, so an undecided user's
    // login item stays.
    if (stored == false && installed()
        && (m_status == LoginItem::Status::enabled || m_status == LoginItem::Status::requiresApproval)) {
        m_service.unregisterItem();
        refreshStatuses();
    }
}

std::optional<QString> WatchHelper::setMainAppLogin(bool on)
{
    // Statuses are read again even after an error, so they show what is really registered.
    const std::optional<QString> error = on ? m_mainApp.registerItem() : m_mainApp.unregisterItem();
    refreshStatuses();
    return error;
}

// --- Keeping the watcher running ---

void WatchHelper::apply()
{
    // Can be called repeatedly: when the item is registered and a current copy runs, neither is
    // touched. A failed registration is remembered for setWatch() but does not stop the launch.
    if (installed() && enabled()) {
        m_registerError.reset();
        bool justRegistered = false;
        if (m_service.status() != LoginItem::Status::enabled) {
            if (const std::optional<QString> error = m_service.registerItem())
                m_registerError = error;
            else
                justRegistered = m_service.status() == LoginItem::Status::enabled;
        }
        const QList<WatcherProcess::Identity> instances = findCopies();
        // A stored build that differs matters only if a copy is running; with none, the normal
        // launch follows.
        const bool replacing = !instances.isEmpty() && outdated();
        if (m_startPending) {
            // A delayed start, a restart or a replacement is under way.
        } else if (replacing) {
            replace(instances);
        } else if (!instances.isEmpty()) {
            // Running and current.
        } else if (justRegistered) {
            // Right after registering, the start is put off, and the later step launches only if
            // no copy has turned up by then.
            launchIfStillNeeded(registeredDelay);
        } else {
            launch();
        }
    } else {
        // Also taken when the program is missing, whatever the setting says. A start still pending
        // needs no cancelling, because delayedLaunchStep() checks the setting again.
        m_service.unregisterItem();
        for (const WatcherProcess::Identity &instance : findCopies())
            WatcherProcess::terminate(instance);
    }
    refreshStatuses();
}

void WatchHelper::launch()
{
    // A copy started since the last pass (at login, by the user) counts too.
    if (!findCopies().isEmpty())
        return;
    const QDateTime now = m_clock.now();
    if (m_lastLaunch && DateCoding::secondsBetween(*m_lastLaunch, now) <= launchThrottle)
        return;
    // Recorded before the attempt, so a failed launch is throttled like a successful one.
    m_lastLaunch = now;
    int64_t pid = 0;
    if (!WatcherProcess::launch(m_watcherProgram, &pid)) {
        // The program may have gone since it was last looked at.
        m_program.reset();
        return;
    }
    // findCopies() above has filled m_copies, so it can be dereferenced. Adding the new copy lets
    // running() see it without another scan; the signal is sent even if its identity could not be
    // read.
    if (const std::optional<WatcherProcess::Identity> copy = WatcherProcess::started(pid, m_watcherProgram))
        m_copies->append(*copy);
    Q_EMIT launched();
}

void WatchHelper::after(double seconds, std::function<void()> step)
{
    // Using this object as context drops the step if the object is destroyed first. Seconds become
    // whole milliseconds: 0.25 gives 250.
    QTimer::singleShot(int(seconds * 1000), this, std::move(step));
}

void WatchHelper::launchIfStillNeeded(double seconds)
{
    // Set before the wait begins, so an apply() in between does not launch a second copy.
    m_startPending = true;
    after(seconds, [this] { delayedLaunchStep(); });
}

void WatchHelper::delayedLaunchStep()
{
    // The flag is cleared whether or not a launch follows; left set, it would keep apply() from
    // ever starting a copy again.
    m_startPending = false;
    if (installed() && enabled() && !running())
        launch();
}

// An outdated copy is asked to quit; the start of its successor waits until
// it is really gone (a copy still running would otherwise read as current
// once "watchBuild" is removed, and stay). One that ignores the request is
// forced after the grace period.
void WatchHelper::replace(const QList<WatcherProcess::Identity> &instances)
{
    m_replacing = instances;
    m_startPending = true;
    for (const WatcherProcess::Identity &instance : instances)
        WatcherProcess::terminate(instance);
    m_defaults.remove(WatchContract::Key::build);
    // The start time is uptime in milliseconds, and each poll passes it on, so the waits count
    // from the first request to quit.
    watchReplacement(qint64(m_clock.uptime() * 1000));
}

void WatchHelper::watchReplacement(qint64 startedMs)
{
    QList<WatcherProcess::Identity> left;
    for (const WatcherProcess::Identity &instance : std::as_const(m_replacing))
        if (WatcherProcess::alive(instance))
            left.append(instance);
    m_replacing = left;
    // Started at 12500 with uptime now 15.0 s, this gives (15000 - 12500) / 1000 = 2.5 s.
    const double waited = (m_clock.uptime() * 1000 - double(startedMs)) / 1000;
    if (m_replacing.isEmpty() || waited >= replaceGiveUp) {
        // Gone (or beyond saving): the marker goes, and the successor starts
        // unless a copy still runs, which the next supervision step handles.
        m_replacing.clear();
        delayedLaunchStep();
        return;
    }
    // Past the grace period the force is repeated at every poll until the copies are gone or
    // replaceGiveUp is reached.
    if (waited >= replaceGrace)
        for (const WatcherProcess::Identity &instance : std::as_const(m_replacing))
            WatcherProcess::forceTerminate(instance);
    QTimer::singleShot(pollMs, this, [this, startedMs] { watchReplacement(startedMs); });
}

void WatchHelper::restartHung()
{
    // Unlike replace(), this does not poll: it waits hungGrace, forces whatever is left, waits
    // hungSettle and then starts anew. Checking the full identity before forcing keeps a process
    // that has since taken over the pid from being hit.
    const QList<WatcherProcess::Identity> instances = findCopies();
    for (const WatcherProcess::Identity &instance : instances)
        WatcherProcess::terminate(instance);
    m_startPending = true;
    after(hungGrace, [this, instances] {
        for (const WatcherProcess::Identity &instance : instances)
            if (WatcherProcess::alive(instance))
                WatcherProcess::forceTerminate(instance);
        after(hungSettle, [this] { delayedLaunchStep(); });
    });
}

// --- Telling the watcher ---

void WatchHelper::post(const QString &name, const QMap<QString, QString> &fields)
{
    // Without a key the notice is dropped silently, as it could not be signed.
    const std::optional<WakeKey> key = WakeKey::loadOrCreate(WakeKey::defaultURL());
    if (!key)
        return;
    m_post(name, SignedNotice::sign(name, fields, *key, m_clock.now()));
}

void WatchHelper::setWatch(AppModel &model, bool on, WarningRoute::AppPermission app)
{
    // Stored first because apply() reads the setting back to choose its branch.
    m_defaults.setBool(WatchContract::Key::enabled, on);
    apply();
    model.watcherKeeper().syncTray();
    if (!on) {
        model.toasts().notify(WarningRoute::watchOffMessage(app));
        return;
    }
    // Reads what apply() just left behind: m_registerError is cleared at the start of each enabled
    // pass, so it belongs to this attempt.
    if (m_status != LoginItem::Status::enabled && m_registerError)
        model.toasts().notify(QStringLiteral("Korvane Watch is running now, but Linux didn't add it to the programs that "
                                    "start at login (")
                     + *m_registerError
                     + QStringLiteral("), so it won't start when you log in. Try again from Preferences."));
    else
        model.toasts().notify(TrayPresence::available()
                         ? QStringLiteral("Korvane Watch is on. It keeps watch from the system tray, even after you "
                                          "close this window.")
                         : QStringLiteral("Korvane Watch is on. It keeps watch in the background, even after you close "
                                          "this window."));
    // A second pass after a delay brings up a copy that is not running by then, subject to the
    // launch throttle. It reads the setting afresh, so a switch to off in the meantime is
    // honoured.
    after(followUpDelay, [this] {
        apply();
        m_post(WatchContract::requestNotifications, {});
    });
}

} // namespace korvane
