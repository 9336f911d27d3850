/*
 * Checks the texts shown to the user for sizes, rates, percentages and durations, and the JSON
 * form of events. The formatting tests are tables of an input and its exact expected text, with
 * entries close to where rounding or the unit changes. The size tables run once plainly and again
 * under several locales, because the texts must not follow the user's settings. The event tests
 * write an event to JSON, read it back, and then damage one key at a time to see it refused.
 */
#include "core/sampling/Display.h"
#include "core/sampling/VeskEvent.h"

#include <QJsonArray>
#include <QLocale>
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

// An absent amount is shown as a dash. The unit is chosen after rounding: 999,500 bytes would
// round to 1,000 kB and so becomes 1 MB. KiB has no decimals, MiB up to one and GiB up to two,
// with trailing zeros dropped. Amounts above the signed 64-bit maximum are shown as that maximum,
// 2^63 / 2^50 = 8,192 PiB.
struct BytesCase { std::optional<uint64_t> amount; const char *text; };

// Memory style: 1024-based, written KiB, MiB, GiB as Linux writes them.
const BytesCase memoryCases[] = {
    {std::nullopt, "\u2014"},
    {0, "0 bytes"},
    {1, "1 byte"},
    {2, "2 bytes"},
    {1023, "1,023 bytes"},
    {KiB, "1 KiB"},
    {KiB + KiB / 2, "2 KiB"}, // no fraction digits for KiB
    {1000 * KiB, "1,000 KiB"},
    {1023 * KiB + 511, "1,023 KiB"}, // just below 1023.5 KiB
    {1023 * KiB + 512, "1 MiB"},     // 1023.5 KiB rounds to 1,024 KiB: the next unit instead
    {1023 * KiB + 973, "1 MiB"},     // 1023.95 KiB
    {MiB - 1, "1 MiB"},
    {MiB, "1 MiB"},
    {MiB + MiB / 2, "1.5 MiB"},
    {10 * MiB + 52429, "10.1 MiB"},
    {GiB - 1, "1 GiB"},
    {GiB + GiB / 4, "1.25 GiB"},
    {GiB + GiB / 2, "1.5 GiB"},
    {2 * GiB, "2 GiB"},
    {2 * GiB + GiB / 100, "2.01 GiB"},
    {TiB - 1, "1 TiB"},
    {3 * TiB, "3 TiB"},
    {5 * PiB, "5 PiB"},
    {uint64_t(std::numeric_limits<int64_t>::max()), "8,192 PiB"},
    {std::numeric_limits<uint64_t>::max(), "8,192 PiB"}, // shown as the signed maximum
};

