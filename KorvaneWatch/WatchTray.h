#pragma once

#include "KorvaneWatch/PanelModel.h"
#include "KorvaneWatch/PanelView.h"
#include "KorvaneWatch/WatchTrayMenu.h"
#include "kit/TrayIcon.h"
#include "platform/AppLaunch.h"

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class QMenu;

namespace korvane {

class Watch;

// The watcher's face: an icon in the desktop's tray that shows at a glance
// whether memory is at risk or the machine is hot, a panel on a click and a
// plain menu on a right, middle or Control-click. Without a tray the watcher
// keeps working, says so once in a notice, and this stays idle (the main
// application remains the way in); a tray that turns up later is used from
// the next tick on.
class WatchTray : public QObject {
    Q_OBJECT
public:
    static constexpr double snoozeSeconds = 3600;
    // Opening the panel refreshes findings older than this.
    static constexpr double panelScanAge = 60;
    // How long after start a missing tray counts as none.
    static constexpr double trayGraceSeconds = 20;

    explicit WatchTray(Watch &watch, QObject *parent = nullptr);
    ~WatchTray() override;

    // The running desktop applications, for their icons; read on a worker.
    void setRunningAppsReader(std::function<QList<AppLaunch::RunningDesktopApp>()> lister);

    // Redraws the icon and its tooltip from the watcher's fields.
    void updateIcon();
    // A click on the icon: `menu` for a right, middle or Control-click.
    void statusClicked(bool menu);
    // Everything the panel and menu read, from the watcher now.
    PanelSources sources() const;
    PanelState panelState();
    // The running application's icon by name, looked up once per name.
    QIcon icon(const QString &name);

    // Panel and menu actions.
    void toggleSnooze();
    void quit();
    void closePanel();

    QSystemTrayIcon *item() const { return m_item; }
    PanelModel *panel() const { return m_panel; }
    QWidget *popover() const { return m_popover; }
    WatchPanelView *panelView() const { return m_view; }
    QMenu *fallbackMenu() const { return m_menu.get(); }
    const std::pair<uint64_t, int64_t> &week() const { return m_week; }
    WatchTrayMenu::IconState iconState() const { return m_iconState; }
    // What the tray icon shows: the state in the desktop's scheme.
    TrayIcon::Look trayLook() const;

Q_SIGNALS:
    // The panel opened or closed.
    void panelToggled(bool open);

private:
    void ensureItem();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void showMenu();
    void menuNeedsUpdate();
    void refreshMenu();
    void togglePanel();
    void popoverDidClose();
    void refreshPanel();
    void refreshApps();
    QPoint anchor(const QSize &size) const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    Watch &m_watch;
    QPointer<QSystemTrayIcon> m_item;
    QPointer<QWidget> m_popover;
    QPointer<WatchPanelView> m_view;
    QPointer<PanelModel> m_panel;
    std::unique_ptr<QMenu> m_menu;
    // What the menu holds now.
    QList<WatchTrayMenu::Line> m_menuLines;
    bool m_menuFilled = false;
    std::pair<uint64_t, int64_t> m_week{0, 0};
    QHash<QString, QIcon> m_iconCache;
    std::function<QList<AppLaunch::RunningDesktopApp>()> m_runningAppsReader;
    std::optional<QList<AppLaunch::RunningDesktopApp>> m_apps;
    bool m_listingApps = false;
    // Lists from the last scan's table unless a lister was set.
    bool m_fromScan = true;
    WatchTrayMenu::IconState m_iconState;
    TrayIcon::Keeper m_shown;
    bool m_trayGraceOver = false;
};

} // namespace korvane
