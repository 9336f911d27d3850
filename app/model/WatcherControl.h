#pragma once

#include <QDateTime>

#include <optional>

namespace korvane {

// What the application model needs of the watcher's login-item control: the
// setting, whether the watcher is there and healthy, and the few repairs the
// model may ask for. The shell provides the implementation.
class WatcherControl {
public:
    virtual ~WatcherControl() = default;

    // The watcher program is installed beside the application.
    virtual bool installed() const = 0;
    // The stored "watchEnabled" setting; false when absent.
    virtual bool enabled() const = 0;
    // At least one watcher of this user is running.
    virtual bool running() const = 0;
    // The watcher last reported a build other than ours.
    virtual bool outdated() const = 0;
    // The watcher's last "watchHeartbeat", if any.
    virtual std::optional<QDateTime> heartbeat() const = 0;
    // The cached login-item status says the user has yet to approve it.
    virtual bool awaitingApproval() const = 0;

    // Re-reads the cached login-item statuses (the watcher's and the application's own).
    virtual void refreshStatuses() = 0;
    // Stores "watchEnabled" when the user never decided and the login item is registered.
    virtual void migrateDefault() = 0;
    // Unregisters a login item left behind after the user turned the watcher off.
    virtual void removeLeftoverLoginItem() = 0;
    // Brings the login item and the watcher process in line with the setting.
    virtual void apply() = 0;
    // Ends every running watcher and starts it again.
    virtual void restartHung() = 0;
};

} // namespace korvane
