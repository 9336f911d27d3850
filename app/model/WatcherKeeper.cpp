#include "app/model/WatcherKeeper.h"

#include "app/model/Toasts.h"
#include "platform/DateCoding.h"

#include <QString>

#include <utility>

namespace korvane {

using DateCoding::secondsSince;

WatcherKeeper::WatcherKeeper(WatcherControl *watcher, MakeTray makeTray, Toasts &toasts)
    : m_watcher(watcher),
      m_makeTray(std::move(makeTray)),
      m_toasts(toasts),
      m_watchWasEnabled(watcher && watcher->enabled())
{
}

WatcherKeeper::~WatcherKeeper() = default;

void WatcherKeeper::start()
{
    if (m_watcher) {
        m_watcher->migrateDefault();
        m_watcher->removeLeftoverLoginItem();
        if (wanted())
            m_watcher->apply();
    }
    syncTray();
}

bool WatcherKeeper::wanted() const
{
    return m_watcher && m_watcher->installed() && m_watcher->enabled();
}

void WatcherKeeper::syncTray()
{
    // A running watcher shows its icon whatever the switch says (it may be
    // on its way out, or started before the switch was ever set): one icon.
    m_watchShowsIcon = m_watcher && m_watcher->installed() && m_watcher->running();
    if (!m_trayControl && m_makeTray)
        m_trayControl = m_makeTray(!m_watchShowsIcon);
    if (!m_trayControl)
        return;
    if (m_watchShowsIcon)
        m_trayControl->removeTrayIcon();
    else if (!m_trayControl->hasItem())
        m_trayControl->restore();
}

void WatcherKeeper::supervise(const QDateTime &now)
{
    WatcherControl *watcher = m_watcher;
    if (!watcher)
        return;
    const bool want = wanted();
    // Nothing below starts or ends a copy before the repair at the end.
    const bool running = watcher->running();
    // The icon changes hands as the watcher comes and goes; a tray that
    // turns up later gets ours (looked for once a minute: asking is a round
    // trip to the display server).
    if (running != m_watchShowsIcon) {
        m_lastTrayLook = now;
        syncTray();
    } else if (!m_watchShowsIcon && m_trayControl && !m_trayControl->hasItem()
               && secondsSince(m_lastTrayLook, now) > trayLookPeriod) {
        m_lastTrayLook = now;
        syncTray();
    }

    const bool enabled = watcher->enabled();
    if (m_watchWasEnabled && !enabled)
        watcher->apply();
    m_watchWasEnabled = enabled;

    if (secondsSince(m_lastStatusRefresh, now) > statusRefreshPeriod) {
        m_lastStatusRefresh = now;
        watcher->refreshStatuses();
    }

    const std::optional<QDateTime> heartbeat = watcher->heartbeat();
    const bool hung = m_watchSupervisor.hung(want && running, heartbeat, now);
    const bool restartHung = hung && heartbeat && secondsSince(m_lastHungRestart, now) > hungRestartGap;

    if (!want)
        return;
    if (running && !restartHung && !watcher->outdated())
        return;
    if (secondsSince(m_lastWatchRestart, now) <= repairGap)
        return;
    m_lastWatchRestart = now;
    if (restartHung && running && !watcher->outdated()) {
        m_lastHungRestart = now;
        watcher->restartHung();
        return;
    }
    watcher->apply();
}

void WatcherKeeper::restoreTray()
{
    const bool tray = m_trayControl && m_trayControl->trayAvailable();
    const QString watcherAnswer =
        tray ? QStringLiteral("Korvane Watch shows the tray icon. If you still can't see it, the panel may be hiding "
                              "icons.")
             : QStringLiteral("Your desktop shows no system tray, so there is no icon to restore. Korvane Watch keeps "
                              "watching in the background; open Korvane from your launcher to see it.");
    if (wanted()) {
        m_watcher->apply();
        m_toasts.notify(m_watcher->awaitingApproval()
                            ? QStringLiteral("Korvane Watch shows the icon once you allow it to start at login in "
                                             "your desktop's settings.")
                            : watcherAnswer);
        return;
    }
    syncTray();
    // A watcher still running shows its own; a second one would be a copy.
    if (m_watchShowsIcon) {
        m_toasts.notify(watcherAnswer);
        return;
    }
    if (m_trayControl && tray)
        m_trayControl->restore();
    m_toasts.notify(tray ? QStringLiteral("Tray icon restored. If you still can't see it, the panel may be hiding icons.")
                         : QStringLiteral("Your desktop shows no system tray, so there is no icon to restore. Korvane "
                                          "keeps running in the background; open it from your launcher or use Open "
                                          "quick panel."));
}

} // namespace korvane
