#pragma once

#include "kit/Appearance.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace korvane {

// The user's settings: read from the standard defaults at start and stored
// again every time one is set. The owner hears of every change with the key
// of the setting, after it is stored, and does what the change calls for.
class Preferences {
public:
    // The settings' keys in the standard defaults.
    struct Key {
        static inline const QString appearance = QStringLiteral("appearance");
        static inline const QString accent = QStringLiteral("accent");
        static inline const QString interval = QStringLiteral("interval");
        static inline const QString gpu = QStringLiteral("gpu");
        static inline const QString projectFolderAccess = QStringLiteral("projectFolderAccess");
        static inline const QString history = QStringLiteral("history");
        static inline const QString alertsEnabled = QStringLiteral("alertsEnabled");
        static inline const QString memoryAlerts = QStringLiteral("memoryAlerts");
        static inline const QString cpuAlerts = QStringLiteral("cpuAlerts");
        static inline const QString growthAlerts = QStringLiteral("growthAlerts");
        static inline const QString diskAlerts = QStringLiteral("diskAlerts");
        static inline const QString desktopAlerts = QStringLiteral("desktopAlerts");
        // Left by earlier versions; moved into the shared mute at start.
        static inline const QString legacySnooze = QStringLiteral("alertSnoozeUntil");
    };

    Preferences(SettingsStore &defaults, std::function<void(const QString &key)> changed);

    // Reads every setting, moving an earlier version's own mute into the
    // shared one when it reaches further.
    void read(const QDateTime &now);

    Appearance appearance() const { return m_appearance; }
    void setAppearance(Appearance appearance);
    Accent accent() const { return m_accent; }
    void setAccent(Accent accent);
    // Seconds between readings: 3, 5 or 10.
    double interval() const { return m_interval; }
    void setInterval(double seconds);
    bool gpuEnabled() const { return m_gpuEnabled; }
    void setGpuEnabled(bool on);
    bool projectFolderAccess() const { return m_projectFolderAccess; }
    void setProjectFolderAccess(bool on);
    bool saveHistory() const { return m_saveHistory; }
    void setSaveHistory(bool on);
    bool alertsEnabled() const { return m_alertsEnabled; }
    void setAlertsEnabled(bool on);
    bool memoryAlerts() const { return m_memoryAlerts; }
    void setMemoryAlerts(bool on);
    bool cpuAlerts() const { return m_cpuAlerts; }
    void setCpuAlerts(bool on);
    bool growthAlerts() const { return m_growthAlerts; }
    void setGrowthAlerts(bool on);
    bool diskAlerts() const { return m_diskAlerts; }
    void setDiskAlerts(bool on);
    bool desktopAlerts() const { return m_desktopAlerts; }
    void setDesktopAlerts(bool on);
    const std::optional<QDateTime> &alertSnoozeUntil() const { return m_alertSnoozeUntil; }
    // Changing it changes the mute the watcher shares, and tells the watcher;
    // the owner hears of it under the shared mute's key.
    void setAlertSnoozeUntil(const std::optional<QDateTime> &until);
    // Takes the shared mute as the watcher left it, without storing it
    // again; false when it is what we had.
    bool adoptSharedSnooze(const QDateTime &now);

private:
    // A Boolean setting: the field, then its key in the defaults.
    void storeFlag(bool &field, bool value, const QString &key);

    SettingsStore &m_defaults;
    std::function<void(const QString &key)> m_changed;
    Appearance m_appearance = Appearance::system;
    Accent m_accent = Accent::lagoon;
    double m_interval = 5;
    bool m_gpuEnabled = true;
    bool m_projectFolderAccess = false;
    bool m_saveHistory = true;
    bool m_alertsEnabled = true;
    bool m_memoryAlerts = true;
    bool m_cpuAlerts = true;
    bool m_growthAlerts = true;
    bool m_diskAlerts = true;
    bool m_desktopAlerts = false;
    std::optional<QDateTime> m_alertSnoozeUntil;
};

} // namespace korvane
