#include "platform/Trash.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace korvane::Trash {
namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

std::optional<QString> homeTrash()
{
    const QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (dataHome.isEmpty())
        return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share/Trash"));
    if (!QDir::isAbsolutePath(dataHome))
        return std::nullopt;
    return QDir::cleanPath(dataHome + QStringLiteral("/Trash"));
}

Result moveToTrash(const QString &given)
{
    const QString path = absoluteClean(given);
    struct stat source {};
    if (::lstat(QFile::encodeName(path).constData(), &source) != 0)
        return {std::nullopt, QStringLiteral("“%1” could not be read: %2.").arg(path, reason(errno))};

    const std::optional<QString> trash = homeTrash();
    if (!trash)
        return {std::nullopt, QStringLiteral("The Trash folder could not be found, so nothing was moved.")};
    const QString files = *trash + QStringLiteral("/files");
    // Qt 6.4 renames into "files" relative to the working folder when the
    // Trash can't be set up, so the Trash must exist before it is asked.
    for (const QString &folder : {*trash, files, *trash + QStringLiteral("/info")}) {
        const QString error = AtomicFile::ensurePrivateFolder(folder);
        if (!error.isEmpty())
            return {std::nullopt, QStringLiteral("The Trash could not be prepared: %1.").arg(error)};
    }

    // Qt picks the home Trash only for items on the home folder's disk, and a
    // rename across disks would not be a move: both must share the item's device.
    struct stat home {};
    struct stat trashFiles {};
    if (::stat(QFile::encodeName(QDir::homePath()).constData(), &home) != 0
        || ::stat(QFile::encodeName(files).constData(), &trashFiles) != 0
        || home.st_dev != source.st_dev || trashFiles.st_dev != source.st_dev)
        return {std::nullopt, QStringLiteral("This folder is not on the same disk as your Trash, "
                                             "so it was not moved. Nothing was deleted.")};

    QFile item(path);
    if (!item.moveToTrash())
        return {std::nullopt, item.errorString()};
    const QString moved = item.fileName();
    if (moved.isEmpty() || absoluteClean(moved) == path)
        return {};

    // Confirm the very item now sits directly in the Trash's files folder.
    struct stat landed {};
    const QString where = absoluteClean(moved);
    if (QFileInfo(where).path() != absoluteClean(files)
        || ::lstat(QFile::encodeName(where).constData(), &landed) != 0
        || landed.st_dev != source.st_dev || landed.st_ino != source.st_ino)
        return {std::nullopt, QStringLiteral("The folder was moved to “%1” instead of the Trash. "
                                             "Nothing was permanently deleted.")
                                  .arg(where)};
    return {where, {}};
}

} // namespace korvane::Trash
