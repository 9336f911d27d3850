/*
 * Turns a session into JSON bytes and back. SessionEncoder::encode serialises each sample on its
 * own and joins the texts by hand, so a sample kept from its last call costs a lookup instead.
 * SavedSession::encode uses a fresh encoder with nothing to reuse. Decoding is all or nothing.
 */
#include "app/model/SavedSession.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvane {

namespace {

const QString samplesKey = QStringLiteral("samples");
const QString eventsKey = QStringLiteral("events");
constexpr auto strategy = DateCoding::Strategy::referenceSeconds;

} // namespace

QByteArray SavedSession::encode() const
{
    return SessionEncoder().encode(*this);
}

QByteArray SessionEncoder::encode(const SavedSession &session)
{
    // Maps a date in milliseconds to the index m_samples and m_texts share. Of two kept samples
    // with one date the later index wins; the earlier may just be serialised again.
    QHash<qint64, qsizetype> previous;
    previous.reserve(m_samples.size());
    for (qsizetype i = 0; i < m_samples.size(); ++i)
        previous.insert(m_samples[i].date.toMSecsSinceEpoch(), i);
    QList<QByteArray> texts;
    texts.reserve(session.samples.size());
    qsizetype length = 0;
    for (const Sample &sample : session.samples) {
        const auto kept = previous.constFind(sample.date.toMSecsSinceEpoch());
        // The date only finds a candidate. The whole sample must compare equal, so a changed
        // reading with an old date is written anew.
        if (kept != previous.cend() && m_samples[*kept] == sample)
            texts.append(m_texts[*kept]);
        else
            texts.append(QJsonDocument(sample.toJson(strategy)).toJson(QJsonDocument::Compact));
        length += texts.constLast().size() + 1;
    }
    QJsonArray eventArray;
    for (const VeskEvent &event : session.events)
        eventArray.append(event.toJson(strategy));
    const QByteArray events = QJsonDocument(eventArray).toJson(QJsonDocument::Compact);

    // What QJsonDocument writes for the whole object: its keys in order
    // ("events" before "samples"), no spaces.
    QByteArray out;
    // The fixed parts take 24 bytes: 10 up to the events, 12 between the arrays and 2 at the end.
    // So 32 is enough to avoid regrowth.
    out.reserve(length + events.size() + 32);
    out += "{\"";
    out += eventsKey.toLatin1();
    out += "\":";
    out += events;
    out += ",\"";
    out += samplesKey.toLatin1();
    out += "\":[";
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        out += texts[i];
    }
    out += "]}";
    // Replaced together, and only after the loop, which still looks up the old texts by the old
    // indexes.
    m_samples = session.samples;
    m_texts = std::move(texts);
    return out;
}

std::optional<SavedSession> SavedSession::decode(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue sampleValue = object.value(samplesKey);
    const QJsonValue eventValue = object.value(eventsKey);
    // A missing key gives an undefined value, which is no array either. Empty arrays pass.
    if (!sampleValue.isArray() || !eventValue.isArray())
        return std::nullopt;

    SavedSession session;
    const QJsonArray sampleArray = sampleValue.toArray();
    session.samples.reserve(sampleArray.size());
    for (const QJsonValue &value : sampleArray) {
        std::optional<Sample> sample = Sample::fromJson(value, strategy);
        if (!sample)
            return std::nullopt;
        session.samples.append(std::move(*sample));
    }
    const QJsonArray eventArray = eventValue.toArray();
    session.events.reserve(eventArray.size());
    for (const QJsonValue &value : eventArray) {
        std::optional<VeskEvent> event = VeskEvent::fromJson(value, strategy);
        if (!event)
            return std::nullopt;
        session.events.append(std::move(*event));
    }
    return session;
}

} // namespace korvane
