/*
 * Builds the application's long-lived objects and ties them together. The watcher control is made
 * first, then the services struct with its callbacks, then the model, which is given both the
 * watcher and a factory for the tray icon. Links, hand-offs from later launches and requests from
 * the views all end in openMainWindow(), which sets the page in the model before it shows the one
 * window. Closing that window or losing the tray leads to lastWindowClosed(), where LifecycleRules
 * decides between quitting and staying. The window's views hold references to the model and the
 * services, so teardown takes the window down before the model.
 */
#include "app/shell/Shell.h"

#include "app/agents-alerts/AgentCopy.h"
#include "app/agents-alerts/AlertBanner.h"
#include "app/agents-alerts/AlertSettingsCard.h"
#include "app/brand/Brand.h"
#include "app/dashboard/ProcessorLine.h"
#include "app/model/AgentsModel.h"
#include "app/model/RecoveryModel.h"
#include "app/shared/OutcomePanel.h"
#include "app/shell/FixFlowBindings.h"
#include "app/shell/InstanceLink.h"
#include "app/shell/LifecycleRules.h"
#include "app/shell/LinkRoute.h"
#include "app/shell/MainWindow.h"
#include "app/shell/QuestionSheet.h"
#include "app/shell/RootView.h"
#include "app/shell/TrayController.h"
#include "app/storage-network/ActionConfirmation.h"
#include "app/storage-network/CleanupConfirmation.h"
#include "app/storage-network/ModelUnloadConfirmation.h"
#include "app/storage-network/ProcessDetail.h"
#include "core/alerts/AutopilotWake.h"
#include "core/alerts/WakeKey.h"
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldWorker.h"
#include "kit/Theme.h"
#include "kit/TrayPresence.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace korvane {

Shell::Shell(QObject *parent)
    : Shell(Environment{}, parent)
{
}

// The callbacks stored here capture this and read m_model when they are called, not when they are
// stored. m_model is still null while the services are filled in, so none of them may run before
// the model has been made further down.
Shell::Shell(Environment environment, QObject *parent)
    : QObject(parent),
      m_env(std::move(environment))
{
    // A store or clock left unset for the watcher control is taken from the model's environment,
    // so both work with the same settings and the same time unless the caller sets them apart.
    if (!m_env.watch.defaults)
        m_env.watch.defaults = m_env.model.defaults;
    if (!m_env.watch.clock)
        m_env.watch.clock = m_env.model.clock;
    // Held by the unique_ptr and also a child of this object. Members are destroyed before the
    // QObject base, so the helper has already left the child list when the base deletes what
    // remains there.
    m_watch = std::make_unique<WatchHelper>(m_env.watch, this);

    m_services.watch = m_watch.get();
    // May be null; standardSettings() then falls back to the shared store.
    m_services.defaults = m_env.model.defaults;
    m_services.openMainWindow = [this](Page page) { openMainWindow(page); };
    m_services.openQuickPanel = [this] {
        // The tray control is looked up after the sync, so that a change the sync makes to it is
        // seen. With no control, nothing opens.
        m_model->watcherKeeper().syncTray();
        if (TrayController *bar = trayControl())
            bar->openQuickPanel();
    };
    m_services.exportSummary = [this] { exportSummary(); };
    // exit(), not quit(): quit() is refused while a window declines to close,
    // and the main window only hides when closed.
    m_services.quit = [] { QCoreApplication::exit(0); };
    // The four view factories capture nothing and work only from their arguments, so they may be
    // copied and kept without tying them to this object.
    m_services.alertSettingsCard = [](AppModel &model, QWidget *parent) -> QWidget * {
        return new AlertSettingsCard(model, parent);
    };
    m_services.alertBanner = [](AppModel &model, const ResourceAlert &alert, QWidget *parent) -> QWidget * {
        return new AlertBanner(model, alert, parent);
    };
    m_services.outcomePanel = [](AppModel &model, QWidget *parent) -> QWidget * {
        return new OutcomePanel(model, parent);
    };
    m_services.processorLine = [](AppModel &model, QWidget *parent) -> QWidget * {
        return new ProcessorLine(model, parent);
    };

    // A copy is extended, so m_env keeps what the caller passed in, without the watcher or the
    // callbacks added here.
    AppModel::Environment modelEnvironment = m_env.model;
    modelEnvironment.watcher = m_watch.get();
    modelEnvironment.openMainWindow = [this](Page page) { openMainWindow(page); };
    if (m_env.trayIcon) {
        // The caller of the factory owns the controller. Shell keeps only a plain pointer beside
        // it, because it needs the TrayController type, while the model knows the object as a
        // TrayControl.
        modelEnvironment.trayControl = [this](AppModel &model, bool trayIcon) {
            auto controller = std::make_unique<TrayController>(model, m_services, trayIcon);
            m_trayControl = controller.get();
            connect(controller.get(), &TrayController::trayWentAway, this, &Shell::trayWentAway);
            return std::unique_ptr<TrayControl>(std::move(controller));
        };
    }
    m_model = std::make_unique<AppModel>(std::move(modelEnvironment));
    // Whether the watcher runs is answered from each reading's process table.
    m_watch->follow(*m_model);

    connectRecovery();

    // m_reopen does nothing once the model is gone, since openMainWindow() uses the model without
    // a check.
    QPointer<AppModel> weakModel(m_model.get());
    m_reopen = [this, weakModel] {
        if (weakModel)
            openMainWindow(Page::overview);
    };

    // The cast fails under a plain QCoreApplication, which has no windows to look after. Otherwise
    // extra windows are looked for at each focus change and twice after start, at 300 ms and 1500
    // ms. Both timers are dropped if this object goes first.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::focusWindowChanged, this, [] { closeExtraMainWindows(); });
        QTimer::singleShot(firstWindowCheckMs, this, [] { closeExtraMainWindows(); });
        QTimer::singleShot(secondWindowCheckMs, this, [] { closeExtraMainWindows(); });
    }
}

