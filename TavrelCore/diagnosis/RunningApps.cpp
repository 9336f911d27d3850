/*
 * Lists the running desktop apps as RunningApp records, translating Linux desktop ids to bundle
 * ids and keeping the desktop id where no translation exists.
 */
#include "TavrelCore/diagnosis/RunningApps.h"

#include "TavrelCore/diagnosis/LinuxAppIds.h"
#include "platform/AppLaunch.h"

namespace korvane::RunningApps {

QList<RunningApp> current()
{
    const std::optional<int32_t> front = AppLaunch::frontmostPID();
    QList<RunningApp> apps;
    for (const AppLaunch::RunningDesktopApp &app : AppLaunch::runningApps()) {
        RunningApp entry;
        entry.bundleID = LinuxAppIds::bundleID(app.desktopID).value_or(app.desktopID);
        entry.name = app.name;
        entry.path = app.path;
        entry.pid = app.pid;
        // With no known frontmost process, no app is marked active.
        entry.isActive = front && *front == app.pid;
        entry.isRegular = !app.noDisplay;
        apps.append(entry);
    }
    return apps;
}

} // namespace korvane::RunningApps
