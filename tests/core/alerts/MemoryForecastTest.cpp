/*
 * Checks the memory forecast, which turns a list of samples and a date into a risk level, two
 * texts and the figures behind them. Short table entries are expanded into full samples, either
 * one by one or as a steady climb of swap, and then evaluated against a fixed date. The tables sit
 * on the limits, often with one row exactly at a limit and another just past it, so that a changed
 * comparison shows up. The remaining tests cover empty and outdated input and the swap that can
 * still be added.
 */
#include "core/alerts/MemoryForecast.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <initializer_list>

// The tables leave most fields of a reading to their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvane {
namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = MiB * 1024;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

const char *const calmHeadline = "Plenty of room";
const char *const calmDetail = "Memory is comfortable.";
const char *const watchHeadline = "Memory is filling up";
const char *const watchDetail = "Korvane is watching swap and will warn you well before a freeze.";
const char *const freezeHeadline = "Your computer is heading for a freeze";
const char *const fullDetail =
    "Swap is nearly full and your computer is reading memory back from disk constantly.";
const char *const criticalHeadline = "Your computer is about to run out of memory";
const char *const criticalDetail =
    "This is when Linux starts closing apps on its own. Free memory now to avoid it.";
const char *const climbingHeadline = "Memory use is climbing fast";
const char *const climbingDetail =
    "Swap grew 1 GiB in the last minute. Korvane will warn you if it keeps going.";
const char *const pressureSpikeDetail =
    "Swap grew 1 GiB in the last minute while Linux reports memory pressure.";

// Takes whole minutes, so each caller states the rounded value it expects.
QString estimate(int minutes)
{
    return QStringLiteral("At this rate it could run out of memory in about %1 minutes (estimate).")
        .arg(minutes);
}

// Fields left out are unknown to the forecast, except pressure and physical, whose defaults are an
// unworried 16 GiB computer. The order of the fields matters, since several rows fill them by
// position.
struct Reading {
    double at = 0; // seconds from now
    std::optional<uint64_t> swap;
    std::optional<uint64_t> swapTotal;
    Pressure pressure = Pressure::normal;
    std::optional<uint64_t> freeDisk;
    uint64_t physical = 16 * GiB;
    std::optional<double> swapIn;
};

// Passes on only what the forecast tests vary and leaves the other measurements empty or zero. The
// swap total is no constructor argument, so it is set afterwards.
Sample sample(const Reading &r)
{
    Sample s(now.addMSecs(qint64(r.at * 1000)), std::nullopt, std::nullopt, r.pressure, r.physical,
             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, r.swap,
             std::nullopt, r.swapIn, r.freeDisk, std::nullopt, Sample::thermalNormal, 0, 0, 0.0,
             std::nullopt, std::nullopt);
    s.swapTotal = r.swapTotal;
    return s;
}

QList<Sample> readings(std::initializer_list<Reading> list)
{
    QList<Sample> samples;
    for (const Reading &r : list)
        samples.append(sample(r));
    return samples;
}

// Readings a minute apart ending now, swap rising steadily; the swap total
// leaves `room` after the last one (no total when `room` is absent).
struct Climb {
    // With the default of zero, swap stays level and there is no growth to extrapolate.
    uint64_t perMinute = 0;
    std::optional<uint64_t> room = 3 * GiB;
    Pressure pressure = Pressure::normal;
    // Ample by default, so the forecast counts on swap being able to grow beyond its total. Rows
    // that want only the room itself to count use 10 GiB, which is a low disk.
    std::optional<uint64_t> freeDisk = 100 * GiB;
    uint64_t start = GiB;
    uint64_t physical = 16 * GiB;
    // Five readings span four minutes. Three span exactly two, the shortest time that gives a
    // slope.
    int count = 5;
    std::optional<double> swapIn;
};

