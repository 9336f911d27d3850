#pragma once

#include "app/model/Page.h"

#include <QMainWindow>

#include <functional>

class QAction;

namespace korvane {

class AppModel;
class RootView;
struct ShellServices;

// The one main window: the root view and the menu commands. Closing it only
// hides it (it is kept and shown again); the shell then decides whether the
// application quits.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 830;
    static constexpr int minimumWidth = 980;
    static constexpr int minimumHeight = 700;
    static inline const QString mainTitle = QStringLiteral("Korvane");

    MainWindow(AppModel &model, ShellServices &services, RootView *root, QWidget *parent = nullptr);

    // Window lists name the page beside the program: "History — Korvane".
    static QString titleFor(Page page);

    RootView *rootView() const { return m_root; }
    QAction *pauseAction() const { return m_pause; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }

    // Runs after the window was closed by the user.
    std::function<void()> onClosed;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void about();

    AppModel &m_model;
    ShellServices &m_services;
    RootView *m_root;
    QAction *m_pause = nullptr;
    QAction *m_checkForUpdates = nullptr;
};

} // namespace korvane
