#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// One definition that starts a program in the background without being
// asked: a systemd service unit or an XDG autostart entry.
struct BackgroundItem {
    // The definition's name: its file name without the extension.
    QString label;
    // Full path of the unit or desktop-entry file; identifies the item.
    QString entryPath;
    // The program it starts: the first word of ExecStart= or Exec=.
    std::optional<QString> program;
    // The scope name of the folder it was found in.
    QString scope;
    // The program is an absolute path and nothing exists there.
    bool orphaned = false;
    // Some current process runs exactly that program.
    bool running = false;
    // Summed footprint of those processes; absent when none runs.
    std::optional<uint64_t> memory;

    QString id() const { return entryPath; }
    // The first two dot-separated parts of the label ("com.docker.backend"
    // gives "com.docker"), else the label itself.
    QString vendor() const;

    friend bool operator==(const BackgroundItem &, const BackgroundItem &) = default;
};

namespace BackgroundItems {

struct Folder {
    QString path;
    QString scope;

    friend bool operator==(const Folder &, const Folder &) = default;
};

using FileExists = std::function<bool(const QString &path)>;

inline const QString yourLogin = QStringLiteral("Your login");
inline const QString everyUser = QStringLiteral("Every user");
inline const QString systemWide = QStringLiteral("System-wide");

// Definition files larger than this are not units or entries anyone wrote.
inline constexpr qint64 maxDefinitionBytes = 1'048'576;

// The folders to scan, in order: the user's own units and autostart
// entries, those the administrator installed for every user, then the
// administrator's system services. The distribution keeps its own units in
// /usr/lib/systemd (and /lib/systemd); those are part of the system, not
// something an app left behind, so they are not scanned.
// `configHome` is the user's config folder ($XDG_CONFIG_HOME or ~/.config);
// the system folders are taken below `root` ("" for the real ones).
QList<Folder> defaultFolders(const QString &configHome, const QString &root = {});
QList<Folder> defaultFolders();

// What belongs to the distribution itself: its unit folders and the files
// its packages ship. An item found there is the system's own.
struct SystemFiles {
    // Paths below `root` are matched as if `root` were "/" (fixture trees).
    QString root;
    // The distribution's unit folders, with `root` in front.
    QStringList folders;
    // Absolute paths (without `root`) that a package ships.
    QSet<QString> shipped;

    // Whether the file at `path`, or the file a link there leads to, lies in
    // one of the folders or is shipped by a package.
    bool contains(const QString &path) const;
};

// The distribution's unit folders below `root` and the files its packages
// ship into the scanned system folders, from dpkg's lists below `root`
// (read once and kept until they change). Reads files: not on the GUI thread.
SystemFiles systemFiles(const QString &root = {});

// Whether something exists at the path, following links.
bool fileExists(const QString &path);

// The program of a unit's ExecStart= value: its first word, unquoted, with
// the prefixes that only change how it is run ("-", "@", ":", "+", "!") cut.
std::optional<QString> unitProgram(const QString &execStart);
// The program of a desktop entry's Exec= value (already unescaped as a
// string value): its first argument, unquoted.
std::optional<QString> desktopProgram(const QString &exec);

// Lists the definitions of every folder (".service" units and ".desktop"
// entries) with what they start, whether the program is still there, and
// the processes running it. Orphans first, then the largest memory holders;
// otherwise in folder and name order. The system's own files are left out,
// and a file reached twice (through a link or a linked folder) is listed
// once. Unreadable folders and files are skipped; the scan never fails.
QList<BackgroundItem> scan(const QList<Folder> &folders, const QList<ProcessRecord> &processes,
                           const FileExists &exists = fileExists, const SystemFiles &system = {});

} // namespace BackgroundItems
} // namespace korvane
