#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

namespace korvane {

// Number and key helpers shared by the readers and writers of our JSON files.
namespace JsonValues {

// The text in double quotes, as error messages show key names and values.
QString quoted(const QString &text);
// "Missing key "name"."
QString missing(const QString &key);
// "Key "name" has the wrong type."
QString wrongType(const QString &key);

// A key that is absent or null counts as missing.
bool isMissing(const QJsonValue &value);

// JSON integers stop at the signed 64-bit limit; beyond it the nearest double is
// written, which no real amount of memory reaches.
QJsonValue encodeBytes(uint64_t value);
// A whole, non-negative number of bytes; doubles beyond the signed range are
// accepted, with 2^64 (where the largest counts round to) read as the top.
std::optional<uint64_t> decodeBytes(const QJsonValue &value);
// A whole number within the signed 64-bit range.
std::optional<int64_t> decodeInteger(const QJsonValue &value);

// A whole number within the range of the integer type T; 12.5, strings and
// booleans are refused.
template <typename T>
std::optional<T> decodeWhole(const QJsonValue &value)
{
    const std::optional<int64_t> number = decodeInteger(value);
    if (!number)
        return std::nullopt;
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (*number < int64_t(std::numeric_limits<T>::min()) || *number > int64_t(std::numeric_limits<T>::max()))
            return std::nullopt;
    } else if (*number < 0 || uint64_t(*number) > uint64_t(std::numeric_limits<T>::max())) {
        return std::nullopt;
    }
    return T(*number);
}

} // namespace JsonValues

} // namespace korvane
