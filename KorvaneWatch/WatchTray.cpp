#include "KorvaneWatch/WatchTray.h"

#include "KorvaneWatch/PanelView.h"
#include "KorvaneWatch/Watch.h"
#include "KorvaneWatch/WatchGate.h"
#include "kit/Theme.h"
#include "kit/TrayIcon.h"
#include "kit/TrayPresence.h"
#include "concurrency/OffMainThread.h"
#include "core/alerts/WatchContract.h"
#include "core/fixes/RecoveryLedger.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

namespace {

std::optional<ThemeColor::Token> statusToken(WatchTrayMenu::IconColor color)
{
    switch (color) {
    case WatchTrayMenu::IconColor::orange: return ThemeColor::Token::warning;
    case WatchTrayMenu::IconColor::red: return ThemeColor::Token::critical;
    case WatchTrayMenu::IconColor::plain: break;
    }
    return std::nullopt;
}

} // namespace

WatchTray::WatchTray(Watch &watch, QObject *parent)
    : QObject(parent), m_watch(watch), m_menu(std::make_unique<QMenu>()), m_runningAppsReader([] { return AppLaunch::runningApps(); })
{
    m_menu->setObjectName(QStringLiteral("fallbackMenu"));
    m_menu->setToolTipsVisible(true);
    // Its title where it is a window of its own (Wayland).
    m_menu->setWindowTitle(QStringLiteral("Korvane Watch"));
    // Complete before anything shows it: a tray that reads the menu over the
    // bus may ask for its items before it ever says it opens it. It follows
    // the watcher while closed, and is brought up to date as it opens,
    // however it is opened.
    menuNeedsUpdate();
    connect(m_menu.get(), &QMenu::aboutToShow, this, &WatchTray::menuNeedsUpdate);
    ensureItem();
    connect(&m_watch, &Watch::changed, this, [this] {
        updateIcon();
        refreshPanel();
        refreshMenu();
    });
    connect(&m_watch, &Watch::scanFinished, this, [this] {
        updateIcon();
        refreshApps();
        refreshPanel();
        refreshMenu();
    });
    connect(&m_watch, &Watch::snoozeChanged, this, [this] {
        refreshPanel();
        refreshMenu();
    });
    // The icon follows the desktop's light or dark.
    connect(&Theme::shared(), &Theme::systemSchemeChanged, this, &WatchTray::updateIcon);
    refreshApps();
    updateIcon();
    // A tray may start a little after the watcher at login: give it time
    // before saying there is none.
    QTimer::singleShot(int(trayGraceSeconds * 1000) / m_watch.services().waitDivisor(), this, [this] {
        m_trayGraceOver = true;
        updateIcon();
    });
}

WatchTray::~WatchTray()
{
    delete m_popover;
    delete m_panel;
    delete m_item;
}

void WatchTray::setRunningAppsReader(std::function<QList<AppLaunch::RunningDesktopApp>()> lister)
{
    m_runningAppsReader = std::move(lister);
    m_fromScan = false;
    m_apps.reset();
    refreshApps();
}

void WatchTray::ensureItem()
{
    if (m_item || !TrayPresence::available())
        return;
    m_item = new QSystemTrayIcon(this);
    m_item->setObjectName(QStringLiteral("KorvaneWatch"));
    // The tray shows the menu itself: a tray that draws menus from the bus
    // gets it exported there, an embedding tray pops it on a right click.
    m_item->setContextMenu(m_menu.get());
    m_shown.forget();
    connect(m_item, &QSystemTrayIcon::activated, this, &WatchTray::onActivated);
}

