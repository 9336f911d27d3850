/*
 * Pins down how dates are turned into ISO 8601 text or into seconds counted from 2001, and back
 * again. Most tests use one instant, 1,800,000,000 seconds after 1970, which is 08:00 UTC on 15
 * January 2027. The text form holds whole seconds; the numeric form keeps fractions.
 */
#include "platform/DateCoding.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

TEST(DateCoding, Iso8601WritesWholeSecondsInUtc)
{
    // The extra 750 milliseconds are cut off, not rounded, or the text would end in 08:00:01.
    const auto date = QDateTime::fromMSecsSinceEpoch(1'800'000'000'750, Qt::UTC);
    EXPECT_EQ(DateCoding::toIso8601(date), QStringLiteral("2027-01-15T08:00:00Z"));
    // The clock reads 09:00 at this offset, but the text still gives 08:00 in UTC.
    const auto local = date.toTimeZone(QTimeZone(3600));
    EXPECT_EQ(DateCoding::toIso8601(local), QStringLiteral("2027-01-15T08:00:00Z"));
}

TEST(DateCoding, Iso8601ReadingIsStrict)
{
    struct Case { const char *text; qint64 expected; }; // -1: must not parse
    // The offset is taken off the clock time: 09:30 less 1:30, and 07:00 plus 1:00, both give
    // 08:00 UTC. A missing zone, a fraction, a space for the T or an impossible date is rejected,
    // not repaired.
    const Case cases[] = {
        {"2027-01-15T08:00:00Z", 1'800'000'000},
        {"2027-01-15T09:30:00+01:30", 1'800'000'000},
        {"2027-01-15T07:00:00-01:00", 1'800'000'000},
        {"2027-01-15T08:00:00", -1},
        {"2027-01-15T08:00:00.250Z", -1},
        {"2027-01-15 08:00:00Z", -1},
        {"2027-02-30T08:00:00Z", -1},
        {"2027-01-15T25:00:00Z", -1},
        {" 2027-01-15T08:00:00Z", -1},
        {"", -1},
    };
    for (const auto &c : cases) {
        const auto parsed = DateCoding::fromIso8601(QString::fromLatin1(c.text));
        if (c.expected < 0) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed->toSecsSinceEpoch(), c.expected) << c.text;
        }
    }
}

TEST(DateCoding, ReferenceSecondsCountFrom2001)
{
    EXPECT_DOUBLE_EQ(DateCoding::toReferenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0.0);
    const auto date = DateCoding::fromReferenceSeconds(86400.5);
    // 978307200 is the start of 2001 in seconds since 1970. One day and half a second later is
    // 978393600500 milliseconds.
    EXPECT_EQ(date.toMSecsSinceEpoch(), (978307200LL + 86400) * 1000 + 500);
    EXPECT_DOUBLE_EQ(DateCoding::toReferenceSeconds(date), 86400.5);
}

TEST(DateCoding, DecodeRejectsTheWrongType)
{
    EXPECT_FALSE(DateCoding::decode(QJsonValue(12.0), DateCoding::Strategy::iso8601));
    EXPECT_FALSE(DateCoding::decode(QJsonValue(QStringLiteral("2027-01-15T08:00:00Z")),
                                    DateCoding::Strategy::referenceSeconds));
    // The type is right here, but the number is far too large for a date.
    EXPECT_FALSE(DateCoding::decode(QJsonValue(1e300), DateCoding::Strategy::referenceSeconds));
    // A whole second, because the text form would lose a fraction and the round trip would not
    // match.
    const auto date = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    for (auto strategy : {DateCoding::Strategy::iso8601, DateCoding::Strategy::referenceSeconds}) {
        const auto back = DateCoding::decode(DateCoding::encode(date, strategy), strategy);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, date);
    }
}

TEST(DateCoding, SecondsBetweenKeepsMillisecondsAndDirection)
{
    const auto from = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    EXPECT_DOUBLE_EQ(DateCoding::secondsBetween(from, from.addMSecs(1'250)), 1.25);
    EXPECT_DOUBLE_EQ(DateCoding::secondsBetween(from.addMSecs(1'250), from), -1.25);
    EXPECT_DOUBLE_EQ(DateCoding::secondsBetween(from, from.toTimeZone(QTimeZone(3600))), 0.0);
    // An invalid date gives zero, not a huge or undefined difference.
    EXPECT_DOUBLE_EQ(DateCoding::secondsBetween(QDateTime(), from), 0.0);
}
