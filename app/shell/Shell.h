#pragma once

#include "app/model/AppModel.h"
#include "app/shell/ShellServices.h"
#include "app/shell/WatchHelper.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class InstanceServer;
class MainWindow;
class TrayController;
class RootView;

// The running application: the one model, the watcher control, the status
// icon, the main window, the handling of "korvane" links and of hand-offs
// from later launches, and the rules for closing and quitting.
class Shell : public QObject {
    Q_OBJECT

public:
    static inline const QString wakeStampKey = QStringLiteral("autopilotWakeStamp");
    // Extra main windows are looked for again this long after start.
    static constexpr int firstWindowCheckMs = 300;
    static constexpr int secondWindowCheckMs = 1500;

    struct Environment {
        AppModel::Environment model;
        WatchHelper::Environment watch;
        // Empty: the product folder's files.
        QString holdBook;
        QString wakeKey;
        // Without a status icon (tests of the window alone).
        bool trayIcon = true;
    };

    explicit Shell(QObject *parent = nullptr);
    explicit Shell(Environment environment, QObject *parent = nullptr);
    ~Shell() override;

    AppModel &model() { return *m_model; }
    WatchHelper &watch() { return *m_watch; }
    ShellServices &services() { return m_services; }
    // The fix model's side, connected to the model's fix model; tests may
    // put their own in.
    RecoveryHooks &recovery() { return m_services.recovery; }
    MainWindow *mainWindow() const;
    TrayController *trayControl() const;

    // Serves one "korvane" link as it arrived.
    void handle(const QString &raw);
    // Shows the main window at a page, raising it or making it.
    void openMainWindow(Page page);
    // A later launch handed over its links (none: bring the window forward).
    void receiveHandOff(const QStringList &urls, bool activate);
    // Listens for hand-offs in the runtime folder.
    bool listen(const QString &runtimeFolder);
    void endListening();

    // Whether closing the last window quits now.
    bool quitsAfterLastWindowClosed() const;
    // Leaves one main window when several are open.
    static void closeExtraMainWindows();
    // Resumes every held process unless a watcher runs to keep the holds.
    void willTerminate();

    void exportSummary();

private:
    void addSheets(RootView &root);
    void connectRecovery();
    void lastWindowClosed();
    void trayWentAway();

    Environment m_env;
    std::unique_ptr<WatchHelper> m_watch;
    ShellServices m_services;
    std::unique_ptr<AppModel> m_model;
    TrayController *m_trayControl = nullptr;
    QPointer<MainWindow> m_window;
    InstanceServer *m_server = nullptr;
    // Closing the window without a tray said once that Korvane runs on.
    bool m_toldInBackground = false;
    // Opens the main window at the overview when the app is reopened with
    // no window on screen; holds the model weakly.
    std::function<void()> m_reopen;
};

} // namespace korvane
