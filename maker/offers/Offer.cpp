/*
 * Turns the feed's bytes into Offer values, all or nothing. OffersFeed::decode checks the
 * document's outer shape and passes each array element to Offer::fromJson; one bad offer discards
 * the entire feed. The helpers report a missing or mistyped value as an empty optional, which lets
 * fromJson read the required fields first and test them together. Only types and forms are checked
 * here: text lengths and link hosts are judged later by OfferRules::isSafe.
 */
#include "maker/offers/Offer.h"

#include "platform/DateCoding.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace korvane {

namespace {

std::optional<QString> text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key yields an undefined value and fails here just as null or a number does; an
    // empty string passes.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> texts(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        return std::nullopt;
    QStringList result;
    for (const QJsonValue &item : value.toArray()) {
        // One element of another type rejects the whole list, while an empty array gives an empty
        // list rather than none.
        if (!item.isString())
            return std::nullopt;
        result << item.toString();
    }
    return result;
}

// A whole number that fits in 64 bits.
std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The largest qint64 rounds up to 2^63 as a double, which no longer fits, so the upper bound
    // is exclusive; the lower bound is exactly -2^63 and is allowed. 3.0 gives 3, while 3.5 is
    // refused.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < double(std::numeric_limits<qint64>::min())
        || number >= double(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(number);
}

// Absent keys are fine; present ones must be dates in the feed's form.
bool optionalDate(const QJsonObject &object, const char *key, std::optional<QDateTime> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Null counts as absent too: `out` stays empty and the call still succeeds.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = DateCoding::fromIso8601(value.toString());
    return out.has_value();
}

} // namespace

std::optional<Offer> Offer::fromJson(const QJsonObject &object)
{
    Offer offer;
    const auto id = text(object, "id");
    const auto showIn = texts(object, "showIn");
    const auto unlessInstalled = texts(object, "unlessInstalled");
    const auto when = texts(object, "when");
    const auto title = text(object, "title");
    const auto body = text(object, "body");
    const auto cta = text(object, "cta");
    const auto url = text(object, "url");
    const auto priority = integer(object.value(QStringLiteral("priority")));
    const auto maxShows = integer(object.value(QStringLiteral("maxShows")));
    const QJsonValue gap = object.value(QStringLiteral("minDaysBetween"));
    // Unlike priority and maxShows, minDaysBetween may be a fraction, so it is only tested for
    // being a number: 0.5 is accepted.
    if (!id || !showIn || !unlessInstalled || !when || !title || !body || !cta || !url || !priority
        || !maxShows || !gap.isDouble())
        return std::nullopt;
    if (!optionalDate(object, "start", offer.start) || !optionalDate(object, "end", offer.end))
        return std::nullopt;
    offer.id = *id;
    offer.showIn = *showIn;
    offer.unlessInstalled = *unlessInstalled;
    offer.when = *when;
    offer.title = *title;
    offer.body = *body;
    offer.cta = *cta;
    offer.url = *url;
    offer.priority = *priority;
    offer.maxShows = *maxShows;
    offer.minDaysBetween = gap.toDouble();
    return offer;
}

std::optional<OffersFeed> OffersFeed::decode(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const auto version = integer(root.value(QStringLiteral("version")));
    const QJsonValue offers = root.value(QStringLiteral("offers"));
    // Any whole number will do as the version; it is stored but not compared with anything here.
    if (!version || !offers.isArray())
        return std::nullopt;
    OffersFeed feed;
    feed.version = *version;
    for (const QJsonValue &item : offers.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const std::optional<Offer> offer = Offer::fromJson(item.toObject());
        if (!offer)
            return std::nullopt;
        feed.offers << *offer;
    }
    return feed;
}

} // namespace korvane
