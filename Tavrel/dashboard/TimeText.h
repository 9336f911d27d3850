#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace korvane {

// Times of day as the dashboard writes them, in the user's locale and time zone.
namespace TimeText {

// Hour and minute in the locale's clock ("3:07 PM", "15:07"), for chart axes.
QString clockFormat(const QLocale &locale = QLocale());
// Hours, minutes and seconds without a date or time zone ("3:07:12 PM").
QString timeOfDay(const QDateTime &date, const QLocale &locale = QLocale());

} // namespace TimeText
} // namespace korvane
