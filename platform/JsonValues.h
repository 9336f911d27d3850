#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdint>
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

} // namespace JsonValues

} // namespace korvane
