/*
 * Decides whether a desktop notification may be shown for an alert and keeps the delivery history
 * that decision rests on. permits only reads that history, so a caller has to call record after a
 * delivery for the quiet times and the repeat check to take effect. Both work from three shared
 * pieces: the time of the last delivery, the last time per kind and the last token per kind. load
 * and save carry the same three through the settings store as JSON.
 */
#include "core/alerts/AlertDeliveryPolicy.h"

#include "platform/DateCoding.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace korvane {

namespace {

// Takes the level separately from the alert, so permits can ask what an alert that is urgent now
// was called at the normal level.
QString tokenFor(const QUuid &id, bool urgent)
{
    return id.toString(QUuid::WithoutBraces).toUpper()
        + (urgent ? QStringLiteral(":urgent") : QStringLiteral(":attention"));
}

} // namespace

QString AlertDeliveryPolicy::token(const ResourceAlert &alert)
{
    return tokenFor(alert.id, alert.urgent);
}

bool AlertDeliveryPolicy::permits(const ResourceAlert &alert, const QDateTime &now,
                                  const std::optional<QDateTime> &snoozedUntil,
                                  bool dismissed) const
{
    if (dismissed || alert.ended)
        return false;
    // The snooze ends at its exact moment: a reading at snoozedUntil itself passes.
    if (snoozedUntil && now < *snoozedUntil)
        return false;
    // History is kept per kind, so a second alert of the same kind is also held back by the first
    // one's delivery.
    const QString kind = alert.kind.rawValue();
    const auto stored = m_tokens.constFind(kind);
    if (stored != m_tokens.cend() && *stored == token(alert))
        return false;
    // This gap is checked before the urgent exception below, so an escalation skips the half hour
    // per kind but not these 120 seconds.
    if (m_lastDelivery && DateCoding::secondsBetween(*m_lastDelivery, now) < quietAfterAny)
        return false;
    // Shown at the normal level and now urgent: worth telling again right away.
    if (alert.urgent && stored != m_tokens.cend() && *stored == tokenFor(alert.id, false))
        return true;
    const auto last = m_lastByKind.constFind(kind);
    if (last == m_lastByKind.cend())
        return true;
    return DateCoding::secondsBetween(*last, now) >= quietPerKind;
}

void AlertDeliveryPolicy::record(const ResourceAlert &alert, const QDateTime &date)
{
    const QString kind = alert.kind.rawValue();
    m_lastDelivery = date;
    m_lastByKind.insert(kind, date);
    // Replaces the kind's previous token. The urgent exception therefore applies only while the
    // normal-level notice is the latest one recorded for that kind.
    m_tokens.insert(kind, token(alert));
}

QByteArray AlertDeliveryPolicy::encode() const
{
    QJsonObject root;
    if (m_lastDelivery)
        root.insert(QStringLiteral("lastDelivery"),
                    DateCoding::encode(*m_lastDelivery, DateCoding::Strategy::referenceSeconds));
    QJsonObject byKind;
    for (auto it = m_lastByKind.cbegin(); it != m_lastByKind.cend(); ++it)
        byKind.insert(it.key(),
                      DateCoding::encode(it.value(), DateCoding::Strategy::referenceSeconds));
    // Written even when empty, as is "tokens", because decode rejects data without both objects.
    // Only "lastDelivery" may be left out.
    root.insert(QStringLiteral("lastByKind"), byKind);
    QJsonObject tokens;
    for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it)
        tokens.insert(it.key(), it.value());
    root.insert(QStringLiteral("tokens"), tokens);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<AlertDeliveryPolicy> AlertDeliveryPolicy::decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    // Filled step by step but returned only if every entry decodes; one bad date or token discards
    // the whole history.
    AlertDeliveryPolicy policy;
    const QJsonValue last = root.value(QStringLiteral("lastDelivery"));
    if (!last.isUndefined() && !last.isNull()) {
        const auto date = DateCoding::decode(last, DateCoding::Strategy::referenceSeconds);
        if (!date)
            return std::nullopt;
        policy.m_lastDelivery = *date;
    }

    const QJsonValue byKind = root.value(QStringLiteral("lastByKind"));
    const QJsonValue tokens = root.value(QStringLiteral("tokens"));
    if (!byKind.isObject() || !tokens.isObject())
        return std::nullopt;
    const QJsonObject byKindObject = byKind.toObject();
    for (auto it = byKindObject.constBegin(); it != byKindObject.constEnd(); ++it) {
        const auto date = DateCoding::decode(it.value(), DateCoding::Strategy::referenceSeconds);
        if (!date)
            return std::nullopt;
        policy.m_lastByKind.insert(it.key(), *date);
    }
    const QJsonObject tokensObject = tokens.toObject();
    for (auto it = tokensObject.constBegin(); it != tokensObject.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        policy.m_tokens.insert(it.key(), it.value().toString());
    }
    return policy;
}

AlertDeliveryPolicy AlertDeliveryPolicy::load(const SettingsStore &defaults)
{
    const auto data = defaults.dataValue(defaultsKey);
    if (!data)
        return {};
    // Starting fresh means no earlier delivery holds a notice back.
    return decode(*data).value_or(AlertDeliveryPolicy{});
}

SettingsStore::WriteResult AlertDeliveryPolicy::save(SettingsStore &defaults) const
{
    return defaults.setData(defaultsKey, encode());
}

} // namespace korvane