QList<Sample> climb(const Climb &c)
{
    // The total is worked out from the last reading, so the room is exact at the end and larger
    // before. With a start of 1 GiB, 64 MiB a minute and five readings, last is 1.25 GiB.
    const uint64_t last = c.start + c.perMinute * uint64_t(c.count - 1);
    QList<Sample> samples;
    for (int i = 0; i < c.count; ++i) {
        Reading r;
        // Counts back from the end: with five readings i = 0 lies at -240 s and i = 4 at 0.
        r.at = -60.0 * (c.count - 1 - i);
        r.swap = c.start + c.perMinute * uint64_t(i);
        if (c.room)
            r.swapTotal = last + *c.room;
        r.pressure = c.pressure;
        r.freeDisk = c.freeDisk;
        r.physical = c.physical;
        r.swapIn = c.swapIn;
        samples.append(sample(r));
    }
    return samples;
}

TEST(MemoryForecastTest, RiskRawValues)
{
    // The raw numbers are fixed as 0 to 3. Anything outside gives no value instead of the nearest
    // level.
    for (int raw = 0; raw <= 3; ++raw)
        EXPECT_EQ(MemoryRisk::fromRawValue(raw)->rawValue(), raw);
    EXPECT_FALSE(MemoryRisk::fromRawValue(4));
    EXPECT_FALSE(MemoryRisk::fromRawValue(-1));
    EXPECT_LT(MemoryRisk::calm, MemoryRisk::watch);
    EXPECT_LT(MemoryRisk::watch, MemoryRisk::warning);
    EXPECT_LT(MemoryRisk::warning, MemoryRisk::critical);
}

TEST(MemoryForecastTest, EmptyListGivesTheEmptyForecast)
{
    // Without samples even the calm texts are missing, so an empty headline tells "nothing known"
    // from "all is well".
    const MemoryForecast forecast = MemoryForecast::evaluate({}, now);
    EXPECT_EQ(forecast, MemoryForecast{});
    EXPECT_EQ(forecast.risk, MemoryRisk::calm);
    EXPECT_FALSE(forecast.swapGrowthPerMinute || forecast.swapRoom || forecast.minutesLeft);
    EXPECT_FALSE(forecast.diskLimitsSwap);
    EXPECT_TRUE(forecast.headline.isEmpty() && forecast.detail.isEmpty());
}

