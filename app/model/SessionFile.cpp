#include "app/model/SessionFile.h"

#include <QFile>
#include <QHash>
#include <QMutex>

namespace korvane {

namespace {

bool isSession(const QByteArray &bytes)
{
    return SavedSession::decode(bytes).has_value();
}

// Tells the file's content from any other: its size and a hash of it.
struct Print {
    qsizetype size = -1;
    size_t hash = 0;

    bool of(const QByteArray &bytes) const { return bytes.size() == size && qHash(bytes, 0) == hash; }
};

Print print(const QByteArray &bytes)
{
    return {bytes.size(), qHash(bytes, 0)};
}

} // namespace

// What the saves keep from one to the next: the encoder with the readings'
// texts, and what the file last held that is known to decode (read or
// written here), so an unchanged file is not decoded again only to be
// replaced.
struct SessionFile::Kept {
    QMutex lock;
    SessionEncoder encoder;
    std::optional<Print> usable;
};

SessionFile::SessionFile(const QString &folder, const Clock &clock)
    : m_path(folder + QLatin1Char('/') + fileName), m_clock(&clock), m_kept(std::make_shared<Kept>())
{
}

std::optional<SavedSession> SessionFile::read() const
{
    const AtomicFile::ReadResult file = AtomicFile::read(m_path);
    if (file.status != AtomicFile::ReadStatus::read)
        return std::nullopt;
    std::optional<SavedSession> session = SavedSession::decode(file.bytes);
    if (session) {
        const QMutexLocker locker(&m_kept->lock);
        m_kept->usable = print(file.bytes);
    }
    return session;
}

AtomicFile::WriteResult SessionFile::save(const SavedSession &session) const
{
    const QMutexLocker locker(&m_kept->lock);
    const QByteArray bytes = m_kept->encoder.encode(session);
    // The validator sets an unusable file aside before the new one replaces
    // it; the file as last read or written here is known to be usable.
    const std::optional<Print> usable = m_kept->usable;
    const auto isUsable = [&usable](const QByteArray &current) {
        return (usable && usable->of(current)) || isSession(current);
    };
    AtomicFile::WriteResult result = AtomicFile::update(
        m_path, isUsable, [&bytes](const std::optional<QByteArray> &) { return std::optional(bytes); },
        m_clock->now().toSecsSinceEpoch());
    m_kept->usable = result ? std::optional(print(bytes)) : std::nullopt;
    return result;
}

void SessionFile::remove() const
{
    QFile::remove(m_path);
}

} // namespace korvane
