/*
 * Derives time formats from the locale's own patterns by cutting out what the dashboard leaves
 * off, so the locale's order and separators are kept.
 */
#include "Tavrel/dashboard/TimeText.h"

#include <QRegularExpression>

namespace korvane::TimeText {

QString clockFormat(const QLocale &locale)
{
    // The locale's short time without seconds, whatever separator it uses.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The optional leading character takes the separator along: "h:mm:ss AP" becomes "h:mm AP".
    static const QRegularExpression seconds(QStringLiteral("[^hHmapAP ]?s+"));
    format.remove(seconds);
    return format.trimmed();
}

QString timeOfDay(const QDateTime &date, const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    format.remove(zone);
    return locale.toString(date.toLocalTime().time(), format.trimmed());
}

} // namespace korvane::TimeText