TEST(MemoryForecastTest, RiskAndTexts)
{
    struct Case {
        const char *name;
        QList<Sample> samples;
        MemoryRisk risk;
        const char *headline;
        QString detail;
    };
    const Pressure warning = Pressure::warning;
    // On a disk that is not low, 8 GiB of reserve are added to the room: no room at 512 MiB a
    // minute still means 16 minutes, and 2 GiB of room means 20. On a low disk only the room
    // counts, so 2560 MiB last 5 minutes. Under 6 minutes is near by itself; under 20 needs
    // warning pressure as well. Near together with warning pressure is critical, and so is less
    // than 1 GiB of room on a low disk.
    const Case cases[] = {
        {"steady swap", climb({}), MemoryRisk::calm, calmHeadline, calmDetail},
        {"warning pressure alone", climb({.pressure = warning}), MemoryRisk::watch, watchHeadline,
         watchDetail},
        {"swap at half of memory", climb({.start = 8 * GiB}), MemoryRisk::watch, watchHeadline,
         watchDetail},
        {"no memory size never makes swap large", climb({.physical = 0}), MemoryRisk::calm,
         calmHeadline, calmDetail},
        {"swap-in of exactly 20 MiB/s is not heavy", climb({.swapIn = 20.0 * MiB}),
         MemoryRisk::calm, calmHeadline, calmDetail},
        {"heavy swap-in", climb({.swapIn = 20.0 * MiB + 1}), MemoryRisk::warning, freezeHeadline,
         fullDetail},
        {"16 minutes left under warning pressure",
         climb({.perMinute = 512 * MiB, .room = 0, .pressure = warning, .freeDisk = {}}),
         MemoryRisk::warning, freezeHeadline, estimate(16)},
        {"exactly 20 minutes left under warning pressure",
         climb({.perMinute = 512 * MiB, .room = 2 * GiB, .pressure = warning, .freeDisk = {}}),
         MemoryRisk::watch, watchHeadline, watchDetail},
        {"5 minutes left on a low disk",
         climb({.perMinute = 512 * MiB, .room = 2560 * MiB, .freeDisk = 10 * GiB}),
         MemoryRisk::warning, freezeHeadline, estimate(5)},
        {"near under warning pressure",
         climb({.perMinute = 512 * MiB, .room = 2560 * MiB, .pressure = warning,
                .freeDisk = 10 * GiB}),
         MemoryRisk::critical, criticalHeadline, criticalDetail},
        {"exactly 6 minutes is not near",
         climb({.perMinute = 512 * MiB, .room = 3 * GiB, .freeDisk = 10 * GiB}), MemoryRisk::calm,
         calmHeadline, calmDetail},
        {"out of room", climb({.perMinute = 64 * MiB, .room = 512 * MiB, .freeDisk = 10 * GiB}),
         MemoryRisk::critical, criticalHeadline, criticalDetail},
        {"exactly 1 GiB of room is near but not out",
         climb({.perMinute = 64 * MiB, .room = GiB, .freeDisk = 10 * GiB}), MemoryRisk::warning,
         freezeHeadline, estimate(16)},
        {"exactly 2 GiB of room is not near",
         climb({.perMinute = 64 * MiB, .room = 2 * GiB, .freeDisk = 10 * GiB}), MemoryRisk::calm,
         calmHeadline, calmDetail},
        {"exactly 3 GiB of room with large swap",
         climb({.perMinute = 64 * MiB, .room = 3 * GiB, .freeDisk = 10 * GiB, .start = 2 * GiB,
                .physical = 4 * GiB}),
         MemoryRisk::watch, watchHeadline, watchDetail},
        {"just under 3 GiB of room with large swap",
         climb({.perMinute = 64 * MiB, .room = 3 * GiB - 1, .freeDisk = 10 * GiB,
                .start = 2 * GiB, .physical = 4 * GiB}),
         MemoryRisk::warning, freezeHeadline, estimate(48)},
        {"critical pressure", climb({.pressure = Pressure::critical}), MemoryRisk::critical,
         criticalHeadline, criticalDetail},
        {"half a minute rounds up",
         climb({.perMinute = 16 * GiB, .room = 0, .freeDisk = {}, .count = 3}),
         MemoryRisk::warning, freezeHeadline, estimate(1)},
        {"2.4 minutes round down",
         climb({.perMinute = 5 * GiB, .room = 4 * GiB, .freeDisk = {}, .count = 3}),
         MemoryRisk::warning, freezeHeadline, estimate(2)},
        {"2.5 minutes round up",
         climb({.perMinute = 5 * GiB, .room = 4608 * MiB, .freeDisk = {}, .count = 3}),
         MemoryRisk::warning, freezeHeadline, estimate(3)},
        {"low disk without a swap total leaves no headroom",
         climb({.perMinute = 64 * MiB, .room = {}, .freeDisk = 10 * GiB}), MemoryRisk::warning,
         freezeHeadline, estimate(0)},
        {"spike of exactly 1 GiB", readings({{-60, GiB}, {0, 2 * GiB}}), MemoryRisk::watch,
         climbingHeadline, climbingDetail},
        {"spike just under 1 GiB", readings({{-60, GiB}, {0, 2 * GiB - 1}}), MemoryRisk::calm,
         calmHeadline, calmDetail},
        {"spike readings 29 seconds apart", readings({{-29, GiB}, {0, 2 * GiB}}),
         MemoryRisk::calm, calmHeadline, calmDetail},
        {"swap falling is no spike", readings({{-60, 3 * GiB}, {0, GiB}}), MemoryRisk::calm,
         calmHeadline, calmDetail},
        {"spike measured from the first reading of the last 75 seconds",
         readings({{-90, 0}, {-70, GiB}, {0, 2 * GiB}}), MemoryRisk::watch, climbingHeadline,
         climbingDetail},
        {"spike under unknown pressure",
         readings({{-60, GiB, {}, Pressure::unknown}, {0, 2 * GiB, {}, Pressure::unknown}}),
         MemoryRisk::warning, freezeHeadline, pressureSpikeDetail},
        {"spike with normal pressure at level 2",
         readings({{.at = -60, .swap = GiB, .swapIn = 30.0 * MiB},
                   {.at = 0, .swap = 2 * GiB, .swapIn = 30.0 * MiB}}),
         MemoryRisk::warning, freezeHeadline, pressureSpikeDetail},
        {"spike under critical pressure",
         readings({{-60, GiB, {}, Pressure::critical}, {0, 2 * GiB, {}, Pressure::critical}}),
         MemoryRisk::critical, criticalHeadline, criticalDetail},
    };
    // The spike rows have too few readings for a slope, so their text comes from the growth of the
    // last minute. Less than 1 GiB, or readings only 29 s apart, make no spike. Measured from -90
    // s the growth would be 2 GiB; the expected text says 1 GiB, because only the reading at -70 s
    // lies within the 75 s. With heavy swap-in the spike text takes precedence over the one about
    // reading back from disk.
    for (const Case &c : cases) {
        const MemoryForecast forecast = MemoryForecast::evaluate(c.samples, now);
        EXPECT_EQ(forecast.risk, c.risk) << c.name;
        EXPECT_EQ(forecast.headline, QString::fromUtf8(c.headline)) << c.name;
        EXPECT_EQ(forecast.detail, c.detail) << c.name;
    }
}

