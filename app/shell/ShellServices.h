#pragma once

#include "app/model/Page.h"
#include "app/shell/RecoveryHooks.h"
#include "core/alerts/ResourceAlert.h"

#include <functional>

class QWidget;

namespace korvane {

class AppModel;
class SettingsStore;
class WatchHelper;

// What the shell's own views and the page bindings reach besides the
// application model: the watcher control, the fix model's hooks and the
// window-level actions. The running shell owns one and hands it to every view
// it makes; tests hand their own.
struct ShellServices {
    WatchHelper *watch = nullptr;
    RecoveryHooks recovery;
    std::function<void(Page)> openMainWindow;
    // Brings the tray icon in line, then opens the quick panel.
    std::function<void()> openQuickPanel;
    // Asks where to save the diagnostic summary and saves it there.
    std::function<void()> exportSummary;
    std::function<void()> quit;
    // The standard defaults the model uses; null: the shared store.
    SettingsStore *defaults = nullptr;
    // The alert settings card of the Preferences page, when that page part exists.
    std::function<QWidget *(AppModel &, QWidget *parent)> alertSettingsCard;

    // The banner of one resource alert, and the last-action panel, when
    // those views exist.
    std::function<QWidget *(AppModel &, const ResourceAlert &, QWidget *parent)> alertBanner;
    std::function<QWidget *(AppModel &, QWidget *parent)> outcomePanel;
    // The one-line processor summary of the quick panel, when it exists.
    std::function<QWidget *(AppModel &, QWidget *parent)> processorLine;

    SettingsStore &standardSettings() const;
};

} // namespace korvane
