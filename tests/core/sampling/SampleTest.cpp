/*
 * Checks the values that make up a Sample and its JSON form. Pressure levels are mapped from
 * native numbers and to texts, and CounterMath turns pairs of counter readings into a percentage
 * or a rate. The JSON tests start from fullSample(), send it through text with throughText() and
 * compare field by field with expectSameSample(). Throughout, a figure that cannot be known is an
 * empty optional and never a zero.
 */
#include "core/sampling/CounterMath.h"
#include "core/sampling/Pressure.h"
#include "core/sampling/Sample.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace korvane {
namespace {

using Strategy = DateCoding::Strategy;

// Only 1, 2 and 4 have a meaning, and they are matched exactly, not as a range. 3 lies between two
// known levels and is still unknown.
TEST(PressureTest, MapsNativeLevels)
{
    struct Case { int32_t raw; Pressure expected; };
    const Case cases[] = {
        {1, Pressure::normal},   {2, Pressure::warning}, {4, Pressure::critical},
        {0, Pressure::unknown},  {3, Pressure::unknown}, {5, Pressure::unknown},
        {-1, Pressure::unknown}, {std::numeric_limits<int32_t>::max(), Pressure::unknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Pressure(c.raw), c.expected) << c.raw;
}

TEST(PressureTest, TextsTitlesAndLevels)
{
    // `text` is the stored spelling and `title` the one for display. They can differ by more than
    // case, as with "warning" and "Elevated". The level is empty for unknown, so that it cannot be
    // mistaken for the 0.0 of normal.
    struct Case { Pressure pressure; const char *text; const char *title; std::optional<double> level; };
    const Case cases[] = {
        {Pressure::normal, "normal", "Normal", 0.0},
        {Pressure::warning, "warning", "Elevated", 1.0},
        {Pressure::critical, "critical", "Critical", 2.0},
        {Pressure::unknown, "unknown", "Unavailable", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.pressure.text(), QString::fromLatin1(c.text));
        EXPECT_EQ(c.pressure.title(), QString::fromLatin1(c.title));
        EXPECT_EQ(c.pressure.level(), c.level);
        EXPECT_EQ(Pressure::fromText(QString::fromLatin1(c.text)), c.pressure);
    }
    // Only the stored texts read back; titles and other spellings do not.
    for (const char *text : {"Normal", "Elevated", "elevated", "", "critical "})
        EXPECT_FALSE(Pressure::fromText(QString::fromLatin1(text)).has_value()) << text;
}

// The percentage is the rise in busy ticks over the rise in both. In the first case both rise by
// 50, which gives 50. If either counter fell, there is no figure.
TEST(CounterMathTest, CpuPercentOfTicksThatPassed)
{
    struct Case { uint64_t busy, idle, previousBusy, previousIdle; std::optional<double> percent; };
    // In the last case busy rises by the 64-bit maximum and idle by 1. Adding these as 64-bit
    // integers would wrap to 0, so the total has to be formed without that overflow.
    const Case cases[] = {
        {150, 250, 100, 200, 50.0},
        {100, 200, 100, 200, std::nullopt}, // no tick passed: no figure, not 0 %
        {300, 200, 100, 200, 100.0},
        {100, 500, 100, 200, 0.0},
        {99, 300, 100, 200, std::nullopt},  // busy fell
        {200, 199, 100, 200, std::nullopt}, // idle fell
        {std::numeric_limits<uint64_t>::max(), 1, 0, 0, 100.0},
    };
    for (const Case &c : cases) {
        const auto result = CounterMath::cpu(c.busy, c.idle, c.previousBusy, c.previousIdle);
        ASSERT_EQ(result.has_value(), c.percent.has_value()) << c.busy << " " << c.idle;
        if (c.percent) {
            EXPECT_NEAR(*result, *c.percent, 1e-9);
        }
    }
}

// A rise of 20 over 4 seconds is 5 per second, and an unchanged counter is a true 0.0. A fallen
// counter must be caught before subtracting, because 10 - 20 in unsigned arithmetic is a huge
// number. NaN needs care as well, since a plain test for zero or less does not catch it.
TEST(CounterMathTest, RatePerSecond)
{
    struct Case { uint64_t now, previous; double seconds; std::optional<double> rate; };
    const Case cases[] = {
        {30, 10, 4, 5.0},
        {10, 10, 2, 0.0},
        {10, 20, 5, std::nullopt}, // the counter fell
        {20, 10, 0, std::nullopt},
        {20, 10, -1, std::nullopt},
        {20, 10, std::nan(""), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CounterMath::rate(c.now, c.previous, c.seconds), c.rate) << c.now << " " << c.seconds;
}

// Sets every field, and gives the numeric ones different values, so that two fields swapped on the
// way to or from JSON show up. The date is a whole second because the ISO 8601 form does not
// accept fractions.
Sample fullSample()
{
    Sample s(QDateTime::fromSecsSinceEpoch(1'800'000'123, Qt::UTC), 12.5, 40.0, Pressure::warning,
             uint64_t(64) << 30, 40'000'000'000ULL, 3'000'000'000ULL, 2'000'000'000ULL, 5'000'000,
             6'000, 7'000'000, 4096.0, 8192.5, 100'000'000'000ULL, 500'000'000'000ULL,
             Sample::thermalSerious, 812, 3, 18.75, 90'000'000, 1.5);
    // These four are assigned separately because they are not among the constructor arguments used
    // above.
    s.compressorStored = 9'000'000'000ULL;
    s.swapTotal = 8'589'934'592ULL;
    s.fileBacked = 11'000'000'000ULL;
    s.decompressRate = 0.25;
    return s;
}

// Compares one field at a time, so that a failure names the field. A field added to Sample must be
// added here too, or the round-trip tests will not notice when its value is lost.
void expectSameSample(const Sample &a, const Sample &b)
{
    EXPECT_EQ(a.date, b.date);
    EXPECT_EQ(a.cpu, b.cpu);
    EXPECT_EQ(a.gpu, b.gpu);
    EXPECT_EQ(a.pressure, b.pressure);
    EXPECT_EQ(a.physical, b.physical);
    EXPECT_EQ(a.occupied, b.occupied);
    EXPECT_EQ(a.compressed, b.compressed);
    EXPECT_EQ(a.unevictable, b.unevictable);
    EXPECT_EQ(a.inactive, b.inactive);
    EXPECT_EQ(a.purgeable, b.purgeable);
    EXPECT_EQ(a.swap, b.swap);
    EXPECT_EQ(a.swapOutRate, b.swapOutRate);
    EXPECT_EQ(a.swapInRate, b.swapInRate);
    EXPECT_EQ(a.freeDisk, b.freeDisk);
    EXPECT_EQ(a.totalDisk, b.totalDisk);
    EXPECT_EQ(a.thermal, b.thermal);
    EXPECT_EQ(a.processCount, b.processCount);
    EXPECT_EQ(a.deniedCount, b.deniedCount);
    EXPECT_EQ(a.collectorMS, b.collectorMS);
    EXPECT_EQ(a.ownMemory, b.ownMemory);
    EXPECT_EQ(a.ownCPU, b.ownCPU);
    EXPECT_EQ(a.compressorStored, b.compressorStored);
    EXPECT_EQ(a.swapTotal, b.swapTotal);
    EXPECT_EQ(a.fileBacked, b.fileBacked);
    EXPECT_EQ(a.decompressRate, b.decompressRate);
}

// Through the text form, as the session file stores it.
std::optional<Sample> throughText(const QJsonObject &object, Strategy strategy)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // If the text did not parse to an object, object() returns an empty one, which fromJson() then
    // refuses for lack of the required fields.
    return Sample::fromJson(QJsonDocument::fromJson(text).object(), strategy);
}

TEST(SampleJsonTest, RoundTripsEveryFieldInBothDateCodings)
{
    for (Strategy strategy : {Strategy::iso8601, Strategy::referenceSeconds}) {
        const Sample original = fullSample();
        const QJsonObject object = original.toJson(strategy);
        // The 21 constructor values and the four later fields make 25 keys. This catches a field
        // that is left out when writing, even before the values are compared.
        EXPECT_EQ(object.size(), 25);
        EXPECT_EQ(object.value("pressure").toString(), "warning");
        const auto back = throughText(object, strategy);
        ASSERT_TRUE(back.has_value());
        expectSameSample(*back, original);
    }
    // Byte counts beyond the signed range survive (as closely as JSON allows).
    Sample huge = fullSample();
    // JSON numbers are commonly held as doubles, and the double nearest to 2^64 - 1 is 2^64, just
    // outside the unsigned range. The check below therefore asks only for a value above the signed
    // maximum, which a result turned negative or cut to the signed range would fail.
    huge.physical = std::numeric_limits<uint64_t>::max();
    const auto back = throughText(huge.toJson(Strategy::iso8601), Strategy::iso8601);
    ASSERT_TRUE(back.has_value());
    EXPECT_GT(back->physical, uint64_t(std::numeric_limits<int64_t>::max()));
}

// Empty optionals are written as no key at all, not as null. The seven keys that remain are the
// required ones, and an unknown pressure or thermal state is still written as a value.
TEST(SampleJsonTest, AbsentFieldsAreLeftOutAndReadBackAbsent)
{
    Sample sparse(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC), std::nullopt, std::nullopt,
                  Pressure::unknown, 1024, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  Sample::thermalUnavailable, 0, 0, 0.5, std::nullopt, std::nullopt);
    sparse.swapInRate = std::numeric_limits<double>::quiet_NaN(); // has no JSON form
    const QJsonObject object = sparse.toJson(Strategy::iso8601);
    EXPECT_EQ(QStringList(object.keys()),
              QStringList({"collectorMS", "date", "deniedCount", "physical", "pressure",
                           "processCount", "thermal"}));
    const auto back = throughText(object, Strategy::iso8601);
    ASSERT_TRUE(back.has_value());
    // NaN was left out of the JSON and so reads back as absent. It also never equals itself, so
    // the original must be cleared before the comparison.
    sparse.swapInRate.reset();
    expectSameSample(*back, sparse);

    // The four later fields may be missing (older files) or null.
    QJsonObject older = fullSample().toJson(Strategy::iso8601);
    for (const char *key : {"swapTotal", "compressorStored", "fileBacked"})
        older.remove(key);
    older.insert("decompressRate", QJsonValue::Null);
    // Unknown keys are ignored, so a file with additional fields can still be read.
    older.insert("someFutureKey", 7);
    const auto read = Sample::fromJson(older, Strategy::iso8601);
    ASSERT_TRUE(read.has_value());
    // An optional tests true when it holds any value, zero included, so this fails if even one of
    // the four fields was filled in.
    EXPECT_FALSE(read->swapTotal || read->compressorStored || read->fileBacked || read->decompressRate);
    EXPECT_EQ(read->swap, fullSample().swap);
}

// One bad field rejects the whole sample. This includes optional fields: they may be missing, but
// if present with a wrong type, such as text for `cpu` or a boolean for `swap`, they are not
// quietly treated as absent.
TEST(SampleJsonTest, RejectsMissingRequiredWrongTypesAndUnknownPressure)
{
    using Edit = std::function<void(QJsonObject &)>;
    // `drop` and `set` return small edits to apply later, so that each table row describes exactly
    // one departure from a valid object.
    auto drop = [](const char *key) -> Edit { return [key](QJsonObject &o) { o.remove(key); }; };
    auto set = [](const char *key, QJsonValue value) -> Edit {
        return [key, value](QJsonObject &o) { o.insert(key, value); };
    };
    struct Case { const char *what; Edit edit; };
    const Case cases[] = {
        {"no date", drop("date")},
        {"no pressure", drop("pressure")},
        {"no physical", drop("physical")},
        {"no thermal", drop("thermal")},
        {"no processCount", drop("processCount")},
        {"no deniedCount", drop("deniedCount")},
        {"no collectorMS", drop("collectorMS")},
        {"null physical", set("physical", QJsonValue::Null)},
        {"unknown pressure", set("pressure", "elevated")},
        {"pressure title", set("pressure", "Normal")},
        {"date as seconds", set("date", 12345.0)},
        {"date with fraction", set("date", "2027-01-15T08:00:00.5Z")},
        {"physical as text", set("physical", "1024")},
        {"negative bytes", set("occupied", -1)},
        {"fractional bytes", set("wired", 1.5)},
        {"cpu as text", set("cpu", "12")},
        {"fractional count", set("processCount", 1.5)},
        {"thermal as number", set("thermal", 3)},
        {"flag as bytes", set("swap", true)},
    };
    const QJsonObject valid = fullSample().toJson(Strategy::iso8601);
    // The unedited object must be accepted first, otherwise the rejections below would prove
    // nothing about their edits.
    ASSERT_TRUE(Sample::fromJson(valid, Strategy::iso8601).has_value());
    for (const Case &c : cases) {
        // A new copy for each case, so that edits do not add up.
        QJsonObject broken = valid;
        c.edit(broken);
        EXPECT_FALSE(Sample::fromJson(broken, Strategy::iso8601).has_value()) << c.what;
    }
    // A JSON value that is not an object is refused as well.
    EXPECT_FALSE(Sample::fromJson(QJsonValue(QJsonArray()), Strategy::iso8601).has_value());
}

} // namespace
} // namespace korvane