Shell::~Shell()
{
    // The order matters. Listening ends first, so no hand-off can ask for a window during
    // teardown. The window goes next, because its views refer to the model. The tray pointer is
    // cleared before the reset that can destroy its target.
    endListening();
    delete m_window.data();
    m_trayControl = nullptr;
    m_model.reset();
}

// The fix model behind the quick panel, the rescue link and the wake link.
void Shell::connectRecovery()
{
    // The hooks live in m_services, which outlasts the model. The weak pointer turns them into
    // no-ops once the fix model is gone, and hooks.state then returns a default RecoveryState.
    QPointer<RecoveryModel> fix(&m_model->recovery());
    RecoveryHooks &hooks = m_services.recovery;
    hooks.state = [fix] {
        RecoveryState state;
        if (!fix)
            return state;
        state.diagnosis = fix->diagnosis();
        state.findings = fix->findings();
        state.forecast = fix->forecast();
        state.lifetimeFreed = fix->ledger().lifetimeFreed;
        state.memoryLabel = fix->memoryLabel();
        return state;
    };
    hooks.startBackgroundRescue = [fix](AutopilotWake::Reason reason) {
        if (fix)
            fix->startBackgroundRescue(reason);
    };
    hooks.showRescue = [fix] {
        if (fix)
            fix->setShowingRescue(true);
    };
    hooks.review = [fix](const Finding &finding) {
        if (fix)
            fix->review(finding);
    };
    hooks.weeklySummaryChanged = [fix](bool on) {
        if (fix)
            fix->setWeeklySummary(on);
    };
}

MainWindow *Shell::mainWindow() const
{
    return m_window;
}

TrayController *Shell::trayControl() const
{
    // m_trayControl is not cleared when the model drops its controller, so the model is asked
    // first whether it still has one. The check on m_model covers calls made before the model
    // exists.
    return m_model && m_model->watcherKeeper().trayControl() ? m_trayControl : nullptr;
}

// --- Links ---

