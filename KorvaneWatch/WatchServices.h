#pragma once

#include "KorvaneWatch/PreviousBoot.h"
#include "core/diagnosis/Snapshot.h"
#include "core/fixes/ServiceUnits.h"
#include "core/sampling/Collector.h"
#include "core/sampling/Sample.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace korvane {

// Everything the watcher reads from or does to the world outside its own
// state, in one place, so that tests replace exactly these and nothing else.
// live() is the running machine.
struct WatchServices {
    Clock *clock = nullptr;

    // The cheap machine reading of every tick.
    std::function<Sample()> sample;
    // One full process pass; runs on a worker thread.
    std::function<Collection()> collect;
    // The service manager's job table; runs on a worker thread.
    std::function<std::optional<ServiceUnits::Table>()> unitsTable;
    // Sleep blockers in the assertion line form; runs on a worker thread.
    std::function<QString()> assertions;
    std::function<std::optional<bool>()> lidClosed;
    std::function<std::optional<QDateTime>()> bootTime;
    // The previous-boot evidence; read on a worker thread.
    PreviousBoot::Evidence evidence;
    std::function<std::optional<QDateTime>(const QDateTime &now)> lastInput;
    // The desktop's running applications; runs on a worker thread.
    std::function<QList<RunningApp>(const QList<ProcessRecord> &)> runningApps;

    // The main application beside the watcher.
    std::function<bool()> mainAppRunning;
    // Starts it (or hands to the running one) with the link; false when the
    // program is not there or could not be started.
    std::function<bool(const QUrl &)> openInMainApp;
    // Lets the desktop open a link (never a signed one).
    std::function<bool(const QUrl &)> openPlainly;
    // Opens a link with an installed application; false when it is not there.
    std::function<bool(const QString &appID, const QString &link)> openWith;

    // Files in the product folder.
    QString productFolder;
    QString stabilityPath;
    QString growthPath;
    QString holdsPath;
    QString keyPath;
    QString home;
    // Active processors.
    int cores = 1;
    // The tick, the heartbeat and the tray's grace at start are divided by
    // this: 1 when running for the user; a test that starts the program sets
    // hurryVariable in its environment so those waits take seconds.
    int hurry = 1;

    static inline const char *const hurryVariable = "KORVANE_WATCH_HURRY";
    static constexpr int hurryMost = 60;
    // The divisor a value of hurryVariable asks for: a whole number from 1 to
    // hurryMost; anything else (absent, malformed, out of range) is 1.
    static int hurryFrom(const QString &value);
    // hurry within its bounds, for dividing a wait by.
    int waitDivisor() const { return hurry >= 1 && hurry <= hurryMost ? hurry : 1; }

    static WatchServices live();
};

} // namespace korvane
