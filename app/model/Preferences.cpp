/*
 * Keeps the user's settings in memory and in step with the settings store. read() fills the fields
 * from the store without calling the callback, and falls back to a default where a flag or the
 * interval is missing. After that a setter updates its field, then the store, then calls the
 * callback with the key. The alert mute goes through SharedSnooze instead, because the watcher can
 * change it too, so it also has a way to take over an outside change.
 */
#include "app/model/Preferences.h"

#include "core/alerts/WatchContract.h"

#include <utility>

namespace korvane {

namespace {

bool storedBool(const SettingsStore &defaults, const QString &key, bool fallback)
{
    return defaults.boolValue(key).value_or(fallback);
}

double storedInterval(const SettingsStore &defaults)
{
    // Tried as a double first, then as an integer, so an interval stored as a whole number still
    // counts. The three accepted values are exact in a double, so == is enough: a stored 10 gives
    // 10, while 7 or nothing stored gives 5.
    std::optional<double> value = defaults.doubleValue(Preferences::Key::interval);
    if (!value) {
        if (const auto whole = defaults.integerValue(Preferences::Key::interval))
            value = double(*whole);
    }
    if (value && (*value == 3 || *value == 5 || *value == 10))
        return *value;
    return 5;
}

} // namespace

Preferences::Preferences(SettingsStore &defaults, std::function<void(const QString &key)> changed)
    : m_defaults(defaults), m_changed(std::move(changed))
{
}

void Preferences::read(const QDateTime &now)
{
    m_diskAlerts = storedBool(m_defaults, Key::diskAlerts, true);
    m_projectFolderAccess = storedBool(m_defaults, Key::projectFolderAccess, false);

    m_alertsEnabled = storedBool(m_defaults, Key::alertsEnabled, true);
    m_memoryAlerts = storedBool(m_defaults, Key::memoryAlerts, true);
    m_cpuAlerts = storedBool(m_defaults, Key::cpuAlerts, true);
    m_growthAlerts = storedBool(m_defaults, Key::growthAlerts, true);
    m_desktopAlerts = storedBool(m_defaults, Key::desktopAlerts, false);

    // An earlier version kept its own mute; it becomes the shared one when it reaches further.
    if (const std::optional<QDateTime> legacy = m_defaults.dateValue(Key::legacySnooze)) {
        // Removed whether or not it wins, so the move happens once. With now at 16:00, an old mute
        // until 18:00 replaces a shared one until 17:00, while one that ended at 15:00 is just
        // dropped.
        m_defaults.remove(Key::legacySnooze);
        const std::optional<QDateTime> shared = SharedSnooze::until(m_defaults, now);
        if (*legacy > now && (!shared || *legacy > *shared))
            SharedSnooze::set(*legacy, m_defaults, false);
    }
    // Read after the move above, so the field picks up a mute that was just carried over.
    m_alertSnoozeUntil = SharedSnooze::until(m_defaults, now);

    m_appearance = appearanceFromRawValue(m_defaults.textValue(Key::appearance).value_or(QString()));
    m_accent = accentFromRawValue(m_defaults.textValue(Key::accent).value_or(QString()));
    m_interval = storedInterval(m_defaults);
    m_gpuEnabled = storedBool(m_defaults, Key::gpu, true);
    m_saveHistory = storedBool(m_defaults, Key::history, true);
}

// Each setter stores the value every time it is set.

void Preferences::storeFlag(bool &field, bool value, const QString &key)
{
    // Field and store both hold the new value before the callback runs, so the owner may read
    // either one from it.
    field = value;
    m_defaults.setBool(key, value);
    m_changed(key);
}

void Preferences::setAppearance(Appearance appearance)
{
    m_appearance = appearance;
    m_defaults.setText(Key::appearance, rawValue(appearance));
    m_changed(Key::appearance);
}

void Preferences::setAccent(Accent accent)
{
    m_accent = accent;
    m_defaults.setText(Key::accent, rawValue(accent));
    m_changed(Key::accent);
}

void Preferences::setInterval(double seconds)
{
    m_interval = seconds;
    m_defaults.setDouble(Key::interval, seconds);
    m_changed(Key::interval);
}

void Preferences::setGpuEnabled(bool on)
{
    storeFlag(m_gpuEnabled, on, Key::gpu);
}

void Preferences::setProjectFolderAccess(bool on)
{
    storeFlag(m_projectFolderAccess, on, Key::projectFolderAccess);
}

void Preferences::setSaveHistory(bool on)
{
    storeFlag(m_saveHistory, on, Key::history);
}

void Preferences::setAlertsEnabled(bool on)
{
    storeFlag(m_alertsEnabled, on, Key::alertsEnabled);
}

void Preferences::setMemoryAlerts(bool on)
{
    storeFlag(m_memoryAlerts, on, Key::memoryAlerts);
}

void Preferences::setCpuAlerts(bool on)
{
    storeFlag(m_cpuAlerts, on, Key::cpuAlerts);
}

void Preferences::setGrowthAlerts(bool on)
{
    storeFlag(m_growthAlerts, on, Key::growthAlerts);
}

void Preferences::setDiskAlerts(bool on)
{
    storeFlag(m_diskAlerts, on, Key::diskAlerts);
}

void Preferences::setDesktopAlerts(bool on)
{
    storeFlag(m_desktopAlerts, on, Key::desktopAlerts);
}

void Preferences::setAlertSnoozeUntil(const std::optional<QDateTime> &until)
{
    // Compared before the field is overwritten, since afterwards the two would be equal in every
    // case. An unchanged mute isn't written to the shared place again, but the owner is still
    // told.
    const bool unchanged = until == m_alertSnoozeUntil;
    m_alertSnoozeUntil = until;
    if (!unchanged)
        SharedSnooze::set(until, m_defaults, true);
    m_changed(WatchContract::Key::snoozeUntil);
}

bool Preferences::adoptSharedSnooze(const QDateTime &now)
{
    // The callback isn't called here; the caller learns of a change from the result alone.
    const std::optional<QDateTime> until = SharedSnooze::until(m_defaults, now);
    if (until == m_alertSnoozeUntil)
        return false;
    m_alertSnoozeUntil = until;
    return true;
}

} // namespace korvane
