/*
 * Pins the exact wording Display gives to sizes, rates, percentages and durations, and the JSON
 * form of VeskEvent. The Display tests are tables that pair an input with its expected text; a
 * loop formats each input and compares. The VeskEvent tests encode an event with toJson and read
 * it back with fromJson, then damage a valid object one key at a time to see it refused. Only the
 * locale test changes state shared by the whole process, and it restores that state before it
 * checks its result.
 */
#include "TavrelCore/sampling/Display.h"
#include "TavrelCore/sampling/VeskEvent.h"

#include <QJsonArray>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace korvane {
namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = KiB * 1024;
constexpr uint64_t GiB = MiB * 1024;
constexpr uint64_t TiB = GiB * 1024;
constexpr uint64_t PiB = TiB * 1024;
const QString dash = QStringLiteral("\u2014");
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(DisplayTest, MemoryBytes)
{
    struct Case { std::optional<uint64_t> amount; const char *text; };
    // Units step by 1,024. KB shows no fraction, MB up to one digit and GB up to two, with
    // trailing zeros dropped. The 52,429 extra bytes are just over 0.05 MB, so 10.05 rounds up to
    // 10.1. Amounts above the signed 64-bit maximum are capped there: 2^63 / 2^50 = 8,192 PB.
    const Case cases[] = {
        {std::nullopt, "\u2014"},
        {0, "0 KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1023, "1,023 bytes"},
        {KiB, "1 KB"},
        {KiB + KiB / 2, "2 KB"}, // no fraction digits for KB
        {1000 * KiB, "1,000 KB"},
        {MiB - 1, "1 MB"},       // rounds to 1,024 KB: the next unit instead
        {MiB, "1 MB"},
        {MiB + MiB / 2, "1.5 MB"},
        {10 * MiB + 52429, "10.1 MB"},
        {GiB - 1, "1 GB"},
        {GiB + GiB / 4, "1.25 GB"},
        {GiB + GiB / 2, "1.5 GB"},
        {2 * GiB, "2 GB"},
        {2 * GiB + GiB / 100, "2.01 GB"},
        {TiB - 1, "1 TB"},
        {3 * TiB, "3 TB"},
        {5 * PiB, "5 PB"},
        {uint64_t(std::numeric_limits<int64_t>::max()), "8,192 PB"},
        {std::numeric_limits<uint64_t>::max(), "8,192 PB"}, // shown as the signed maximum
    };
    for (const Case &c : cases)
        EXPECT_EQ(Display::bytes(c.amount), QString::fromUtf8(c.text)) << (c.amount ? *c.amount : 0);
}

TEST(DisplayTest, DiskBytesAreDecimal)
{
    struct Case { std::optional<uint64_t> amount; const char *text; };
    // Units step by 1,000 here. 999,499 bytes round to 999 KB, while 999,500 would round to 1,000
    // KB and so moves up to 1 MB. The cap at the signed maximum holds as well: 2^63 / 10^15 gives
    // 9,223.37 PB.
    const Case cases[] = {
        {std::nullopt, "\u2014"},
        {0, "0 KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1023, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'250'000'000, "1.25 GB"},
        {2'000'000'000'000, "2 TB"},
        {1'234'000'000'000'000, "1.23 PB"},
        {std::numeric_limits<uint64_t>::max(), "9,223.37 PB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Display::diskBytes(c.amount), QString::fromUtf8(c.text)) << (c.amount ? *c.amount : 0);
    EXPECT_DOUBLE_EQ(Display::diskGigabytes(1'500'000'000), 1.5);
}

TEST(DisplayTest, RatesPercentsAndMinutes)
{
    struct RateCase { std::optional<double> value; const char *text; };
    // The fraction of a byte is dropped before formatting, so 0.9 counts as zero and 1.7 as one
    // byte. Negative rates, even minus infinity, read as zero, and plus infinity takes the capped
    // maximum; a missing or NaN rate gives the dash.
    const RateCase rates[] = {
        {std::nullopt, "\u2014"}, {nan, "\u2014"},     {-5, "0 KB/s"},
        {-infinity, "0 KB/s"}, {0.9, "0 KB/s"},  {1.7, "1 byte/s"},
        {MiB + 0.7, "1 MB/s"},    {infinity, "8,192 PB/s"},
    };
    for (const RateCase &c : rates)
        EXPECT_EQ(Display::rate(c.value), QString::fromUtf8(c.text)) << (c.value ? *c.value : -1);

    struct PercentCase { std::optional<double> value; const char *whole; const char *precise; };
    const PercentCase percents[] = {
        {99.6, "100%", "99.6%"}, {42, "42%", "42.0%"},       {0, "0%", "0.0%"},
        {7.26, "7%", "7.3%"},    {std::nullopt, "\u2014", "\u2014"}, {nan, "\u2014", "\u2014"},
        // Exact halves go to the even neighbour, as printf rounds them.
        {0.5, "0%", "0.5%"},     {2.5, "2%", "2.5%"},        {0.25, "0%", "0.2%"},
        {1.5, "2%", "1.5%"},     {0.75, "1%", "0.8%"},
    };
    for (const PercentCase &c : percents) {
        EXPECT_EQ(Display::percent(c.value), QString::fromUtf8(c.whole));
        EXPECT_EQ(Display::precisePercent(c.value), QString::fromUtf8(c.precise));
    }

    struct MinutesCase { double seconds; const char *text; };
    // Seconds are cut to whole minutes with a floor of one: 119.9 is still 1 minute. 7,500 seconds
    // are 125 minutes, hence 2 h 5 min; hours don't roll over into days, and a zero minute part is
    // left out. Infinity gives the dash here, unlike in rate.
    const MinutesCase minutes[] = {
        {0, "1 minute"},      {59, "1 minute"},   {119.9, "1 minute"}, {-30, "1 minute"},
        {120, "2 minutes"},   {3599, "59 minutes"}, {3600, "1 h"},   {7200, "2 h"},
        {7500, "2 h 5 min"},  {90000, "25 h"},    {nan, "\u2014"},    {infinity, "\u2014"},
    };
    for (const MinutesCase &c : minutes)
        EXPECT_EQ(Display::minutes(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(DisplayTest, PercentsKeepTheirPointInADecimalCommaLocale)
{
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    const QString precise = Display::precisePercent(2.5);
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(precise, QStringLiteral("2.5%"));
}

TEST(VeskEventTest, FreshIdsAndJsonRoundTrip)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const VeskEvent a(when, "Monitoring started", "Korvane is watching memory.", "session");
    const VeskEvent b(when, "Monitoring started", "Korvane is watching memory.", "session");
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);

    // Encoding and decoding must use the same strategy. The date is a whole second, so neither
    // form has a fraction to lose.
    for (auto strategy : {DateCoding::Strategy::iso8601, DateCoding::Strategy::referenceSeconds}) {
        const QJsonObject object = a.toJson(strategy);
        EXPECT_EQ(object.value("id").toString(), a.id.toString(QUuid::WithoutBraces));
        EXPECT_EQ(VeskEvent::fromJson(object, strategy), a);
    }
}

TEST(VeskEventTest, RejectsMissingOrMalformedKeys)
{
    const VeskEvent event(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC), "Pressure rose",
                          "Memory pressure is elevated.", "pressure");
    const QJsonObject valid = event.toJson(DateCoding::Strategy::iso8601);
    for (const char *key : {"id", "date", "title", "detail", "kind"}) {
        QJsonObject broken = valid;
        broken.remove(key);
        EXPECT_FALSE(VeskEvent::fromJson(broken, DateCoding::Strategy::iso8601)) << key;
    }
    struct Case { const char *key; QJsonValue value; };
    // These keys are present but unusable. QUuid itself would parse the braced id, so fromJson has
    // to refuse that form on its own; null and 5 are not strings.
    const Case cases[] = {
        {"id", "not-a-uuid"},
        {"id", "{" + event.id.toString(QUuid::WithoutBraces) + "}"},
        {"kind", QJsonValue::Null},
        {"title", 5},
        {"date", "yesterday"},
    };
    for (const Case &c : cases) {
        QJsonObject broken = valid;
        broken.insert(c.key, c.value);
        EXPECT_FALSE(VeskEvent::fromJson(broken, DateCoding::Strategy::iso8601)) << c.key;
    }
    QJsonObject upper = valid;
    // Only the case of the hex digits differs; the parsed id is the same, so the events compare
    // equal.
    upper.insert("id", event.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(VeskEvent::fromJson(upper, DateCoding::Strategy::iso8601), event);
}

} // namespace
} // namespace korvane