TEST(MemoryForecastTest, Figures)
{
    // An empty optional here demands that the forecast has no such figure; it does not skip the
    // check.
    struct Case {
        const char *name;
        QList<Sample> samples;
        std::optional<double> slope;
        std::optional<uint64_t> room;
        std::optional<double> minutes;
        bool diskLimitsSwap = false;
    };
    // A slope needs three readings over at least 120 s, and an estimate needs more than 32 MiB a
    // minute. With 1 GiB of room and the 8 GiB reserve, 64 MiB a minute gives 9216 / 64 = 144
    // minutes. Swap above its total gives a room of zero instead of wrapping around. The last row
    // measures its room at the reading after now: 7040 MiB plus 8192 MiB at 64 MiB a minute is
    // 238.
    const Case cases[] = {
        {"two points give no slope", readings({{-120, GiB, 4 * GiB}, {0, GiB + 128 * MiB, 4 * GiB}}),
         {}, 4 * GiB - GiB - 128 * MiB, {}},
        {"three points over 119 seconds give no slope",
         readings({{-119, GiB, 4 * GiB}, {-60, GiB + 64 * MiB, 4 * GiB},
                   {0, GiB + 128 * MiB, 4 * GiB}}),
         {}, 4 * GiB - GiB - 128 * MiB, {}},
        {"slope of exactly the floor gives no estimate", climb({.perMinute = 32 * MiB, .count = 3}),
         32.0 * MiB, 3 * GiB, {}},
        {"slope just above the floor",
         climb({.perMinute = 32 * MiB + 1, .freeDisk = {}, .count = 3}), 32.0 * MiB + 1, 3 * GiB,
         double(11 * GiB) / (32.0 * MiB + 1)},
        {"30 GiB free is not a low disk",
         climb({.perMinute = 64 * MiB, .room = GiB, .freeDisk = 30 * GiB}), 64.0 * MiB, GiB,
         144.0},
        {"swap above its total leaves no room", readings({{0, 5 * GiB, 4 * GiB}}), {}, 0, {}},
        {"swap without a total", readings({{0, 5 * GiB}}), {}, {}, {}},
        {"low disk with swap at half of memory",
         readings({{.swap = 8 * GiB, .swapTotal = 10 * GiB, .freeDisk = 10 * GiB}}), {}, 2 * GiB,
         {}, true},
        {"low disk with swap under half of memory",
         readings({{.swap = 8 * GiB - 1, .swapTotal = 10 * GiB, .freeDisk = 10 * GiB}}), {},
         2 * GiB + 1, {}, false},
        {"readings dated after now count",
         readings({{-60, GiB, 8 * GiB}, {0, GiB + 64 * MiB, 8 * GiB},
                   {60, GiB + 128 * MiB, 8 * GiB}}),
         64.0 * MiB, 8 * GiB - GiB - 128 * MiB, 238.0},
    };
    for (const Case &c : cases) {
        const MemoryForecast forecast = MemoryForecast::evaluate(c.samples, now);
        // Stops here if only one side has a value, because the other would be read through an
        // empty optional below.
        ASSERT_EQ(forecast.swapGrowthPerMinute.has_value(), c.slope.has_value()) << c.name;
        if (c.slope) {
            // The slope is a floating-point result, so it is compared with a tolerance, unlike the
            // room in whole bytes.
            EXPECT_DOUBLE_EQ(*forecast.swapGrowthPerMinute, *c.slope) << c.name;
        }
        EXPECT_EQ(forecast.swapRoom, c.room) << c.name;
        ASSERT_EQ(forecast.minutesLeft.has_value(), c.minutes.has_value()) << c.name;
        if (c.minutes) {
            EXPECT_DOUBLE_EQ(*forecast.minutesLeft, *c.minutes) << c.name;
        }
        EXPECT_EQ(forecast.diskLimitsSwap, c.diskLimitsSwap) << c.name;
    }
}

