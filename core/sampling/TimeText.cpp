/*
 * Builds display text from the locale's own format strings, cutting out the parts that must not
 * show. Clock text starts from the locale's time format, loses the zone and, in the short form,
 * the seconds. Date text uses fixed patterns whose order monthFirst picks. Each QDateTime is moved
 * to local time before formatting, and the combined forms join a date and shortTime with a comma.
 */
#include "core/sampling/TimeText.h"

#include <QRegularExpression>

namespace korvane::TimeText {

namespace {

// The time zone field with the space before it.
QString withoutZone(QString format)
{
    // The word boundaries limit the match to a run of t standing alone: "h:mm:ss AP t" becomes
    // "h:mm:ss AP".
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    format.remove(zone);
    return format.trimmed();
}

} // namespace

QString clockFormat(const QLocale &locale)
{
    // The locale's short time without seconds (and the separator before
    // them), whatever separator it uses.
    QString format = withoutZone(locale.timeFormat(QLocale::ShortFormat));
    // The optional first character takes the separator along, so "HH:mm:ss" becomes "HH:mm".
    // Spaces and the hour, minute and AM/PM letters are excluded from it, so "h:mm:ss AP" keeps
    // them.
    static const QRegularExpression seconds(QStringLiteral("[^hHmapAP ]?s+"));
    format.remove(seconds);
    return format.trimmed();
}

QString shortTime(const QDateTime &date, const QLocale &locale)
{
    return locale.toString(date.toLocalTime().time(), clockFormat(locale));
}

QString timeOfDay(const QDateTime &date, const QLocale &locale)
{
    return locale.toString(date.toLocalTime().time(), withoutZone(locale.timeFormat(QLocale::LongFormat)));
}

bool monthFirst(const QLocale &locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype month = format.indexOf(QLatin1Char('M'));
    const qsizetype day = format.indexOf(QLatin1Char('d'));
    // "M/d/yy" gives 0 < 2, so true; "dd.MM.yy" gives 3 and 0, so false. A format without a month
    // is false too.
    return month >= 0 && (day < 0 || month < day);
}

QString dayMonthTime(const QDateTime &date, const QLocale &locale)
{
    // The date must be taken after the conversion, as near midnight the local day can differ from
    // the stored one.
    const QDateTime local = date.toLocalTime();
    const QString format = monthFirst(locale) ? QStringLiteral("MMM d") : QStringLiteral("d MMM");
    return locale.toString(local.date(), format) + QStringLiteral(", ") + shortTime(local, locale);
}

QString abbreviatedDate(const QDate &date, const QLocale &locale)
{
    const QString format = monthFirst(locale) ? QStringLiteral("MMM d, yyyy") : QStringLiteral("d MMM yyyy");
    return locale.toString(date, format);
}

QString abbreviatedDateTime(const QDateTime &date, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    return abbreviatedDate(local.date(), locale) + QStringLiteral(", ") + shortTime(local, locale);
}

} // namespace korvane::TimeText
