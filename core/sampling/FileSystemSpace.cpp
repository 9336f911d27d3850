/*
 * Asks Qt for the size of the file system that holds a path and turns its free and available bytes
 * into free and reserved figures.
 */
#include "core/sampling/FileSystemSpace.h"

#include <QStorageInfo>

namespace korvane::FileSystemSpace {

Figures counted(uint64_t total, uint64_t fileSystemFree, uint64_t available)
{
    // With 100 free and 95 available the reserve is 5; the comparison keeps the unsigned
    // subtraction from wrapping when available is larger.
    return Figures{total, available, fileSystemFree > available ? fileSystemFree - available : 0};
}

std::optional<Figures> of(const QString &path)
{
    const QStorageInfo info(path);
    if (!info.isValid() || !info.isReady())
        return std::nullopt;
    const qint64 total = info.bytesTotal();
    const qint64 free = info.bytesFree();
    const qint64 available = info.bytesAvailable();
    if (total < 0 || free < 0 || available < 0)
        return std::nullopt;
    return counted(uint64_t(total), uint64_t(free), uint64_t(available));
}

} // namespace korvane::FileSystemSpace
