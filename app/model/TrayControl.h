#pragma once

#include <functional>
#include <memory>

namespace korvane {

class AppModel;

// The application's own tray icon, as the model drives it. The shell
// provides the implementation.
class TrayControl {
public:
    virtual ~TrayControl() = default;

    // A tray icon is shown now.
    virtual bool hasItem() const = 0;
    // The desktop has a tray to show one in now.
    virtual bool trayAvailable() const = 0;
    // Removes any tray icon and shows a new one.
    virtual void restore() = 0;
    // Closes the panel and removes the tray icon.
    virtual void removeTrayIcon() = 0;
};

// Creates the controller for the model; with `trayIcon` it shows the item at once.
using TrayControlFactory = std::function<std::unique_ptr<TrayControl>(AppModel &model, bool trayIcon)>;

} // namespace korvane
