/*
 * Builds the main window around the root view it is handed, with File, Monitor and Help menus
 * whose commands go to the model, to callbacks in the services or to the brand functions. The
 * constructor builds the menus before it connects the model's change signal, because that handler
 * writes to the pause action. Each service callback is tested when its command runs, so an unset
 * one makes the command do nothing. Closing is turned into hiding, so the same window and menus
 * can be shown again.
 */
#include "app/shell/MainWindow.h"

#include "app/brand/Brand.h"
#include "app/model/AppModel.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellServices.h"
#include "app/shell/SoftwareUpdates.h"
#include "maker/brand/Brenvik.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenuBar>

namespace korvane {

MainWindow::MainWindow(AppModel &model, ShellServices &services, RootView *root, QWidget *parent)
    : QMainWindow(parent),
      m_model(model),
      m_services(services),
      m_root(root)
{
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    // The window takes ownership of the root view here; m_root is a plain pointer to it and must
    // not be deleted separately.
    setCentralWidget(root);
    buildMenus();
    // Both texts are read afresh on each change, whichever part of the model changed. With `this`
    // as the context the connection ends with the window, so the lambda can't run on a destroyed
    // one.
    connect(&m_model, &AppModel::changed, this, [this] {
        m_pause->setText(m_model.paused() ? QStringLiteral("Resume monitoring") : QStringLiteral("Pause monitoring"));
        setWindowTitle(titleFor(m_model.selection().page()));
    });
    // The handler above runs only on a later change, so the first title is set by hand.
    setWindowTitle(titleFor(m_model.selection().page()));
}

QString MainWindow::titleFor(Page page)
{
    return title(page) + QStringLiteral(" \u2014 ") + mainTitle;
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *show = file->addAction(QStringLiteral("Show Korvane Window"));
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    // Passes the page already selected, so the command brings up the window without choosing
    // another page.
    connect(show, &QAction::triggered, this, [this] {
        if (m_services.openMainWindow)
            m_services.openMainWindow(m_model.selection().page());
    });
    QAction *preferences = file->addAction(QStringLiteral("Preferences\u2026"));
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(preferences, &QAction::triggered, this, [this] {
        if (m_services.openMainWindow)
            m_services.openMainWindow(Page::settings);
    });
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("Quit Korvane"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_services.quit)
            m_services.quit();
    });

    QMenu *monitor = menuBar()->addMenu(QStringLiteral("&Monitor"));
    // The text names what a click will do, so a paused model gives "Resume monitoring". The action
    // is kept in m_pause because the handler in the constructor rewrites its text.
    m_pause = monitor->addAction(m_model.paused() ? QStringLiteral("Resume monitoring")
                                                  : QStringLiteral("Pause monitoring"));
    m_pause->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(m_pause, &QAction::triggered, this, [this] { m_model.togglePause(); });
    QAction *quickPanel = monitor->addAction(QStringLiteral("Open quick panel"));
    connect(quickPanel, &QAction::triggered, this, [this] {
        if (m_services.openQuickPanel)
            m_services.openQuickPanel();
    });
    QAction *refresh = monitor->addAction(QStringLiteral("Refresh now"));
    refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(refresh, &QAction::triggered, this, [this] { m_model.refreshNow(); });
    monitor->addSeparator();
    QAction *exportAction = monitor->addAction(QStringLiteral("Export diagnostic summary\u2026"));
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    connect(exportAction, &QAction::triggered, this, [this] {
        if (m_services.exportSummary)
            m_services.exportSummary();
    });

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    // The lambda copies the url, since it runs long after the reference passed in is gone. Entries
    // appear in the order of the calls.
    const auto link = [this, help](const QString &title, const QUrl &url) {
        connect(help->addAction(title), &QAction::triggered, this, [url] { QDesktopServices::openUrl(url); });
    };
    link(QStringLiteral("How Korvane Measures"), Brand::methodology());
    link(QStringLiteral("Korvane Support"), Brand::supportURL());
    connect(help->addAction(QStringLiteral("Send Diagnostics\u2026")), &QAction::triggered, this,
            [this] {
                // A false result only sets a flag in the model; the window shows nothing by
                // itself.
                if (!Brand::sendDiagnostics())
                    m_model.setShowingNoReports(true);
            });
    help->addSeparator();
    link(QStringLiteral("Korvane Website"), Brand::site());
    link(QStringLiteral("More Brenvik Apps"), Brenvik::allApps());
    link(QStringLiteral("Privacy Policy"), Brand::privacy());
    link(QStringLiteral("Terms"), Brand::terms());
    help->addSeparator();
    QAction *aboutAction = help->addAction(QStringLiteral("About Korvane"));
    connect(aboutAction, &QAction::triggered, this, &MainWindow::about);
    m_checkForUpdates = help->addAction(QStringLiteral("Check for Updates\u2026"));
    // Read once while the menu is built; the handler of model changes leaves this action alone.
    m_checkForUpdates->setEnabled(SoftwareUpdates::canCheckForUpdates);
}

void MainWindow::about()
{
    Brand::showAbout(this);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Kept for the next opening: closing only hides it.
    event->ignore();
    hide();
    // Runs after hide(), so the callback already finds the window hidden when it decides what
    // comes next.
    if (onClosed)
        onClosed();
}

} // namespace korvane
