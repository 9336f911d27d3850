#pragma once

#include <QList>

#include <optional>

namespace korvane {

// The window and quit rules of the application: which of several main
// windows stays, and whether closing the last one quits.
namespace LifecycleRules {

struct WindowFacts {
    bool isMain = false;   // the window that has the focus
    bool hasSheet = false; // a modal sheet is attached
};

// Indexes (into `windows`, the main windows in stacking order) of the
// windows to close so that one remains: the kept one is the first main window
// with a sheet, else the first with a sheet, else the main one, else the
// first. A window with a sheet is never closed.
QList<int> windowsToClose(const QList<WindowFacts> &windows);

// Quits after the last window closed only when the watcher can take over;
// an unknown answer about our own notifications counts as "can't notify".
bool quitsAfterLastWindowClosed(bool watchRunning, bool watchOnDuty, std::optional<bool> appCanNotify);

// What closing the last window does once the rule above keeps the application:
// with an icon in the tray it stays; without one it stays only when it can
// say so in a notice (once a run), and otherwise quits rather than run unseen.
enum class AfterClose { quit, stay, stayAndTell };
AfterClose afterLastWindowClosed(bool quits, bool iconShown, bool canTell, bool toldBefore);

} // namespace LifecycleRules

} // namespace korvane
