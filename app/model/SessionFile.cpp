#include "app/model/SessionFile.h"

#include <QFile>

namespace korvane {

namespace {

bool isSession(const QByteArray &bytes)
{
    return SavedSession::decode(bytes).has_value();
}

} // namespace

SessionFile::SessionFile(const QString &folder, const Clock &clock)
    : m_path(folder + QLatin1Char('/') + fileName), m_clock(&clock)
{
}

std::optional<SavedSession> SessionFile::read() const
{
    const AtomicFile::ReadResult file = AtomicFile::read(m_path);
    if (file.status != AtomicFile::ReadStatus::read)
        return std::nullopt;
    return SavedSession::decode(file.bytes);
}

AtomicFile::WriteResult SessionFile::save(const SavedSession &session) const
{
    const QByteArray bytes = session.encode();
    // The validator sets an unusable file aside before the new one replaces it.
    return AtomicFile::update(
        m_path, isSession, [&bytes](const std::optional<QByteArray> &) { return std::optional(bytes); },
        m_clock->now().toSecsSinceEpoch());
}

void SessionFile::remove() const
{
    QFile::remove(m_path);
}

} // namespace korvane
