#include "core/sampling/TimeText.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// The same shapes in every locale: hours and minutes, never the seconds the C
// locale's short time carries; day and month in the locale's order. Locales
// are made by name (Qt's own data), so no system locale need be installed.
TEST(TimeText, ShapesPerLocale)
{
    const QDateTime evening(QDate(2026, 12, 16), QTime(21, 13, 19));
    const QDateTime morning(QDate(2026, 3, 5), QTime(9, 4, 0));
    const struct {
        const char *locale;
        QDateTime at;
        const char *clock, *shortTime, *timeOfDay, *dayMonthTime, *date, *dateTime;
    } cases[] = {
        {"C", evening, "HH:mm", "21:13", "21:13:19", "16 Dec, 21:13", "16 Dec 2026", "16 Dec 2026, 21:13"},
        {"C", morning, "HH:mm", "09:04", "09:04:00", "5 Mar, 09:04", "5 Mar 2026", "5 Mar 2026, 09:04"},
        {"en_US", evening, "h:mm AP", "9:13 PM", "9:13:19 PM", "Dec 16, 9:13 PM", "Dec 16, 2026",
         "Dec 16, 2026, 9:13 PM"},
        {"en_US", morning, "h:mm AP", "9:04 AM", "9:04:00 AM", "Mar 5, 9:04 AM", "Mar 5, 2026",
         "Mar 5, 2026, 9:04 AM"},
        {"en_GB", evening, "HH:mm", "21:13", "21:13:19", "16 Dec, 21:13", "16 Dec 2026", "16 Dec 2026, 21:13"},
    };
    for (const auto &c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        const std::string what = std::string(c.locale) + " " + c.at.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(TimeText::clockFormat(locale), QString::fromUtf8(c.clock)) << what;
        EXPECT_EQ(TimeText::shortTime(c.at, locale), QString::fromUtf8(c.shortTime)) << what;
        EXPECT_EQ(TimeText::timeOfDay(c.at, locale), QString::fromUtf8(c.timeOfDay)) << what;
        EXPECT_EQ(TimeText::dayMonthTime(c.at, locale), QString::fromUtf8(c.dayMonthTime)) << what;
        EXPECT_EQ(TimeText::abbreviatedDate(c.at.date(), locale), QString::fromUtf8(c.date)) << what;
        EXPECT_EQ(TimeText::abbreviatedDateTime(c.at, locale), QString::fromUtf8(c.dateTime)) << what;
    }
}

// The programs call the helpers with the user's locale; under C.UTF-8 that
// is the C locale, whose own short forms have seconds.
TEST(TimeText, TheDefaultLocaleIsTheUsers)
{
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    const QDateTime at(QDate(2026, 12, 16), QTime(21, 10, 19));
    const QString shortTime = TimeText::shortTime(at);
    const QString dateTime = TimeText::abbreviatedDateTime(at);
    QLocale::setDefault(before);
    EXPECT_EQ(shortTime, QStringLiteral("21:10"));
    EXPECT_EQ(dateTime, QStringLiteral("16 Dec 2026, 21:10"));
}

// A time given in UTC is shown in the local time zone.
TEST(TimeText, UtcTimesAreShownInLocalTime)
{
    const QDateTime local(QDate(2026, 12, 16), QTime(21, 10, 0));
    EXPECT_EQ(TimeText::shortTime(local.toUTC(), QLocale::c()), QStringLiteral("21:10"));
}

} // namespace
} // namespace korvane
