/*
 * Tells whether one of the maker's applications is installed, by turning its slug into an
 * identifier through a fixed table and looking for the matching desktop entry.
 */
#include "maker/offers/BrenvikApps.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace korvane::BrenvikApps {

const QHash<QString, QString> &bundleIDs()
{
    static const QHash<QString, QString> ids{
        {QStringLiteral("korvane"), QStringLiteral("com.korvane.mac")},
        {QStringLiteral("tidewell"), QStringLiteral("com.tidewell.app")},
    };
    return ids;
}

bool isInstalled(const QString &slug, const QStringList &applicationFolders)
{
    const auto found = bundleIDs().constFind(slug);
    if (found == bundleIDs().constEnd())
        return false;
    // "korvane" looks for "com.korvane.mac.desktop" in each folder until one has it; a link to a
    // file counts, a directory doesn't.
    for (const QString &folder : applicationFolders)
        if (QFileInfo(QDir(folder).filePath(found.value() + QStringLiteral(".desktop"))).isFile())
            return true;
    return false;
}

bool isInstalled(const QString &slug)
{
    return isInstalled(slug, QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation));
}

} // namespace korvane::BrenvikApps
