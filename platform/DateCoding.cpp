/*
 * Converts dates between QDateTime and two stored forms, and measures the gap between dates.
 * encode and decode switch on the strategy and hand over to the matching converter; a value that
 * can't be decoded comes out as an empty optional. The text form drops milliseconds, while the
 * numeric form rounds to them.
 */
#include "platform/DateCoding.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace korvane::DateCoding {

QString toIso8601(const QDateTime &date)
{
    const qint64 secs = date.toSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate);
}

std::optional<QDateTime> fromIso8601(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern only counts digits, so month 13 or second 60 gets this far and is refused here.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (match.captured(7) != QLatin1String("Z")) {
        const int hours = match.captured(9).toInt();
        const int minutes = match.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+02:30" gives 2 * 3600 + 30 * 60 = 9000 seconds, "-02:30" gives -9000.
        offset = (hours * 3600 + minutes * 60) * (match.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    QDateTime result(day, time, Qt::UTC);
    // UTC is local time minus the offset: 12:00:00+02:30 becomes 09:30:00Z.
    return result.addSecs(-offset);
}

double toReferenceSeconds(const QDateTime &date)
{
    // 2001-01-01T00:00:10Z is 978307210 seconds after 1970, which gives 10.0; dates before 2001
    // come out negative.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(referenceEpochOffset);
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Beyond a few hundred million years QDateTime has no answer; an invalid
    // date rather than an out-of-range integer conversion.
    constexpr double limit = 1e16;
    const double ms = std::round((seconds + double(referenceEpochOffset)) * 1000.0);
    // Checked before the cast, because converting NaN, infinity or a value too large for qint64 is
    // undefined.
    if (!std::isfinite(ms) || std::fabs(ms) > limit)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

QJsonValue encode(const QDateTime &date, Strategy strategy)
{
    switch (strategy) {
    case Strategy::iso8601:
        return toIso8601(date);
    case Strategy::referenceSeconds:
        return toReferenceSeconds(date);
    }
    return {};
}

std::optional<QDateTime> decode(const QJsonValue &value, Strategy strategy)
{
    switch (strategy) {
    case Strategy::iso8601:
        if (!value.isString())
            return std::nullopt;
        return fromIso8601(value.toString());
    case Strategy::referenceSeconds:
        if (!value.isDouble())
            return std::nullopt;
        if (const QDateTime date = fromReferenceSeconds(value.toDouble()); date.isValid())
            return date;
        return std::nullopt;
    }
    return std::nullopt;
}

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

double secondsSince(const std::optional<QDateTime> &since, const QDateTime &now)
{
    // Infinity exceeds every finite limit, so a "long enough ago" comparison holds for something
    // that never happened.
    if (!since)
        return std::numeric_limits<double>::infinity();
    return secondsBetween(*since, now);
}

} // namespace korvane::DateCoding
