#pragma once

#include "core/sampling/Sample.h"
#include "core/sampling/VeskEvent.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace korvane {

// The whole content of the session file: the recent readings and the
// timeline, both oldest first. Dates are seconds since 2001-01-01 UTC.
struct SavedSession {
    QList<Sample> samples;
    QList<VeskEvent> events;

    // One compact JSON object with exactly the keys "samples" and "events".
    QByteArray encode() const;
    // Absent unless both keys are there and every sample and event decodes.
    static std::optional<SavedSession> decode(const QByteArray &bytes);
};

// Encodes one session after another as SavedSession::encode does, each
// reading once: the history moves on by a few readings between saves, and a
// reading the previous session also held keeps the text it was given then.
class SessionEncoder {
public:
    QByteArray encode(const SavedSession &session);

private:
    QList<Sample> m_samples;
    QList<QByteArray> m_texts;
};

} // namespace korvane
