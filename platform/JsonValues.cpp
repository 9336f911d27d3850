/*
 * Words the errors about keys and converts 64-bit integers to and from JSON numbers. The decoders
 * return nothing for another type, a fraction or a number out of range.
 */
#include "platform/JsonValues.h"

#include <cmath>
#include <limits>

namespace korvane::JsonValues {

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

bool isMissing(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

QJsonValue encodeBytes(uint64_t value)
{
    if (value <= uint64_t(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(value));
    return QJsonValue(double(value));
}

std::optional<uint64_t> decodeBytes(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // The -1 stands for a fraction or a number beyond qint64, and a real negative lands below zero
    // too; the double then decides.
    const qint64 whole = value.toInteger(-1);
    if (whole >= 0)
        return uint64_t(whole);
    const double number = value.toDouble();
    // The count 2^64 - 1 is written as the double 2^64. Casting that to uint64_t would be
    // undefined, so it is read as the maximum.
    if (number >= 9223372036854775808.0 && number <= 18446744073709551616.0
        && number == std::floor(number))
        return number < 18446744073709551616.0 ? uint64_t(number)
                                               : std::numeric_limits<uint64_t>::max();
    return std::nullopt;
}

std::optional<int64_t> decodeInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number))
        return std::nullopt;
    const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
    // The fallback is also a valid value, so it means failure unless the double is exactly -2^63.
    if (whole == std::numeric_limits<qint64>::min() && number != -9223372036854775808.0)
        return std::nullopt;
    return whole;
}

} // namespace korvane::JsonValues
