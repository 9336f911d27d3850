/*
 * Converts the offer history to compact JSON and back. Both directions use the same three keys and
 * the same date strategy, so a change to one needs the matching change in the other. Reading is
 * all or nothing: a wrong type or an undecodable date anywhere in those keys gives no history at
 * all.
 */
#include "maker/offers/OfferHistory.h"

#include "platform/DateCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvane {

using DateCoding::Strategy;

QByteArray OfferHistory::toJson() const
{
    QJsonObject showsObject;
    for (auto it = shows.constBegin(); it != shows.constEnd(); ++it) {
        QJsonArray dates;
        for (const QDateTime &date : it.value())
            dates.append(DateCoding::encode(date, Strategy::referenceSeconds));
        showsObject.insert(it.key(), dates);
    }
    QJsonArray dismissedArray;
    // A QSet iterates in no defined order; sorting keeps the written array the same for the same
    // set.
    QStringList ids(dismissed.begin(), dismissed.end());
    ids.sort();
    for (const QString &id : ids)
        dismissedArray.append(id);
    QJsonObject root{{QStringLiteral("shows"), showsObject}, {QStringLiteral("dismissed"), dismissedArray}};
    // With no show yet the key is left out, which fromJson reads back as none.
    if (lastAnyShow)
        root.insert(QStringLiteral("lastAnyShow"), DateCoding::encode(*lastAnyShow, Strategy::referenceSeconds));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<OfferHistory> OfferHistory::fromJson(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue showsValue = root.value(QStringLiteral("shows"));
    const QJsonValue dismissedValue = root.value(QStringLiteral("dismissed"));
    // Both keys are required even when they hold nothing: {"shows":{},"dismissed":[]} is the
    // smallest document accepted.
    if (!showsValue.isObject() || !dismissedValue.isArray())
        return std::nullopt;
    OfferHistory history;
    const QJsonObject showsObject = showsValue.toObject();
    for (auto it = showsObject.constBegin(); it != showsObject.constEnd(); ++it) {
        if (!it.value().isArray())
            return std::nullopt;
        QList<QDateTime> dates;
        for (const QJsonValue &item : it.value().toArray()) {
            const std::optional<QDateTime> date = DateCoding::decode(item, Strategy::referenceSeconds);
            if (!date)
                return std::nullopt;
            // The stored order is kept, and OfferRules::recordShow relies on it when it drops
            // dates from the front.
            dates << *date;
        }
        history.shows.insert(it.key(), dates);
    }
    for (const QJsonValue &item : dismissedValue.toArray()) {
        if (!item.isString())
            return std::nullopt;
        history.dismissed.insert(item.toString());
    }
    const QJsonValue last = root.value(QStringLiteral("lastAnyShow"));
    // Absent or null means no show yet, but a value that is present and can't be decoded rejects
    // the history instead of passing for "no show yet".
    if (!last.isUndefined() && !last.isNull()) {
        history.lastAnyShow = DateCoding::decode(last, Strategy::referenceSeconds);
        if (!history.lastAnyShow)
            return std::nullopt;
    }
    return history;
}

} // namespace korvane
