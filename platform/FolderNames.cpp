/*
 * Opens a folder once and hands out its names one per call; the open directory stream keeps the
 * position between calls.
 */
#include "platform/FolderNames.h"

#include <QFile>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace korvane {

FolderNames::FolderNames(const QString &folder)
{
    // Never through a link at the folder's own path.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    m_dir = ::fdopendir(fd);
    // A stream that opened owns the descriptor, and closedir() closes both; only after a failed
    // fdopendir() is it still ours to close.
    if (!m_dir)
        ::close(fd);
}

FolderNames::~FolderNames()
{
    if (m_dir)
        ::closedir(static_cast<DIR *>(m_dir));
}

std::optional<QByteArray> FolderNames::next()
{
    if (!m_dir)
        return std::nullopt;
    for (;;) {
        const struct dirent *entry = ::readdir(static_cast<DIR *>(m_dir));
        if (!entry)
            return std::nullopt;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Copied, since the next readdir() may overwrite the entry.
        return QByteArray(entry->d_name);
    }
}

} // namespace korvane
