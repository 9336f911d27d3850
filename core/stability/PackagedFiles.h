#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace korvane {

// Which files the distribution's packages ship, from dpkg's file lists
// (INFO/*.list, one absolute path a line). Only paths under the given
// prefixes are kept, so the set stays small. Reading touches hundreds of
// files: call it off the GUI thread.
namespace PackagedFiles {

inline const QString dpkgInfo = QStringLiteral("/var/lib/dpkg/info");

// Paths under any of `prefixes` that some list names; empty when the folder
// is missing (a system without dpkg) or unreadable.
QSet<QString> read(const QString &infoFolder, const QStringList &prefixes);

// The same, read once and kept until the folder changes (dpkg writes its
// lists there when a package is installed or removed). Thread-safe.
QSet<QString> cached(const QString &infoFolder, const QStringList &prefixes);

} // namespace PackagedFiles
} // namespace korvane
