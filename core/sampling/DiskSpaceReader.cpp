/*
 * Reads the home volume's free and total bytes through a replaceable read function and keeps the
 * last result with its date. current() answers from that result while it is young enough;
 * invalidate() forces a new read.
 */
#include "core/sampling/DiskSpaceReader.h"

#include <QDir>
#include <QStorageInfo>

#include <utility>

namespace korvane {

DiskSpaceReader::DiskSpaceReader() : DiskSpaceReader(&DiskSpaceReader::homeVolume) {}

DiskSpaceReader::DiskSpaceReader(ReadFunction read) : m_read(std::move(read)) {}

DiskSpaceReader::Space DiskSpaceReader::current(const QDateTime &at)
{
    if (m_last) {
        const qint64 age = m_last->date.msecsTo(at);
        if (age >= 0 && double(age) < cadence * 1000.0)
            return m_last->space;
    }
    const Space space = m_read ? m_read() : Space{};
    // An empty result is cached too, so a failed read is not repeated until it ages out.
    m_last = Reading{at, space};
    return space;
}

void DiskSpaceReader::invalidate()
{
    m_last.reset();
}

DiskSpaceReader::Space DiskSpaceReader::homeVolume()
{
    const QStorageInfo info(QDir::homePath());
    if (!info.isValid() || !info.isReady())
        return {};
    Space space;
    // A negative count must not be cast, as it would become a huge unsigned size.
    if (const qint64 available = info.bytesAvailable(); available >= 0)
        space.free = uint64_t(available);
    if (const qint64 total = info.bytesTotal(); total >= 0)
        space.total = uint64_t(total);
    return space;
}

} // namespace korvane