void WatchTray::updateIcon()
{
    ensureItem();
    m_iconState = WatchTrayMenu::iconState(m_watch.forecast(), m_watch.issues());
    if (m_trayGraceOver)
        m_watch.trayPresence(m_item != nullptr);
    if (!m_item)
        return;
    // Every tick asks; the picture is drawn and handed to the tray only when
    // what it shows changed.
    const TrayIcon::Look look = trayLook();
    if (m_shown.changed(look))
        m_item->setIcon(TrayIcon::make(look));
    if (m_item->toolTip() != m_iconState.tooltip)
        m_item->setToolTip(m_iconState.tooltip);
    if (!m_item->isVisible())
        m_item->show();
}

TrayIcon::Look WatchTray::trayLook() const
{
    return {m_iconState.symbol, statusToken(m_iconState.color), Theme::shared().systemScheme()};
}

void WatchTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        statusClicked(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
        break;
    case QSystemTrayIcon::Context:
        // The tray has shown the menu already (an embedding tray pops it
        // before telling us); one that only asks for it gets it here.
        closePanel();
        if (!m_menu->isVisible())
            showMenu();
        break;
    case QSystemTrayIcon::MiddleClick:
        statusClicked(true);
        break;
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void WatchTray::statusClicked(bool menu)
{
    if (!m_item)
        return;
    if (menu)
        showMenu();
    else
        togglePanel();
}

void WatchTray::showMenu()
{
    closePanel();
    menuNeedsUpdate();
    // Where the compositor places windows itself (Wayland) a popup without a
    // parent becomes an ordinary window: one of the menu's own size floats.
    if (TrayPresence::placedByCompositor())
        m_menu->setFixedSize(m_menu->sizeHint());
    m_menu->popup(anchor(m_menu->sizeHint()));
}

void WatchTray::menuNeedsUpdate()
{
    const PanelSources from = sources();
    const bool muted = SharedSnooze::isSnoozed(m_watch.defaults(), from.now);
    const bool armed = m_watch.defaults().boolValue(WatchContract::Key::autopilotArmed).value_or(false);
    const QList<WatchTrayMenu::Line> lines = WatchTrayMenu::lines(from, muted, armed);
    if (m_menuFilled && WatchTrayMenu::sameItems(lines, m_menuLines)) {
        // The same items with new words: changed in place, so a tray that
        // draws the menu from the bus keeps the items it knows.
        const QList<QAction *> actions = m_menu->actions();
        for (qsizetype i = 0; i < lines.size() && i < actions.size(); ++i) {
            const WatchTrayMenu::Line &line = lines[i];
            if (line.separator || line == m_menuLines[i])
                continue;
            QAction *action = actions[i];
            action->setText(line.title);
            action->setToolTip(line.tooltip.isEmpty() ? line.title : line.tooltip);
        }
        m_menuLines = lines;
        return;
    }
    m_menuLines = lines;
    m_menuFilled = true;
    m_menu->clear();
    for (const WatchTrayMenu::Line &line : lines) {
        if (line.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(line.title);
        action->setEnabled(line.enabled());
        action->setToolTip(line.tooltip.isEmpty() ? line.title : line.tooltip);
        action->setData(line.data);
        const QString data = line.data;
        switch (line.action) {
        case WatchTrayMenu::Action::none: break;
        case WatchTrayMenu::Action::openApp:
            connect(action, &QAction::triggered, &m_watch, &Watch::openApp);
            break;
        case WatchTrayMenu::Action::rescue:
            connect(action, &QAction::triggered, &m_watch, &Watch::rescue);
            break;
        case WatchTrayMenu::Action::resumeOne:
            connect(action, &QAction::triggered, &m_watch, [this, data] { m_watch.resume(data); });
            break;
        case WatchTrayMenu::Action::resumeAll:
            connect(action, &QAction::triggered, &m_watch, [this] {
                m_watch.resumeAll();
                refreshPanel();
            });
            break;
        case WatchTrayMenu::Action::holdOne:
            connect(action, &QAction::triggered, &m_watch, [this, data] { m_watch.holdByID(data); });
            break;
        case WatchTrayMenu::Action::toggleSnooze:
            connect(action, &QAction::triggered, this, &WatchTray::toggleSnooze);
            break;
        case WatchTrayMenu::Action::quit:
            connect(action, &QAction::triggered, this, &WatchTray::quit);
            break;
        }
    }
}

void WatchTray::refreshMenu()
{
    // Never under the pointer: an open menu keeps its items until it closes.
    if (!m_menu->isVisible())
        menuNeedsUpdate();
}

void WatchTray::togglePanel()
{
    if (m_popover && m_popover->isVisible()) {
        closePanel();
        return;
    }
    const WatchServices &services = m_watch.services();
    const QDateTime now = services.clock->now();

    QPointer<WatchTray> self(this);
    auto *model = new PanelModel(this);
    model->onFree = [self] {
        if (!self)
            return;
        self->closePanel();
        self->m_watch.rescue();
    };
    model->onOpen = [self] {
        if (!self)
            return;
        self->closePanel();
        self->m_watch.openApp();
    };
    model->onHold = [self](const HoldCandidate &candidate) {
        if (self)
            self->m_watch.hold(candidate);
    };
    model->onResume = [self](const QString &id) {
        if (self)
            self->m_watch.resume(id);
    };
    model->onSnooze = [self] {
        if (self)
            self->toggleSnooze();
    };
    model->onDisk = [self] {
        if (!self)
            return;
        self->closePanel();
        self->m_watch.openTidewell();
    };
    model->onQuit = [self] {
        if (self)
            self->quit();
    };
    m_panel = model;

    const RecoveryLedger ledger =
        RecoveryLedger::load(QDir(services.productFolder).filePath(RecoveryLedger::fileName), *services.clock);
    const QDateTime since = now.addSecs(-qint64(PanelRules::weekSeconds));
    m_week = {ledger.freed(since), ledger.fixesSince(since)};

    // On Wayland a popup needs a parent window to be placed at; the tray
    // gives none, so the panel is a small window of its own size there,
    // which tiling compositors float.
    const bool ownWindow = TrayPresence::placedByCompositor();
    auto *popover = new QWidget(nullptr, ownWindow ? Qt::Dialog : Qt::Popup | Qt::FramelessWindowHint);
    popover->setObjectName(QStringLiteral("watchPopover"));
    popover->setWindowTitle(QStringLiteral("Korvane Watch"));
    popover->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new WatchPanelView(*model, popover);
    layout->addWidget(m_view);
    popover->installEventFilter(this);
    m_popover = popover;

    model->setState(panelState());
    popover->adjustSize();
    if (ownWindow)
        popover->setFixedSize(m_view->sizeHint());
    else
        popover->resize(m_view->sizeHint());
    popover->move(anchor(popover->size()));
    popover->show();
    popover->activateWindow();
    Q_EMIT panelToggled(true);

    const QList<Sample> &history = m_watch.history();
    if (!history.isEmpty() && WatchGate::elapsed(now, m_watch.lastScan()) > panelScanAge) {
        const Sample newest = history.last();
        m_watch.scan(newest);
    }
}

void WatchTray::closePanel()
{
    if (m_popover)
        m_popover->close();
}

bool WatchTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_popover) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_popover->close();
            return true;
        }
        if (event->type() == QEvent::Hide)
            QMetaObject::invokeMethod(this, &WatchTray::popoverDidClose, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void WatchTray::popoverDidClose()
{
    if (m_popover && m_popover->isVisible())
        return;
    if (m_popover)
        m_popover->deleteLater();
    if (m_panel)
        m_panel->deleteLater();
    m_popover = nullptr;
    m_view = nullptr;
    m_panel = nullptr;
    Q_EMIT panelToggled(false);
}

QPoint WatchTray::anchor(const QSize &size) const
{
    const QRect icon = m_item ? m_item->geometry() : QRect();
    QPoint at;
    QScreen *screen = nullptr;
    if (icon.isValid() && !icon.isEmpty()) {
        // Below the icon, centred on it; above it when the tray is at the bottom.
        screen = QGuiApplication::screenAt(icon.center());
        at = QPoint(icon.center().x() - size.width() / 2, icon.bottom() + 4);
        if (screen && at.y() + size.height() > screen->availableGeometry().bottom())
            at.setY(icon.top() - size.height() - 4);
    } else {
        at = QCursor::pos();
        screen = QGuiApplication::screenAt(at);
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
    }
    return at;
}

PanelSources WatchTray::sources() const
{
    PanelSources s;
    s.history = m_watch.history();
    s.forecast = m_watch.forecast();
    s.rescuable = m_watch.rescuable();
    s.issues = m_watch.issues();
    s.blockers = m_watch.blockers();
    s.footprints = m_watch.footprints();
    s.agentFootprints = m_watch.agentFootprints();
    s.growth = m_watch.growth();
    s.stability = m_watch.stability();
    s.holds = m_watch.holds();
    s.holdProblem = m_watch.holdProblem();
    s.holdable = m_watch.holdable();
    s.agents = m_watch.agents();
    s.weekFreed = m_week.first;
    s.weekFixes = m_week.second;
    s.now = m_watch.services().clock->now();
    s.snoozed = SharedSnooze::isSnoozed(m_watch.defaults(), s.now);
    s.armed = m_watch.defaults().boolValue(WatchContract::Key::autopilotArmed).value_or(false);
    return s;
}

PanelState WatchTray::panelState()
{
    return PanelRules::panelState(sources(), [this](const QString &name) { return icon(name); });
}

void WatchTray::refreshPanel()
{
    if (m_panel)
        m_panel->setState(panelState());
    if (m_popover && m_view && m_popover->isVisible()) {
        if (TrayPresence::placedByCompositor())
            m_popover->setFixedSize(m_view->sizeHint());
        else
            m_popover->resize(m_view->sizeHint());
    }
}

void WatchTray::refreshApps()
{
    if (m_listingApps || !m_runningAppsReader)
        return;
    m_listingApps = true;
    std::function<QList<AppLaunch::RunningDesktopApp>()> lister = m_runningAppsReader;
    if (const auto &own = m_watch.scannedOwnProcesses(); m_fromScan && own)
        lister = [own = *own] { return AppLaunch::runningApps(AppLaunch::desktopApps(), own); };
    OffMainThread::whenReady(OffMainThread::run(std::move(lister)), this, [this](const QList<AppLaunch::RunningDesktopApp> &apps) {
        m_apps = apps;
        m_listingApps = false;
    });
}

QIcon WatchTray::icon(const QString &name)
{
    const auto cached = m_iconCache.constFind(name);
    if (cached != m_iconCache.constEnd())
        return *cached;
    // Until the first list arrives nothing is known yet, so nothing is kept.
    if (!m_apps)
        return {};
    QIcon found;
    for (const AppLaunch::RunningDesktopApp &app : *m_apps) {
        if (QFileInfo(app.path).completeBaseName() == name || app.name == name) {
            QString id = app.desktopID;
            if (id.endsWith(QStringLiteral(".desktop")))
                id.chop(8);
            found = QIcon::fromTheme(id);
            break;
        }
    }
    m_iconCache.insert(name, found);
    return found;
}

void WatchTray::toggleSnooze()
{
    const QDateTime now = m_watch.services().clock->now();
    SettingsStore &defaults = m_watch.defaults();
    if (SharedSnooze::isSnoozed(defaults, now))
        SharedSnooze::set(std::nullopt, defaults, true);
    else
        SharedSnooze::set(now.addSecs(qint64(snoozeSeconds)), defaults, true);
    refreshPanel();
}

void WatchTray::quit()
{
    m_watch.defaults().setBool(WatchContract::Key::enabled, false);
    closePanel();
    // The normal way out, so the termination steps resume every hold.
    QCoreApplication::exit(0);
}

} // namespace korvane
