#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <utility>

namespace korvane {

// Names a process so that the user can tell it from others that read alike
// before acting on it: three "http.server (Python)" servers become
// "http.server (Python) · shop-api", "… · blog" and "… · pid 4242".
//
// The rule: a process that no other process reads like keeps its name; one
// that others read like gets its project folder (the last part of its
// working folder) when none of the others works in a folder of that name,
// else its pid. The home folder and the root name no project.
class AlikeNames {
public:
    // Indexes one reading's processes by their display names.
    explicit AlikeNames(const QList<ProcessRecord> &running, QString home = QDir::homePath());
    // The same with each process's display name from `nameOf` (a cache kept
    // across readings names only the processes that changed).
    AlikeNames(const QList<ProcessRecord> &running, const std::function<QString(const ProcessRecord &)> &nameOf,
               QString home = QDir::homePath());

    // The process's display name, told apart from the other processes of
    // the reading shown under the same name.
    QString label(const ProcessRecord &process) const;
    // `name` for the process with this identity, pid and working folder,
    // told apart from the processes of the reading shown as `name`, leaving
    // out those of `together` (listed beside it under their own count). A
    // process missing from the reading has an empty folder.
    QString label(const QString &name, const QString &id, int32_t pid, const QString &cwd,
                  const QSet<QString> &together = {}) const;
    // The working folder the reading has for an identity; empty when the
    // process is not in it.
    QString cwd(const QString &id) const;

    // Rows that a list shows together, each a title and its process: every
    // title, told apart from the rows under the same title that are other
    // processes (one process on two addresses stays one).
    static QStringList together(const QList<std::pair<QString, ProcessRecord>> &rows,
                                const QString &home = QDir::homePath());

    // What tells a process apart from look-alikes working in `alikeFolders`:
    // " · " and its project, or " · pid N"; empty when there are none.
    static QString apart(const QString &cwd, int32_t pid, const QStringList &alikeFolders, const QString &home);
    // The project a working folder names: its last part; empty for none,
    // the root or the home folder.
    static QString project(const QString &cwd, const QString &home);

private:
    struct Entry {
        QString id;
        QString cwd;
    };
    QString m_home;
    QHash<QString, QList<Entry>> m_byName;
    QHash<QString, QString> m_cwdByID;
};

} // namespace korvane
