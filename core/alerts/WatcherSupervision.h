#pragma once

#include "core/alerts/WatchContract.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace korvane {

// Tells when a running watcher has stopped working: its shared heartbeat no
// longer moves. Kept by the application for its whole life.
struct WatchSupervisor {
    static constexpr double patience = 300;
    static constexpr double maxGap = 60;

    // Since when the watcher has looked hung without interruption.
    std::optional<QDateTime> staleSince;
    // When hung() was last called.
    std::optional<QDateTime> lastCheck;

    // True once the watcher has been unhealthy for the whole patience; the
    // count then starts again.
    bool hung(bool running, const std::optional<QDateTime> &heartbeat, const QDateTime &now);
};

// The next step that makes warnings reachable, and the rules that follow from
// which program can warn.
namespace WarningRoute {

// The main application's own notification permission.
enum class AppPermission { notAsked, denied, allowed };
enum class Step { nothing, askWatch, openWatchSettings, askApp, openAppSettings };

Step enableStep(bool watchEnabled, WatchContract::NoticePermission watch, AppPermission app);
bool reachable(bool watchEnabled, WatchContract::NoticePermission watch, AppPermission app);
bool mayQuitOnClose(bool watchRunning, bool watchOnDuty, bool appCanNotify);
// The sentence shown when the user turns the watcher off.
QString watchOffMessage(AppPermission app);

} // namespace WarningRoute

// Whether an application the watcher's wake link launched in the background
// may quit again after its work.
namespace WakeExit {

inline constexpr double coldLaunchWindow = 45;

bool launchedForWake(double uptime, bool earlierWakeLaunchedIt);
bool mayQuit(bool launchedForWake, bool userActivated, bool windowInUse, bool watchRunning);

} // namespace WakeExit

} // namespace korvane
