/*
 * Turns the desktop applications found running into the records the diagnosis works with. The two
 * entry points differ only in where the processes come from; both pass their result through the
 * same conversion, so the entries are filled alike.
 */
#include "core/diagnosis/RunningApps.h"

#include "core/diagnosis/LinuxAppIds.h"
#include "platform/AppLaunch.h"

#include <unistd.h>

namespace korvane::RunningApps {

namespace {

QList<RunningApp> described(const QList<AppLaunch::RunningDesktopApp> &running)
{
    // Asked once for the whole list, so all entries are judged against the same answer.
    const AppLaunch::Frontmost front = AppLaunch::frontmost();
    QList<RunningApp> apps;
    for (const AppLaunch::RunningDesktopApp &app : running) {
        RunningApp entry;
        entry.bundleID = LinuxAppIds::bundleID(app.desktopID).value_or(app.desktopID);
        entry.name = app.name;
        entry.path = app.path;
        entry.pid = app.pid;
        // Unknown (Wayland): every application may be the one in use.
        entry.isActive = front.mayBeInFront(app.pid);
        entry.isRegular = !app.noDisplay;
        apps.append(entry);
    }
    return apps;
}

} // namespace

QList<RunningApp> current()
{
    return described(AppLaunch::runningApps());
}

QList<RunningApp> current(const QList<ProcessRecord> &processes)
{
    const uint32_t uid = uint32_t(::getuid());
    QList<AppLaunch::OwnProcess> own;
    // Processes of other users, and records without an executable path, are not passed on to the
    // application lookup.
    for (const ProcessRecord &p : processes)
        if (p.uid == uid && !p.path.isEmpty())
            own.append({p.pid, p.ppid, p.path});
    return described(AppLaunch::runningApps(AppLaunch::desktopApps(), own));
}

} // namespace korvane::RunningApps
