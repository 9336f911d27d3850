#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace korvane {

// Desktop applications as the programs start, find and quit them: an
// application is its desktop entry; a running one is this user's process
// whose executable is the one the entry's Exec line starts.
namespace AppLaunch {

// One launcher entry of the XDG "applications" folders.
struct DesktopApp {
    // The entry's file name without ".desktop" (subfolders joined by "-").
    QString id;
    QString entryPath;
    QString name;
    QString exec;
    bool noDisplay = false;
    // The Exec program found on PATH with its links resolved; empty when not found.
    QString program;
};

// One running application.
struct RunningDesktopApp {
    QString desktopID;
    QString name;
    // The application's install folder when it has one, else its executable.
    QString path;
    int32_t pid = 0;
    bool noDisplay = false;

    friend bool operator==(const RunningDesktopApp &, const RunningDesktopApp &) = default;
};

// The Exec line as an argument list with its field codes (%f, %U, %i, ...)
// removed and "%%" turned into "%". Never passed to a shell.
QStringList commandLine(const QString &exec);

// The valid application entries of these folders, highest precedence first;
// an earlier entry hides a later one with the same id. Empty `folders` means
// this session's XDG application folders.
QList<DesktopApp> desktopApps(const QStringList &folders = {});

// One of this user's processes, as a process table already read gives it.
struct OwnProcess {
    int32_t pid = 0;
    int32_t ppid = 0;
    // The executable's link target.
    QString exe;
};

// This user's running applications, one per top process of each. `procRoot`
// is "/proc" unless a test gives a fixture tree.
QList<RunningDesktopApp> runningApps(const QList<DesktopApp> &apps, const QString &procRoot);
QList<RunningDesktopApp> runningApps();
// The same from this user's processes of a table already read, so a caller
// that holds one does not walk /proc again.
QList<RunningDesktopApp> runningApps(const QList<DesktopApp> &apps, const QList<OwnProcess> &processes);

// Starts the application at `path` (an install folder, an executable or a
// desktop entry file) in the background from its entry's Exec line, or the
// executable itself when no entry launches it. False when nothing could be started.
bool open(const QString &path, const QList<DesktopApp> &apps);
bool open(const QString &path);

// What the window system tells of its active window. Only an X11 session
// whose window manager keeps _NET_ACTIVE_WINDOW can be asked; elsewhere
// (Wayland, no window manager) which application the user works in is not
// known at all, which is not the same as knowing that none is in front.
struct Frontmost {
    bool known = false;
    std::optional<int32_t> pid;
    // Whether `appPID` may be the application the user works in: the one in
    // front, or any when that can't be known.
    bool mayBeInFront(int32_t appPID) const { return known ? pid == appPID : true; }
};
Frontmost frontmost();
// The pid of the window system's active window, when it tells (X11).
std::optional<int32_t> frontmostPID();

// Asks every top-level window of these processes to close, as its close
// button would, so the application can ask to save. False when the window
// system cannot be asked or shows no window of them: nothing is forced.
bool requestClose(const QSet<int32_t> &pids);

} // namespace AppLaunch
} // namespace korvane
