/*
 * Converts a measurement to a JSON object and back. Both directions share the key constants below
 * and take a date strategy, which has to match between writing and reading. Reading checks one
 * field after another and stops at the first bad one, so the caller gets either a complete
 * measurement or one error text.
 */
#include "core/diagnosis/Measurement.h"

#include "platform/JsonValues.h"

namespace korvane {

namespace {

const QString scopeBytesKey = QStringLiteral("scopeBytes");
const QString swapKey = QStringLiteral("swap");
const QString swapInRateKey = QStringLiteral("swapInRate");
const QString pressureKey = QStringLiteral("pressure");
const QString dateKey = QStringLiteral("date");

using JsonValues::decodeBytes;
using JsonValues::encodeBytes;
using JsonValues::missing;
using JsonValues::quoted;
using JsonValues::wrongType;

} // namespace

QJsonObject Measurement::toJson(DateCoding::Strategy strategy) const
{
    QJsonObject object{
        {scopeBytesKey, encodeBytes(scopeBytes)},
        {pressureKey, pressure.text()},
        {dateKey, DateCoding::encode(date, strategy)},
    };
    // Tests presence, not value: a swap of 0 bytes is still written, and a left-out key comes back
    // from fromJson as an empty optional.
    if (swap)
        object.insert(swapKey, encodeBytes(*swap));
    if (swapInRate)
        object.insert(swapInRateKey, *swapInRate);
    return object;
}

Decoded<Measurement> Measurement::fromJson(const QJsonValue &json, DateCoding::Strategy strategy)
{
    using Result = Decoded<Measurement>;
    if (!json.isObject())
        return Result::failure(QStringLiteral("Expected a measurement object."));
    const QJsonObject object = json.toObject();
    Measurement result;

    const QJsonValue scope = object.value(scopeBytesKey);
    if (scope.isUndefined() || scope.isNull())
        return Result::failure(missing(scopeBytesKey));
    const auto bytes = decodeBytes(scope);
    if (!bytes)
        return Result::failure(wrongType(scopeBytesKey));
    result.scopeBytes = *bytes;

    const QJsonValue swap = object.value(swapKey);
    if (!swap.isUndefined() && !swap.isNull()) {
        result.swap = decodeBytes(swap);
        // An empty optional here means the value could not be decoded. Without this check it would
        // pass for a measurement that has no swap figure.
        if (!result.swap)
            return Result::failure(wrongType(swapKey));
    }

    const QJsonValue rate = object.value(swapInRateKey);
    if (!rate.isUndefined() && !rate.isNull()) {
        if (!rate.isDouble())
            return Result::failure(wrongType(swapInRateKey));
        result.swapInRate = rate.toDouble();
    }

    const QJsonValue pressure = object.value(pressureKey);
    if (pressure.isUndefined() || pressure.isNull())
        return Result::failure(missing(pressureKey));
    if (!pressure.isString())
        return Result::failure(wrongType(pressureKey));
    // Unrecognised text is an error; it does not fall back to the default Pressure::unknown.
    const auto level = Pressure::fromText(pressure.toString());
    if (!level)
        return Result::failure(QStringLiteral("Unknown pressure ") + quoted(pressure.toString())
                               + QLatin1Char('.'));
    result.pressure = *level;

    const QJsonValue date = object.value(dateKey);
    if (date.isUndefined() || date.isNull())
        return Result::failure(missing(dateKey));
    const auto when = DateCoding::decode(date, strategy);
    // Whatever the reason decode gives no date, the caller sees the wrong-type error.
    if (!when)
        return Result::failure(wrongType(dateKey));
    result.date = *when;
    return result;
}

} // namespace korvane