void Shell::handle(const QString &raw)
{
    const LinkRoute::Action action = LinkRoute::route(raw);
    switch (action.kind) {
    case LinkRoute::Action::Kind::ignore:
        return;
    case LinkRoute::Action::Kind::open:
        openMainWindow(action.page);
        return;
    case LinkRoute::Action::Kind::rescue:
        // Without the hook the link does nothing at all; no window opens either.
        if (!m_services.recovery.showRescue)
            return;
        openMainWindow(Page::overview);
        m_services.recovery.showRescue();
        return;
    case LinkRoute::Action::Kind::autopilot:
        break;
    }
    // The watcher's wake link: acted on once, only when signed with the
    // shared key and newer than the last one accepted. It opens no window.
    SettingsStore &defaults = m_services.standardSettings();
    const qint64 last = LinkRoute::storedStamp(defaults.textValue(wakeStampKey));
    // An empty path in the environment means the default key file. A key that cannot be loaded is
    // still passed on as an empty optional, and verify() gives the verdict.
    const QString keyPath = m_env.wakeKey.isEmpty() ? WakeKey::defaultURL() : m_env.wakeKey;
    const std::optional<WakeKey> key = WakeKey::load(keyPath);
    const QUrl url(raw);
    const AutopilotWake::Verdict verdict = AutopilotWake::verify(url, key, m_model->clock().now(), last);
    if (verdict.kind != AutopilotWake::Verdict::Kind::accepted)
        return;
    // Stored before the rescue starts, so the same link arriving again is checked against the new
    // stamp. If a link stamped 500 is accepted, the next call hands 500 to verify() as the last
    // one. The stamp is used up even when no rescue hook is set.
    defaults.setText(wakeStampKey, QString::number(verdict.stamp));
    if (m_services.recovery.startBackgroundRescue)
        m_services.recovery.startBackgroundRescue(AutopilotWake::reason(url));
}

// With the window on screen, the current page is passed back in, so the user stays where they
// were. Otherwise m_reopen goes to the overview.
void Shell::receiveHandOff(const QStringList &urls, bool activate)
{
    Q_UNUSED(activate) // links open their window themselves; a wake link opens none
    if (!urls.isEmpty()) {
        for (const QString &url : urls)
            handle(url);
        return;
    }
    // A plain second launch: bring the window forward, or reopen it.
    if (m_window && m_window->isVisible())
        openMainWindow(m_model->selection().page());
    else if (m_reopen)
        m_reopen();
}

bool Shell::listen(const QString &runtimeFolder)
{
    // The server is made and connected once and kept after endListening(). Calling listen() again
    // reuses it, so a hand-off is not delivered twice.
    if (!m_server) {
        m_server = new InstanceServer(this);
        connect(m_server, &InstanceServer::received, this, &Shell::receiveHandOff);
    }
    return m_server->listen(runtimeFolder);
}

void Shell::endListening()
{
    if (m_server)
        m_server->close();
}

// --- The main window ---

