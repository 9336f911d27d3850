/*
 * Converts a Measurement to JSON and back. Scope bytes, pressure and date are required, while swap
 * and swap-in rate are optional and are left out of the object when unset. Reading checks the
 * fields one after another and stops at the first problem with a message naming the key. Both
 * directions must be given the same date strategy, as the JSON does not record which one was used.
 */
#include "TavrelCore/diagnosis/Measurement.h"

#include <cmath>
#include <limits>

namespace korvane {

namespace {

const QString scopeBytesKey = QStringLiteral("scopeBytes");
const QString swapKey = QStringLiteral("swap");
const QString swapInRateKey = QStringLiteral("swapInRate");
const QString pressureKey = QStringLiteral("pressure");
const QString dateKey = QStringLiteral("date");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString missing(const QString &key)
{
    return QStringLiteral("Missing key ") + quoted(key) + QLatin1Char('.');
}

QString wrongType(const QString &key)
{
    return QStringLiteral("Key ") + quoted(key) + QStringLiteral(" has the wrong type.");
}

// Values up to 9223372036854775807 are written exactly. Above that a double has 53 significant
// bits, so the low digits are rounded.
QJsonValue encodeBytes(uint64_t value)
{
    // JSON integers stop at the signed limit; beyond it the nearest double is
    // written, which no real amount of memory reaches.
    if (value <= uint64_t(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(value));
    return QJsonValue(double(value));
}

// A whole, non-negative number of bytes.
std::optional<uint64_t> decodeBytes(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // The default of -1 marks everything that is not a whole number in the signed range. Negative
    // numbers end up below zero too, so both fall through to the check for large doubles.
    const qint64 whole = value.toInteger(-1);
    if (whole >= 0)
        return uint64_t(whole);
    const double number = value.toDouble();
    // Covers 2^63 to 2^64, the range encodeBytes writes as doubles. The upper end is included
    // because the largest uint64_t rounds up to 2^64 when written; converting that back directly
    // would be undefined, so it is clamped to the maximum. A value such as 1.5 fails both checks
    // and is rejected.
    if (number >= 9223372036854775808.0 && number <= 18446744073709551616.0
        && number == std::floor(number))
        return number < 18446744073709551616.0 ? uint64_t(number)
                                               : std::numeric_limits<uint64_t>::max();
    return std::nullopt;
}

} // namespace

QJsonObject Measurement::toJson(DateCoding::Strategy strategy) const
{
    QJsonObject object{
        {scopeBytesKey, encodeBytes(scopeBytes)},
        {pressureKey, pressure.text()},
        {dateKey, DateCoding::encode(date, strategy)},
    };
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
    // An explicit null counts as missing for required keys and as unset for the optional ones.
    if (scope.isUndefined() || scope.isNull())
        return Result::failure(missing(scopeBytesKey));
    const auto bytes = decodeBytes(scope);
    if (!bytes)
        return Result::failure(wrongType(scopeBytesKey));
    result.scopeBytes = *bytes;

    const QJsonValue swap = object.value(swapKey);
    if (!swap.isUndefined() && !swap.isNull()) {
        // A failed decode leaves the optional empty, which here can only mean a wrong type, since
        // absence was ruled out above.
        result.swap = decodeBytes(swap);
        if (!result.swap)
            return Result::failure(wrongType(swapKey));
    }

    const QJsonValue rate = object.value(swapInRateKey);
    if (!rate.isUndefined() && !rate.isNull()) {
        // Unlike the byte counts, a rate may have a fraction, so any JSON number will do.
        if (!rate.isDouble())
            return Result::failure(wrongType(swapInRateKey));
        result.swapInRate = rate.toDouble();
    }

    const QJsonValue pressure = object.value(pressureKey);
    if (pressure.isUndefined() || pressure.isNull())
        return Result::failure(missing(pressureKey));
    if (!pressure.isString())
        return Result::failure(wrongType(pressureKey));
    const auto level = Pressure::fromText(pressure.toString());
    // A text outside the known levels gets its own message with the text in it, as the type itself
    // was right.
    if (!level)
        return Result::failure(QStringLiteral("Unknown pressure ") + quoted(pressure.toString())
                               + QLatin1Char('.'));
    result.pressure = *level;

    const QJsonValue date = object.value(dateKey);
    if (date.isUndefined() || date.isNull())
        return Result::failure(missing(dateKey));
    const auto when = DateCoding::decode(date, strategy);
    if (!when)
        return Result::failure(wrongType(dateKey));
    result.date = *when;
    return result;
}

} // namespace korvane
