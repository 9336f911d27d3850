#pragma once

#include "app/model/TrayControl.h"
#include "app/model/WatcherControl.h"
#include "core/alerts/WatcherSupervision.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class Toasts;

// Keeps the watcher running while the user wants it (started when missing,
// replaced when outdated, restarted when hung, each at most so often) and
// exactly one tray icon between it and the application: the watcher's while
// it runs, ours otherwise.
class WatcherKeeper {
public:
    static constexpr double statusRefreshPeriod = 60;
    static constexpr double repairGap = 60;
    // How often a reading looks for a tray that turned up since the icon
    // found none (a round trip to the display server).
    static constexpr double trayLookPeriod = 60;
    static constexpr double hungRestartGap = 3600;

    // Makes the application's own tray icon; with `trayIcon` it shows the item at once.
    using MakeTray = std::function<std::unique_ptr<TrayControl>(bool trayIcon)>;

    // Without a watcher, nothing is supervised; without `makeTray`, the
    // application shows no tray icon of its own.
    WatcherKeeper(WatcherControl *watcher, MakeTray makeTray, Toasts &toasts);
    ~WatcherKeeper();

    // The login-item chores of a start, then the watcher brought in line and
    // the icon shown by one of the two.
    void start();
    // The watcher is installed and switched on.
    bool wanted() const;
    bool watchShowsIcon() const { return m_watchShowsIcon; }
    TrayControl *trayControl() const { return m_trayControl.get(); }
    // Gives the icon to the watcher while it runs and takes it back after.
    void syncTray();
    // One reading's look at the watcher and the icon.
    void supervise(const QDateTime &now);
    // The user asked for the icon back: says where it is or why there is none.
    void restoreTray();

private:
    WatcherControl *m_watcher;
    MakeTray m_makeTray;
    Toasts &m_toasts;
    std::unique_ptr<TrayControl> m_trayControl;
    bool m_watchShowsIcon = false;
    std::optional<QDateTime> m_lastWatchRestart;
    std::optional<QDateTime> m_lastHungRestart;
    WatchSupervisor m_watchSupervisor;
    bool m_watchWasEnabled = false;
    std::optional<QDateTime> m_lastStatusRefresh;
    std::optional<QDateTime> m_lastTrayLook;
};

} // namespace korvane
