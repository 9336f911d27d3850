#include "app/model/SavedSession.h"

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
    QJsonArray sampleArray;
    for (const Sample &sample : samples)
        sampleArray.append(sample.toJson(strategy));
    QJsonArray eventArray;
    for (const VeskEvent &event : events)
        eventArray.append(event.toJson(strategy));
    return QJsonDocument(QJsonObject{{samplesKey, sampleArray}, {eventsKey, eventArray}})
        .toJson(QJsonDocument::Compact);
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
