#pragma once

#include <functional>
#include <memory>

namespace korvane {

class AppModel;

// The application's own status item, as the model drives it. The shell
// provides the implementation.
class MenuBarControl {
public:
    virtual ~MenuBarControl() = default;

    // A status item is shown now.
    virtual bool hasItem() const = 0;
    // The desktop has a tray to show one in now.
    virtual bool trayAvailable() const = 0;
    // Removes any status item and shows a new one.
    virtual void restore() = 0;
    // Closes the panel and removes the status item.
    virtual void removeStatusItem() = 0;
};

// Creates the controller for the model; with `statusItem` it shows the item at once.
using MenuBarFactory = std::function<std::unique_ptr<MenuBarControl>(AppModel &model, bool statusItem)>;

} // namespace korvane
