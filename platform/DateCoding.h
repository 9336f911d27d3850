#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace korvane {

// The two date encodings of our files: ISO-8601 text with whole seconds
// ("2026-12-16T07:34:22Z"), and seconds since 2001-01-01 00:00:00 UTC as a number.
namespace DateCoding {

enum class Strategy { iso8601, referenceSeconds };

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
inline constexpr qint64 referenceEpochOffset = 978307200;

QString toIso8601(const QDateTime &date);
// Strict: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM"; nothing else.
std::optional<QDateTime> fromIso8601(const QString &text);

double toReferenceSeconds(const QDateTime &date);
QDateTime fromReferenceSeconds(double seconds);

QJsonValue encode(const QDateTime &date, Strategy strategy);
// Absent when the value has the wrong type or does not parse.
std::optional<QDateTime> decode(const QJsonValue &value, Strategy strategy);

// Seconds from `from` to `to`, with millisecond precision; negative when `to`
// comes first, 0 when either date is invalid.
double secondsBetween(const QDateTime &from, const QDateTime &to);
// Seconds from `since` to `now`; an absent `since` is the distant past
// (infinitely long ago).
double secondsSince(const std::optional<QDateTime> &since, const QDateTime &now);

} // namespace DateCoding
} // namespace korvane