// Disk style: 1000-based, written kB, MB, GB as file managers write disk sizes.
const BytesCase diskCases[] = {
    {std::nullopt, "\u2014"},
    {0, "0 bytes"}, // zero reads the same in both styles
    {1, "1 byte"},
    {999, "999 bytes"},
    {1000, "1 kB"},
    {1023, "1 kB"},
    {1024, "1 kB"},
    {999'499, "999 kB"},
    {999'500, "1 MB"},
    {1'250'000'000, "1.25 GB"},
    {75'840'000'000, "75.84 GB"},
    {2'000'000'000'000, "2 TB"},
    {1'234'000'000'000'000, "1.23 PB"},
    {std::numeric_limits<uint64_t>::max(), "9,223.37 PB"},
};

// Uses only non-fatal checks, so it returns normally after a failure and the locale test can still
// restore the global settings.
void expectBytes()
{
    for (const BytesCase &c : memoryCases)
        EXPECT_EQ(Display::bytes(c.amount), QString::fromUtf8(c.text)) << (c.amount ? *c.amount : 0);
    for (const BytesCase &c : diskCases)
        EXPECT_EQ(Display::diskBytes(c.amount), QString::fromUtf8(c.text)) << (c.amount ? *c.amount : 0);
    // These two add a decimal point from the rate and percent formatters, which a German locale
    // would turn into a comma.
    EXPECT_EQ(Display::rate(1.5 * double(MiB)), QStringLiteral("1.5 MiB/s"));
    EXPECT_EQ(Display::precisePercent(2.5), QStringLiteral("2.5%"));
}

TEST(DisplayTest, BytesInBothStyles)
{
    expectBytes();
    EXPECT_DOUBLE_EQ(Display::diskGigabytes(1'500'000'000), 1.5);
}

// The texts are the same whatever the user's locale: the suite's locales are
// set both for Qt and for the C library (where the machine has it).
class DisplayLocaleTest : public testing::TestWithParam<const char *> {};

TEST_P(DisplayLocaleTest, BytesAndPercentsReadTheSame)
{
    const QString name = QString::fromLatin1(GetParam());
    // A default-constructed QLocale is a copy of the current default, kept here to be put back.
    const QLocale qtBefore;
    // Copied into a string because the C library may overwrite the returned buffer on the next
    // setlocale call.
    const std::string cBefore = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(name));
    // For C the call is skipped. For the others it returns null when the machine lacks the locale,
    // and then only Qt's half of the setting is in force.
    const bool cLocale = name == QStringLiteral("C") || std::setlocale(LC_ALL, (name + ".UTF-8").toLatin1().constData());
    expectBytes();
    // Both settings are process-wide and are restored before the skip below, which returns from
    // the test at once.
    std::setlocale(LC_ALL, cBefore.c_str());
    QLocale::setDefault(qtBefore);
    if (!cLocale)
        GTEST_SKIP() << "the C library has no " << GetParam() << ".UTF-8 locale on this machine; checked with Qt's "
                     << GetParam() << " locale only";
}

// de_DE is the telling one: it swaps the separators, so 1,023 would become 1.023 and 1.5 would
// become 1,5.
INSTANTIATE_TEST_SUITE_P(Locales, DisplayLocaleTest, testing::Values("C", "en_GB", "en_US", "de_DE"));

TEST(DisplayTest, RatesPercentsAndMinutes)
{
    // Rates are cut to whole bytes, not rounded: 1.7 is 1 byte/s. Negative values count as zero
    // and infinity as the largest amount, while NaN is unknown and shown as a dash.
    struct RateCase { std::optional<double> value; const char *text; };
    const RateCase rates[] = {
        {std::nullopt, "\u2014"}, {nan, "\u2014"},     {-5, "0 bytes/s"},
        {-infinity, "0 bytes/s"}, {0.9, "0 bytes/s"},  {1.7, "1 byte/s"},
        {MiB + 0.7, "1 MiB/s"},    {infinity, "8,192 PiB/s"},
    };
    for (const RateCase &c : rates)
        EXPECT_EQ(Display::rate(c.value), QString::fromUtf8(c.text)) << (c.value ? *c.value : -1);

    // The precise form keeps its decimal even when it is zero, as in 42.0%. Ties go to the even
    // digit: 0.5 gives 0% and 1.5 gives 2%, and with one decimal 0.25 gives 0.2% and 0.75 gives
    // 0.8%.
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

    // Whole minutes are cut off, with one minute as the least: 119.9 s is still 1 minute. From
    // 3600 s on hours are used, without days: 7500 s is 2 h and 300 s, so 2 h 5 min, and 90000 s
    // is 25 h.
    struct MinutesCase { double seconds; const char *text; };
    const MinutesCase minutes[] = {
        {0, "1 minute"},      {59, "1 minute"},   {119.9, "1 minute"}, {-30, "1 minute"},
        {120, "2 minutes"},   {3599, "59 minutes"}, {3600, "1 h"},   {7200, "2 h"},
        {7500, "2 h 5 min"},  {90000, "25 h"},    {nan, "\u2014"},    {infinity, "\u2014"},
    };
    for (const MinutesCase &c : minutes)
        EXPECT_EQ(Display::minutes(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(VeskEventTest, FreshIdsAndJsonRoundTrip)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Two events with identical content must still differ in id, so equal-looking entries can be
    // told apart.
    const VeskEvent a(when, "Monitoring started", "Korvane is watching memory.", "session");
    const VeskEvent b(when, "Monitoring started", "Korvane is watching memory.", "session");
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);

    // The date is written differently under each strategy, so reading must use the one that wrote
    // it.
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
    // Each round damages a new copy of the valid object, so the missing key is the only reason for
    // the refusal.
    for (const char *key : {"id", "date", "title", "detail", "kind"}) {
        QJsonObject broken = valid;
        broken.remove(key);
        EXPECT_FALSE(VeskEvent::fromJson(broken, DateCoding::Strategy::iso8601)) << key;
    }
    // insert replaces the valid value. An id in braces is refused although QUuid itself can parse
    // that form, and a null or a number is not taken as text.
    struct Case { const char *key; QJsonValue value; };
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
    // Letter case in the id does not matter: upper-case hex digits give the same event.
    QJsonObject upper = valid;
    upper.insert("id", event.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(VeskEvent::fromJson(upper, DateCoding::Strategy::iso8601), event);
}

} // namespace
} // namespace korvane