TEST(MemoryForecastTest, OutdatedReadingsStillTellTheState)
{
    // Nothing within ten minutes: the last reading decides, with swap at half
    // of memory; its steep climb before then no longer counts.
    const MemoryForecast forecast = MemoryForecast::evaluate(
        readings({{-800, GiB, 10 * GiB}, {-700, 5 * GiB, 10 * GiB}, {-610, 8 * GiB, 10 * GiB}}),
        now);
    // 8 GiB of swap is exactly half of the 16 GiB installed, which is enough for watch but not for
    // a warning.
    EXPECT_EQ(forecast.risk, MemoryRisk::watch);
    // The room still comes from that last reading: 10 GiB less 8 GiB.
    EXPECT_EQ(forecast.swapRoom, 2 * GiB);
    EXPECT_FALSE(forecast.swapGrowthPerMinute);
    EXPECT_FALSE(forecast.minutesLeft);
}

TEST(MemoryForecastTest, SwapThatCanStillBeAddedReplacesTheReserve)
{
    // At 64 MiB a minute, 3 GiB of room last 48 minutes. Without a value for addable the 8 GiB
    // reserve applies: 11 GiB, 176 minutes. Zero is a real answer and removes the reserve, and 1
    // GiB makes 4 GiB, 64 minutes. On a low disk even the addable GiB is left out.
    const struct {
        const char *name;
        std::optional<uint64_t> addable;
        std::optional<uint64_t> freeDisk;
        double minutes;
    } cases[] = {
        {"growing swap file", std::nullopt, 100 * GiB, 176.0},
        {"fixed swap", 0, 100 * GiB, 48.0},
        {"one more GiB can be added", GiB, 100 * GiB, 64.0},
        {"a low disk adds nothing", GiB, 10 * GiB, 48.0},
    };
    for (const auto &c : cases) {
        const MemoryForecast forecast = MemoryForecast::evaluate(
            climb({.perMinute = 64 * MiB, .room = 3 * GiB, .freeDisk = c.freeDisk}), now,
            c.addable);
        // Has to stop the test on an empty estimate, since the next line dereferences it.
        ASSERT_TRUE(forecast.minutesLeft) << c.name;
        EXPECT_DOUBLE_EQ(*forecast.minutesLeft, c.minutes) << c.name;
    }
}

} // namespace
} // namespace korvane
