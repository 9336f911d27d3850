/*
 * Judges whether the watcher has stopped responding, and which permission step, message or
 * quitting rule applies to the application. hung is the part with memory: it must be called
 * repeatedly, because a first stale reading only starts a count that later calls compare with the
 * patience limit. The functions in WarningRoute and WakeExit decide from their arguments alone.
 */
#include "core/alerts/WatcherSupervision.h"

namespace korvane {

bool WatchSupervisor::hung(bool running, const std::optional<QDateTime> &heartbeat,
                           const QDateTime &now)
{
    // A missing or invalid heartbeat counts as stale, one from the future as fresh.
    const bool fresh = heartbeat && heartbeat->isValid()
        && double(heartbeat->msecsTo(now)) / 1000.0 < WatchContract::heartbeatFreshness;
    // A watcher that is not running is not hung; this also clears the count, so a later start
    // begins with full patience.
    if (!running || fresh) {
        staleSince.reset();
        lastCheck = now;
        return false;
    }
    // A long gap between checks (the machine slept) starts the count again.
    if (lastCheck && double(lastCheck->msecsTo(now)) / 1000.0 > maxGap)
        staleSince.reset();
    lastCheck = now;
    if (!staleSince) {
        staleSince = now;
        return false;
    }
    if (double(staleSince->msecsTo(now)) / 1000.0 >= patience) {
        // Cleared on reporting, so the next stale check starts a new count and true is not
        // repeated at every call.
        staleSince.reset();
        return true;
    }
    return false;
}

namespace WarningRoute {

using WatchContract::NoticePermission;

// With the watcher off, only the application's permission matters. With it on, the watcher's own
// permission decides, except when denied: then the application is asked if it has not been yet, as
// a second route for warnings.
Step enableStep(bool watchEnabled, NoticePermission watch, AppPermission app)
{
    if (!watchEnabled) {
        switch (app) {
        case AppPermission::notAsked: return Step::askApp;
        case AppPermission::denied: return Step::openAppSettings;
        case AppPermission::allowed: return Step::nothing;
        }
        // Reached only if `app` holds a value outside the three named ones.
        return Step::nothing;
    }
    switch (watch) {
    case NoticePermission::notAsked: return Step::askWatch;
    case NoticePermission::allowed: return Step::nothing;
    case NoticePermission::denied:
        return app == AppPermission::notAsked ? Step::askApp : Step::openWatchSettings;
    }
    return Step::nothing;
}

bool reachable(bool watchEnabled, NoticePermission watch, AppPermission app)
{
    // One working route is enough, but the watcher's permission counts only while it is enabled.
    return app == AppPermission::allowed || (watchEnabled && watch == NoticePermission::allowed);
}

bool mayQuitOnClose(bool watchRunning, bool watchOnDuty, bool appCanNotify)
{
    // A watcher that runs without being on duty is enough only when the application could not
    // notify either, so staying open would add no notifications. If the application can notify, it
    // stays.
    return watchOnDuty || (watchRunning && !appCanNotify);
}

QString watchOffMessage(AppPermission app)
{
    switch (app) {
    case AppPermission::notAsked:
        // Not asked: no notification service answers on this desktop.
        return QStringLiteral("Korvane Watch is off, and no notification service is running on this "
                              "desktop, so Korvane can warn you only in its own window while it is open.");
    case AppPermission::denied:
        return QStringLiteral("Korvane Watch is off, and the desktop is not showing notifications from "
                              "Korvane, so nothing can warn you. Allow them in your desktop's "
                              "notification settings.");
    case AppPermission::allowed:
        return QStringLiteral("Korvane Watch is off. Korvane warns you itself while it is open.");
    }
    return {};
}

} // namespace WarningRoute

namespace WakeExit {

bool launchedForWake(double uptime, bool earlierWakeLaunchedIt)
{
    // Either sign is enough: an earlier wake keeps the answer true after the uptime has passed the
    // launch window.
    return earlierWakeLaunchedIt || uptime < coldLaunchWindow;
}

bool mayQuit(bool launchedForWake, bool userActivated, bool windowInUse, bool watchRunning)
{
    // Any use by the person, or a watcher that is not running, keeps the application open.
    return watchRunning && launchedForWake && !userActivated && !windowInUse;
}

} // namespace WakeExit

} // namespace korvane
