#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace korvane {

// One installed application's folder: everything an application ships lives
// below `path`, so its helpers, renderers and shipped tools can be grouped and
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
// from the folder itself. Desktop entries are read on first need and again
// whenever an applications folder changes, so an app installed or removed
// while we run is seen; a query holds the entries it got, safe from any thread.
class AppRoots {
public:
    // applicationFolders: the "applications" folders holding desktop entries,
    // highest precedence first. searchPath: where bare Exec programs are looked
    // up; empty means the PATH of this process.
    explicit AppRoots(QStringList applicationFolders, QStringList searchPath = {});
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
    // The desktop entries every answer comes from at this moment, as a
    // token: answers kept from earlier queries still hold while a later call
    // gives back the same token.
    std::shared_ptr<const void> table() const;

private:
    struct Match;
    struct Entries;

    static std::optional<Match> structuralMatch(const QString &path);
    static std::optional<Match> rootMatch(const QString &root);
    std::optional<Match> matchPath(const QString &path) const;
    QString nameFor(const Match &match) const;
    const Entries &entries() const;

    QStringList m_folders;
    QStringList m_searchPath;
    mutable std::once_flag m_loaded;
    mutable std::unique_ptr<Entries> m_entries;
};

} // namespace korvane