void Shell::openMainWindow(Page page)
{
    // The popup and the quick panel are put away first, so they do not stay open beside the main
    // window.
    if (TrayController *bar = trayControl()) {
        bar->closePopup();
        if (QWidget *panel = bar->quickPanel())
            panel->hide();
    }
    // Set before the window is made, so a new RootView finds the wanted page already in the model.
    m_model->selection().setPage(page);
    if (!m_window) {
        auto *root = new RootView(*m_model, m_services, m_services.standardSettings());
        addSheets(*root);
        m_window = new MainWindow(*m_model, m_services, root);
        m_window->onClosed = [this] { lastWindowClosed(); };
        // Centred only when the window is made, so reopening a hidden one leaves its place alone.
        // On a free area of 1920 by 1040 at the origin, a window of 1200 by 800 goes to 959 - 599
        // = 360 and 519 - 399 = 120.
        if (QScreen *screen = QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    // show() alone would leave a minimized window minimized.
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void Shell::closeExtraMainWindows()
{
    // Hidden main windows are left out, so they neither count as open nor get picked for closing.
    QList<MainWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWindow *>(widget); window && window->isVisible())
            windows.append(window);
    QList<LifecycleRules::WindowFacts> facts;
    for (MainWindow *window : windows) {
        // A sheet is a separate window that is still a descendant of the main window, so
        // findChildren() reaches it. Only a visible modal one counts.
        bool sheet = false;
        for (QWidget *child : window->findChildren<QWidget *>())
            if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal)
                sheet = true;
        facts.append({window->isActiveWindow(), sheet});
    }
    // The facts were appended in the order of the windows, so an index into one list fits the
    // other. hide() sends no close event, so the window is not treated as closed by the user.
    for (int index : LifecycleRules::windowsToClose(facts))
        windows[index]->hide();
}

// --- Closing and quitting ---

bool Shell::quitsAfterLastWindowClosed() const
{
    // An installed and enabled watcher that is not running does not count; all three must hold.
    const bool watchRunning = m_watch->installed() && m_watch->enabled() && m_watch->running();
    const bool onDuty = m_watch->onDuty(m_model->clock().now());
    return LifecycleRules::quitsAfterLastWindowClosed(watchRunning, onDuty,
                                                      m_model->alerts().appNotificationsAllowed());
}

void Shell::lastWindowClosed()
{
    const bool tray = TrayPresence::available();
    // Without a system tray no icon counts as shown, whatever the watcher or the controller
    // reports. With one, either the watcher's icon or the application's own is enough.
    const bool iconShown =
        tray && (m_model->watcherKeeper().watchShowsIcon() || (m_trayControl && m_trayControl->hasItem()));
    const bool canTell = m_model->alerts().appNotificationsAllowed();
    switch (LifecycleRules::afterLastWindowClosed(quitsAfterLastWindowClosed(), iconShown, canTell,
                                                   m_toldInBackground)) {
    case LifecycleRules::AfterClose::quit:
        QCoreApplication::exit(0);
        return;
    case LifecycleRules::AfterClose::stay:
        return;
    case LifecycleRules::AfterClose::stayAndTell: {
        // Never cleared again, so later closes pass true to the rule for the rest of the run.
        m_toldInBackground = true;
        Notice notice;
        notice.id = QStringLiteral("still-running");
        notice.title = QStringLiteral("Korvane keeps running in the background");
        notice.body = QStringLiteral("It keeps watching and warns you when memory or disk run low. Your desktop shows "
                                     "no system tray, so there is no icon: open Korvane from your launcher to see it "
                                     "again or to quit it.");
        m_model->alerts().notificationService().deliverNotice(notice, std::nullopt);
        return;
    }
    }
}

// A window that was never made counts as closed here too.
void Shell::trayWentAway()
{
    // With the window closed the icon was the way back: now it is as if the
    // window had just been closed on a desktop without a tray.
    if (!m_window || !m_window->isVisible())
        lastWindowClosed();
}

void Shell::willTerminate()
{
    // Ends first, so a later launch does not hand its links to a process that is about to exit.
    endListening();
    // Looks for the watcher's processes now, instead of using m_watch->running(), which answers
    // from the last reading. Any match leaves the holds to that watcher.
    if (!WatcherProcess::running(m_watch->watcherProgram()).isEmpty())
        return;
    const QString book = m_env.holdBook.isEmpty() ? HoldBook::defaultURL() : m_env.holdBook;
    // Bounded: what is not resumed in time stays in the book for the
    // watchdogs and the next start.
    m_model->recovery().stopHoldWork();
    // The time limit starts at this call, so time spent in stopHoldWork() is not taken from it.
    HoldWorker::resumeAllBefore(book, QDeadlineTimer(HoldWorker::quitWaitMilliseconds));
}

void Shell::exportSummary()
{
    if (!m_model->sample()) {
        // The model says why there is nothing to save yet.
        m_model->exportReport(QString());
        return;
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when there is no documents folder or it does not exist on
    // disk.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // Dots stand between hours and minutes because some file systems refuse a colon in names: at
    // 09:07 the name ends in "09.07.txt". In the pattern, MM is the month and mm the minutes.
    const QString suggested = folder + QStringLiteral("/Korvane summary ")
        + m_model->clock().now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm")) + QStringLiteral(".txt");
    const QString path = QFileDialog::getSaveFileName(m_window, QStringLiteral("Export diagnostic summary"), suggested,
                                                      QStringLiteral("Text (*.txt)"));
    // Cancelling gives an empty path. It must stop here, because an empty path is what the branch
    // above passes when there is no sample.
    if (path.isEmpty())
        return;
    m_model->exportReport(path);
}

// The window's sheets, one at a time, in this order: a process's detail, the
// questions that answer the user's own clicks (a stop, a session to close,
// history to clear, folders to move to the Trash, no reports to send), the
// fix flow's sheets (the onboarding last of them) and a local model to
// unload.
void Shell::addSheets(RootView &root)
{
    AppModel &model = *m_model;
    // The make functions here and below that dereference an optional rely on their shown function
    // having just returned true. Called without that check, they would read an empty value.
    root.addSheet({[&model] { return model.selection().selectedProcess().has_value(); },
                   [&model](QWidget *parent) -> QWidget * {
                       return new ProcessDetail(model, *model.selection().selectedProcess(), parent);
                   },
                   [&model] { model.selection().setSelectedProcess(std::nullopt); }});
    root.addSheet({[&model] { return model.selection().pendingAction().has_value(); },
                   [&model](QWidget *parent) -> QWidget * {
                       return new ActionConfirmation(model, *model.selection().pendingAction(), parent);
                   },
                   [&model] { model.selection().setPendingAction(std::nullopt); }});
    AgentsModel &agents = model.agents();
    // The agents model announces its own changes, so the root view is told to look at the sheets
    // again. The connection ends when either side is destroyed.
    connect(&agents, &AgentsModel::changed, &root, &RootView::presentSheets);
    root.addSheet({[&agents] { return agents.confirming().has_value(); },
                   [&agents](QWidget *parent) -> QWidget * {
                       return new QuestionSheet(QStringLiteral("xmark.circle"), Theme::warning(),
                                                QStringLiteral("Close this session?"),
                                                AgentCopy::confirm(*agents.confirming()),
                                                QStringLiteral("Close session"), QuestionSheet::Kind::destructive,
                                                [&agents] { agents.confirmClose(); }, parent);
                   },
                   [&agents] { agents.clearConfirming(); }});
    root.addSheet({[&model] { return model.confirmingClearHistory(); },
                   [&model](QWidget *parent) -> QWidget * {
                       return new QuestionSheet(QStringLiteral("trash"), Theme::warning(),
                                                QStringLiteral("Clear history?"),
                                                QStringLiteral("Saved readings and events will be removed."),
                                                QStringLiteral("Clear history"), QuestionSheet::Kind::destructive,
                                                [&model] { model.clearHistory(); }, parent);
                   },
                   [&model] { model.setConfirmingClearHistory(false); }});
    CleanupFlow &cleanup = model.cleanup();
    // The content gets its own function to clear the pending cleanup, and closeRequested clears
    // the same state, so the sheet goes away by either route.
    root.addSheet({[&cleanup] { return cleanup.pendingCleanup().has_value(); },
                   [&model, &cleanup](QWidget *parent) -> QWidget * {
                       return new CleanupConfirmation(model, *cleanup.pendingCleanup(),
                                                      [&cleanup] { cleanup.setPendingCleanup(std::nullopt); }, parent);
                   },
                   [&cleanup] { cleanup.setPendingCleanup(std::nullopt); }});
    root.addSheet({[&model] { return model.showingNoReports(); },
                   [](QWidget *parent) -> QWidget * {
                       return new QuestionSheet(QStringLiteral("info.circle"), Theme::accent(), Brand::noReportsTitle,
                                                Brand::noReportsText(), QStringLiteral("OK"),
                                                QuestionSheet::Kind::notice, {}, parent);
                   },
                   [&model] { model.setShowingNoReports(false); }});
    // The place of this call sets the order: the sheets it adds come after those above and before
    // the unload question.
    FixFlowSheets::install(root, model, m_services);
    // Tried last, so when several states ask at the same time, the sheets added earlier come
    // first.
    root.addSheet({[&model] { return model.localModels().pendingUnload().has_value(); },
                   [&model](QWidget *parent) -> QWidget * {
                       return new ModelUnloadConfirmation(model, *model.localModels().pendingUnload(), parent);
                   },
                   [&model] { model.localModels().setPendingUnload(std::nullopt); }});
}

} // namespace korvane
