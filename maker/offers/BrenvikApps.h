#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace korvane::BrenvikApps {

// The maker's applications: slug -> identifier.
const QHash<QString, QString> &bundleIDs();

// Whether the application is installed: a desktop entry named after its
// identifier ("<id>.desktop") in one of the folders given (by default the
// applications folders of the XDG data folders). False for a slug the
// catalogue does not list.
bool isInstalled(const QString &slug);
bool isInstalled(const QString &slug, const QStringList &applicationFolders);

} // namespace korvane::BrenvikApps
