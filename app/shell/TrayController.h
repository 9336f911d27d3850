#pragma once

#include "kit/TrayIcon.h"
#include "app/model/TrayControl.h"
#include "app/shell/AppTrayIcon.h"

#include <QObject>
#include <QPointer>

class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace korvane {

class AppModel;
class MenuPanel;
struct ShellServices;

// The application's own status icon: a tray icon whose look sums up the
// machine's state, a popup with the quick panel under it, and a free-standing
// quick panel window. Where the desktop has no tray, no icon is shown and
// the window stays the way in.
class TrayController : public QObject, public TrayControl {
    Q_OBJECT

public:
    static constexpr int quickPanelWidth = 372;
    static constexpr int quickPanelHeight = 520;
    static inline const QString quickPanelTitle = QStringLiteral("Korvane quick panel");
    // While it shows an icon it looks this often whether the tray is still
    // there (the toolkit tells nothing when it goes).
    static constexpr int trayCheckMs = 3000;

    TrayController(AppModel &model, ShellServices &services, bool trayIcon, QObject *parent = nullptr);
    ~TrayController() override;

    // --- TrayControl ---
    bool hasItem() const override;
    bool trayAvailable() const override;
    void restore() override;
    void removeTrayIcon() override;

    void openQuickPanel();
    void show();
    void toggle();
    void closePopup();

    AppTrayIcon::Look currentLook() const;
    // What the tray icon shows for a look: in the desktop's scheme.
    static TrayIcon::Look trayLook(const AppTrayIcon::Look &look);
    QSystemTrayIcon *item() const { return m_item; }
    QWidget *popup() const { return m_popup; }
    // The popup's panel, once the popup has been opened.
    MenuPanel *popupPanel() const { return m_popup ? m_popupPanel : nullptr; }
    QWidget *quickPanel() const { return m_quickPanel; }

Q_SIGNALS:
    // The tray holding the icon went away; the icon is gone with it.
    void trayWentAway();

private:
    void update();
    void checkTray();

    QPointer<AppModel> m_model;
    ShellServices &m_services;
    QSystemTrayIcon *m_item = nullptr;
    QPointer<QWidget> m_popup;
    MenuPanel *m_popupPanel = nullptr; // lives as long as m_popup
    QPointer<QWidget> m_quickPanel;
    QTimer *m_trayCheck;
    bool m_updateQueued = false;
    TrayIcon::Keeper m_shown;
};

} // namespace korvane
