#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace korvane {

// One installed application's folder: everything an application ships lives
// below `path`, so its helpers, renderers and bundled tools can be grouped and
// named after it.
struct AppRoot {
    QString path;                // "/Applications/Editor.app", "/opt/google/chrome"
    QString name;                // "Editor", "Google Chrome"
    bool mainExecutable = false; // the path asked about is the application's own executable

    friend bool operator==(const AppRoot &, const AppRoot &) = default;
};

// Recognises application folders in executable paths: bundles ("X.app/"),
// /opt/VENDOR/APP/ and /opt/APP/, /usr/share/APP/, /usr/lib/APP/ (only with a
// desktop entry that launches it), snaps, flatpaks and mounted AppImages.
// Names come from the desktop entries whose Exec leads into the folder, else
// from the folder itself. Desktop entries are read on first need and read
// again when an "applications" folder changes (an app installed or removed
// while we run); every query reads one immutable copy, safe from any thread.
class AppRoots {
public:
    // applicationFolders: the "applications" folders holding desktop entries,
    // highest precedence first. searchPath: where bare Exec programs are looked
    // up; empty means the PATH of this process.
    // recheckMs: how long the folders are taken as unchanged after a look.
    explicit AppRoots(QStringList applicationFolders, QStringList searchPath = {}, qint64 recheckMs = 2000);
    ~AppRoots();
    AppRoots(const AppRoots &) = delete;
    AppRoots &operator=(const AppRoots &) = delete;

    // The folders of the XDG data directories of this session.
    static const AppRoots &system();

    // Whether the path lies inside an application folder.
    bool contains(const QString &path) const;
    // The outermost application folder of a path, its name, and whether the
    // path is that application's main executable.
    std::optional<AppRoot> outer(const QString &path) const;
    // The name of an application folder as `outer` reports it; any other path
    // is named by its last component without extension.
    QString name(const QString &rootPath) const;

private:
    struct Match;
    struct Entries;

    static std::optional<Match> structuralMatch(const QString &path);
    static std::optional<Match> rootMatch(const QString &root);
    std::optional<Match> matchPath(const QString &path) const;
    QString nameFor(const Match &match) const;
    std::shared_ptr<const Entries> entries() const;
    // When each folder (and each folder inside it) last changed.
    QList<qint64> folderStamps() const;

    QStringList m_folders;
    QStringList m_searchPath;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const Entries> m_entries;
    mutable QList<qint64> m_stamps;
    QElapsedTimer m_clock;
    qint64 m_recheckMs;
    mutable qint64 m_checkedAt = 0; // m_clock's milliseconds at the last look at the folders
};

} // namespace korvane
