#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace korvane {

// Times and dates as every page, panel and notice writes them: in the
// user's locale and time zone, but always in the same shape, whatever the
// locale's own short forms carry (the C locale's short time has seconds).
namespace TimeText {

// Hour and minute in the locale's clock ("15:07", "h:mm AP"), never seconds:
// a format for chart axes and for shortTime.
QString clockFormat(const QLocale &locale = QLocale());
// "15:07", "3:07 PM".
QString shortTime(const QDateTime &date, const QLocale &locale = QLocale());
// Hours, minutes and seconds without a date or time zone ("15:07:12",
// "3:07:12 PM"), where a reading's exact moment matters.
QString timeOfDay(const QDateTime &date, const QLocale &locale = QLocale());
// Whether the locale writes the month before the day.
bool monthFirst(const QLocale &locale = QLocale());
// Day and short month name with the time: "16 Dec, 21:13", "Dec 16, 9:13 PM".
QString dayMonthTime(const QDateTime &date, const QLocale &locale = QLocale());
// Short month name, day and year: "16 Dec 2026", "Dec 16, 2026".
QString abbreviatedDate(const QDate &date, const QLocale &locale = QLocale());
// The abbreviated date and the short time: "16 Dec 2026, 21:13".
QString abbreviatedDateTime(const QDateTime &date, const QLocale &locale = QLocale());

} // namespace TimeText
} // namespace korvane
