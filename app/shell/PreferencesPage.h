#pragma once

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace korvane {

class AccentSwatch;
class AppModel;
class KitLabel;
class Metric;
class ToggleRow;
struct ShellServices;

// Every setting of the application on one page of cards. Controls write
// through the model's settings, the watcher switch through the watcher
// control, and the open-at-login switch through its autostart entry.
class PreferencesPage : public QWidget {
    Q_OBJECT

public:
    PreferencesPage(AppModel &model, ShellServices &services, QWidget *parent = nullptr);

    // The tray row's title and its explanation for the switch's current
    // position; without a tray they speak of the launcher instead.
    static QString trayIconTitle(bool tray);
    static QString trayIconDetail(bool installed, bool watchSwitchOn, bool tray);

    ToggleRow *watchRow() const { return m_watchRow; }
    ToggleRow *loginRow() const { return m_loginRow; }
    bool watchSwitch() const { return m_watchEnabled; }

private:
    QWidget *startupCard();
    QWidget *appearanceCard();
    QWidget *monitoringCard();
    QWidget *privacyCard();
    QWidget *aboutCard();
    void refresh();
    void updateTrayRow();
    void onWatchChanged(bool on);
    void onLoginChanged(bool on);

    AppModel &m_model;
    ShellServices &m_services;
    bool m_launchAtLogin = false;
    bool m_watchEnabled = false;

    ToggleRow *m_watchRow = nullptr;
    ToggleRow *m_loginRow = nullptr;
    KitLabel *m_footprint = nullptr;
    KitLabel *m_trayIconTitle = nullptr;
    KitLabel *m_trayIconDetail = nullptr;
    bool m_tray = false;
    QList<QPushButton *> m_schemes;
    QList<AccentSwatch *> m_swatches;
    QComboBox *m_interval = nullptr;
    ToggleRow *m_gpu = nullptr;
    QWidget *m_metricsBlock = nullptr;
    Metric *m_ownMemory = nullptr;
    Metric *m_ownCPU = nullptr;
    Metric *m_lastReading = nullptr;
    ToggleRow *m_history = nullptr;
    ToggleRow *m_projects = nullptr;
};

} // namespace korvane
