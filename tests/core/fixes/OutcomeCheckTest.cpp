/*
 * Places synthetic readings around one fixed action time and checks what is concluded from
 * comparing the time before with the minute after. The baseline is filtered and judged once, when
 * the check is constructed. Readings are then fed to observe in time order, and it returns nothing
 * until one reaches 60 seconds or comes after too long a gap; interrupt ends the check from
 * outside. Both sides are reduced to an OutcomeSummary, so its median, span and pressure rules
 * underlie the verdicts.
 */
#include "core/fixes/OutcomeCheck.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvane;

namespace {

// Every offset in these tests is in seconds from this moment, negative before the action and
// positive after it.
const QDateTime actionTime = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
// Marks "no CPU reading" in a plain double parameter. NaN never equals itself, so it has to be
// detected with isnan.
constexpr double noCPU = std::numeric_limits<double>::quiet_NaN();

// A reading `offset` seconds from the action; a NaN cpu leaves it absent.
Sample reading(double offset, double cpu = 50, Pressure pressure = Pressure::normal,
               std::optional<uint64_t> occupied = std::nullopt)
{
    // Rounds to the nearest millisecond. Plain truncation could lose one when a fractional
    // offset's product lands just under a whole number, and the cases below sit exactly on their
    // limits.
    return Sample(actionTime.addMSecs(qint64(std::llround(offset * 1000))),
                  std::isnan(cpu) ? std::nullopt : std::optional<double>(cpu), std::nullopt, pressure,
                  16ull << 30, occupied, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  Sample::thermalNormal, 0, 0, 0.0, std::nullopt, std::nullopt);
}

// Keeps the offsets in the order given, so a test can pass unsorted readings on purpose.
QList<Sample> readings(const QList<double> &offsets, double cpu = 50, Pressure pressure = Pressure::normal)
{
    QList<Sample> list;
    for (double offset : offsets)
        list.append(reading(offset, cpu, pressure));
    return list;
}

// Comfortably valid: three readings 10 seconds apart, spanning 20 seconds, the newest 10 seconds
// before the action.
const QList<double> goodBaseline = {-30, -20, -10};

} // namespace

TEST(OutcomeCheck, SummaryOfReadings)
{
    // A default summary and one of an empty list must be equal: unknown pressure, zero count and
    // span, no medians.
    const OutcomeSummary none;
    EXPECT_EQ(OutcomeSummary(QList<Sample>{}), none);
    EXPECT_EQ(none.pressure, Pressure::unknown);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.span, 0);
    EXPECT_FALSE(none.cpu);
    EXPECT_FALSE(none.occupied);

    // Out of order on purpose; the missing CPU is left out of the median,
    // which takes the upper middle of an even count.
    const OutcomeSummary mixed({reading(20, 40, Pressure::warning, 300), reading(0, 10, Pressure::normal, 100),
                                reading(5, noCPU, Pressure::critical), reading(12, 30, Pressure::normal, 200),
                                reading(15, 20)});
    // Infinity is skipped like a missing value: the median of 10, 20 and 30 is 20. Were it
    // counted, the upper middle of four values would be 30.
    Sample infinite = reading(3, 0);
    infinite.cpu = std::numeric_limits<double>::infinity();
    const OutcomeSummary withInfinite({reading(0, 10), infinite, reading(6, 30), reading(9, 20)});

    EXPECT_EQ(mixed.count, 5);
    // Measured from the earliest to the latest date, 0 to 20, although the list starts with the
    // latest.
    EXPECT_EQ(mixed.span, 20);
    // The four CPU values sort to 10, 20, 30, 40, and the upper middle is 30.
    EXPECT_EQ(mixed.cpu, 30);
    // The worst pressure wins, not the latest or the most frequent. It comes from the reading
    // without CPU, which still counts here.
    EXPECT_EQ(mixed.pressure, Pressure::critical);
    EXPECT_EQ(mixed.occupied, 200u);
    EXPECT_EQ(withInfinite.cpu, 20);

    // A single unknown pressure makes the whole summary unknown, even next to a critical one.
    const OutcomeSummary oneUnknown({reading(0, 10, Pressure::critical), reading(1, 10, Pressure::unknown)});
    EXPECT_EQ(oneUnknown.pressure, Pressure::unknown);
    EXPECT_EQ(OutcomeSummary({reading(4)}).span, 0);
}

TEST(OutcomeCheck, BaselineValidity)
{
    struct Case {
        const char *name;
        QList<Sample> baseline;
        OutcomeFocus focus;
        bool valid;
        int counted;
    };
    // Loses the CPU of the middle reading only. That one gap spoils a CPU comparison, while a
    // memory comparison doesn't need the value. The reading is still counted.
    QList<Sample> oneWithoutCPU = readings(goodBaseline);
    oneWithoutCPU[1].cpu.reset();
    // Limits are inclusive: readings at most 35 seconds before the action, the newest at most 15
    // before it, gaps of at most 15, and a span of at least 15. In "gap of 15.1" only the step
    // from -34 to -18.9 is too long. In "older than the window" the reading at -35.1 is dropped;
    // the remaining two meet the span and gap limits, so it is the count that fails, as three are
    // needed.
    const QList<Case> cases = {
        {"ordinary", readings(goodBaseline), OutcomeFocus::cpu, true, 3},
        {"every limit met exactly", readings({-35, -20, -15}), OutcomeFocus::cpu, true, 3},
        {"span exactly 15", readings({-30, -22, -15}), OutcomeFocus::cpu, true, 3},
        {"gap of 15.1", readings({-34, -18.9, -15}), OutcomeFocus::cpu, false, 3},
        {"newest 15.1 before", readings({-35, -25, -15.1}), OutcomeFocus::cpu, false, 3},
        {"span 14.9", readings({-20, -10, -5.1}), OutcomeFocus::cpu, false, 3},
        {"older than the window", readings({-35.1, -20, -5}), OutcomeFocus::cpu, false, 2},
        {"after the action", readings({-20, -10, 1}), OutcomeFocus::cpu, false, 2},
        {"unsorted input", readings({-10, -30, -20}), OutcomeFocus::cpu, true, 3},
        {"CPU missing, CPU focus", oneWithoutCPU, OutcomeFocus::cpu, false, 3},
        {"CPU missing, memory focus", oneWithoutCPU, OutcomeFocus::memory, true, 3},
    };
    for (const Case &c : cases) {
        const OutcomeCheck check(QStringLiteral("Stopped node"), c.focus, actionTime, c.baseline);
        EXPECT_EQ(check.baselineValid, c.valid) << c.name;
        // The count covers readings inside the window even when the baseline is rejected.
        EXPECT_EQ(check.before.count, c.counted) << c.name;
    }
}

TEST(OutcomeCheck, Verdicts)
{
    struct Case {
        const char *name;
        OutcomeFocus focus;
        QList<Sample> baseline;
        QList<Sample> after; // readings fed after the action, the last one concluding
        // CPU of other activity before the action. Left empty, there is nothing to compare the
        // later values with.
        std::optional<double> beforeOther;
        double other; // other-activity CPU fed with every reading
        OutcomeVerdict verdict;
        QString title;
        QString detail;
    };
    // Ten-second steps; the reading at 60 is the one that concludes.
    const QList<double> minute = {10, 20, 30, 40, 50, 60};
    const QString compared = OutcomeCheck::comparedText;
    // Index 4 is the reading at 50 seconds, inside the final 30 seconds that are compared. One
    // missing CPU value there is enough to make the verdict insufficient.
    QList<Sample> afterMissingCPU = readings(minute, 40);
    afterMissingCPU[4].cpu.reset();

    // Changes count from exactly 10 points of CPU, so 50 to 40 is improved and 50 to 40.1 is
    // unchanged. Other activity moving 15 points either way makes the result mixed, whatever the
    // focus. Only the last 30 seconds are compared: {20, 60} leaves one reading, and {20, 45.1,
    // 50, 60} leaves three that span just 14.9 seconds. Missing data for the focus gives
    // insufficient, while unknown pressure doesn't disturb a CPU verdict.
    const QList<Case> cases = {
        {"drop of exactly 10", OutcomeFocus::cpu, readings(goodBaseline, 50), readings(minute, 40), {}, 0,
         OutcomeVerdict::improved, "Conditions improved", compared},
        {"rise of exactly 10", OutcomeFocus::cpu, readings(goodBaseline, 40), readings(minute, 50), {}, 0,
         OutcomeVerdict::worsened, "Conditions became more demanding", compared},
        {"drop of 9.9", OutcomeFocus::cpu, readings(goodBaseline, 50), readings(minute, 40.1), {}, 0,
         OutcomeVerdict::unchanged, "No clear improvement observed", compared},
        {"rise of 9.9", OutcomeFocus::cpu, readings(goodBaseline, 40.1), readings(minute, 50), {}, 0,
         OutcomeVerdict::unchanged, "No clear improvement observed", compared},
        {"CPU better, pressure worse", OutcomeFocus::cpu, readings(goodBaseline, 50),
         readings(minute, 20, Pressure::warning), {}, 0, OutcomeVerdict::mixed, "Other activity changed too",
         OutcomeCheck::mixedText},
        // Pressure that cannot be read does not blur a CPU comparison.
        {"CPU better, pressure unknown", OutcomeFocus::cpu, readings(goodBaseline, 50),
         readings(minute, 20, Pressure::unknown), {}, 0, OutcomeVerdict::improved, "Conditions improved", compared},
        {"CPU better, pressure unknown before", OutcomeFocus::cpu, readings(goodBaseline, 50, Pressure::unknown),
         readings(minute, 20, Pressure::critical), {}, 0, OutcomeVerdict::improved, "Conditions improved", compared},
        {"CPU worse, pressure worse", OutcomeFocus::cpu, readings(goodBaseline, 20),
         readings(minute, 50, Pressure::critical), {}, 0, OutcomeVerdict::worsened,
         "Conditions became more demanding", compared},
        {"others moved exactly 15", OutcomeFocus::cpu, readings(goodBaseline), readings(minute), 20, 35,
         OutcomeVerdict::mixed, "Other activity changed too", OutcomeCheck::mixedText},
        {"others fell exactly 15", OutcomeFocus::memory, readings(goodBaseline), readings(minute), 35, 20,
         OutcomeVerdict::mixed, "Other activity changed too", OutcomeCheck::mixedText},
        {"others moved 14.9", OutcomeFocus::cpu, readings(goodBaseline), readings(minute), 20, 34.9,
         OutcomeVerdict::unchanged, "No clear improvement observed", compared},
        {"CPU missing after", OutcomeFocus::cpu, readings(goodBaseline, 50), afterMissingCPU, {}, 0,
         OutcomeVerdict::insufficient, "Not enough comparable readings", OutcomeCheck::cpuUnavailableText},
        {"pressure eased", OutcomeFocus::memory, readings(goodBaseline, 50, Pressure::critical),
         readings(minute, 50, Pressure::warning), {}, 0, OutcomeVerdict::improved, "Conditions improved", compared},
        {"pressure rose", OutcomeFocus::memory, readings(goodBaseline, 50, Pressure::warning),
         readings(minute, 50, Pressure::critical), {}, 0, OutcomeVerdict::worsened,
         "Conditions became more demanding", compared},
        {"pressure unknown after", OutcomeFocus::memory, readings(goodBaseline, 50, Pressure::warning),
         readings(minute, 50, Pressure::unknown), {}, 0, OutcomeVerdict::insufficient,
         "Not enough comparable readings", OutcomeCheck::pressureUnavailableText},
        {"pressure unknown before", OutcomeFocus::memory, readings(goodBaseline, 50, Pressure::unknown),
         readings(minute, 50, Pressure::normal), {}, 0, OutcomeVerdict::insufficient,
         "Not enough comparable readings", OutcomeCheck::pressureUnavailableText},
        {"invalid baseline", OutcomeFocus::cpu, readings({-30, -20}), readings(minute, 10), {}, 0,
         OutcomeVerdict::insufficient, "Not enough comparable readings", OutcomeCheck::notEnoughText},
        {"too few in the after-window", OutcomeFocus::cpu, readings(goodBaseline), readings({20, 60}), {}, 0,
         OutcomeVerdict::insufficient, "Not enough comparable readings", OutcomeCheck::notEnoughText},
        {"after-window span 14.9", OutcomeFocus::cpu, readings(goodBaseline), readings({20, 45.1, 50, 60}), {}, 0,
         OutcomeVerdict::insufficient, "Not enough comparable readings", OutcomeCheck::notEnoughText},
        // The reading at 30 is exactly 30 s older than the last one and counts.
        {"after-window edge", OutcomeFocus::cpu, readings(goodBaseline, 50), readings({30, 45, 60}, 40), {}, 0,
         OutcomeVerdict::improved, "Conditions improved", compared},
    };
    for (const Case &c : cases) {
        OutcomeCheck check(QStringLiteral("Stopped node"), c.focus, actionTime, c.baseline,
                           QStringLiteral("812:1700000000:5"), c.beforeOther);
        std::optional<OutcomeResult> result;
        for (qsizetype i = 0; i < c.after.size(); ++i) {
            // The last argument is the longest gap allowed, in seconds. At 60 the sparse lists,
            // such as {20, 60}, reach their conclusion instead of being interrupted.
            result = check.observe(c.after.at(i), c.other, 60);
            // Only the last reading may conclude. The assertion also guarantees that the result
            // can be dereferenced after the loop.
            ASSERT_EQ(result.has_value(), i == c.after.size() - 1) << c.name << " reading " << i;
        }
        EXPECT_EQ(result->verdict, c.verdict) << c.name;
        EXPECT_EQ(result->title(), c.title) << c.name;
        EXPECT_EQ(result->detail, c.detail) << c.name;
        EXPECT_EQ(result->id, check.id) << c.name;
        EXPECT_EQ(result->action, QStringLiteral("Stopped node")) << c.name;
        EXPECT_EQ(result->started, actionTime) << c.name;
        // The end is the date of the concluding reading, not the time of the call.
        EXPECT_EQ(result->ended, c.after.last().date) << c.name;
        EXPECT_EQ(result->before, check.before) << c.name;
    }
}

TEST(OutcomeCheck, ReadingsOutOfOrderAreIgnored)
{
    OutcomeCheck check(QStringLiteral("Unloaded llama3"), OutcomeFocus::memory, actionTime, readings(goodBaseline));
    // A reading taken at the very moment of the action is not after it and is dropped.
    EXPECT_FALSE(check.observe(reading(0), 5, 30));
    EXPECT_EQ(check.sampleCount(), 0);
    EXPECT_FALSE(check.observe(reading(10), 5, 30));
    // Neither a repeated date nor an older one is accepted: each reading must be later than the
    // previous one.
    EXPECT_FALSE(check.observe(reading(10), 5, 30));
    EXPECT_FALSE(check.observe(reading(9), 5, 30));
    EXPECT_EQ(check.sampleCount(), 1);
    // The other-activity value of a dropped reading is dropped with it, so only the one from 10
    // seconds remains.
    EXPECT_EQ(check.otherCPU, QList<double>{5});
    EXPECT_EQ(check.previous, reading(10).date);
}

TEST(OutcomeCheck, GapsEndTheCheck)
{
    OutcomeCheck check(QStringLiteral("Stopped node"), OutcomeFocus::cpu, actionTime, readings(goodBaseline));
    // A gap exactly as long as allowed is fine.
    EXPECT_FALSE(check.observe(reading(30), std::nullopt, 30));
    EXPECT_EQ(check.sampleCount(), 1);

    // A copy to compare with afterwards. The next reading comes 30.5 seconds after the last, over
    // the 30 allowed, so the check is interrupted even though the minute has passed: the gap takes
    // precedence over concluding.
    const OutcomeCheck untouched = check;
    const auto result = check.observe(reading(60.5), std::nullopt, 30);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->verdict, OutcomeVerdict::interrupted);
    EXPECT_EQ(result->title(), QStringLiteral("Observation ended early"));
    EXPECT_EQ(result->detail, QStringLiteral("Monitoring missed part of the minute, so there is no result."));
    EXPECT_EQ(result->ended, reading(60.5).date);
    // The late reading sets the end time but stays out of the summary and the stored state.
    EXPECT_EQ(result->after, OutcomeSummary({reading(30)}));
    EXPECT_EQ(check.sampleCount(), untouched.sampleCount());
    EXPECT_EQ(check.previous, untouched.previous);
}

TEST(OutcomeCheck, KeepsAtMost24ReadingsAndConcludesAtTheMinute)
{
    OutcomeCheck check(QStringLiteral("Stopped node"), OutcomeFocus::cpu, actionTime, readings(goodBaseline));
    // Readings at 2, 4 and so on up to 50 seconds, one more than is kept, so the one at 2 is
    // dropped. The 25th other-activity value is infinite and isn't stored, which leaves 1 to 24 in
    // that list. The two lists therefore don't match index by index.
    for (int i = 1; i <= 25; ++i) {
        const double other = i == 25 ? std::numeric_limits<double>::infinity() : double(i);
        EXPECT_FALSE(check.observe(reading(i * 2), other, 30)) << i;
    }
    EXPECT_EQ(check.sampleCount(), 24);
    EXPECT_EQ(check.samples.first().date, reading(4).date);
    EXPECT_EQ(check.otherCPU.size(), 24);
    EXPECT_EQ(check.otherCPU.last(), 24);

    // The minute is inclusive: 59.9 seconds is still too early and 60 concludes.
    EXPECT_FALSE(check.observe(reading(59.9), 1, 30));
    EXPECT_TRUE(check.observe(reading(60), 1, 30));
}

TEST(OutcomeCheck, InterruptAndCountdown)
{
    OutcomeCheck check(QStringLiteral("Stopped node"), OutcomeFocus::cpu, actionTime, readings(goodBaseline));
    check.observe(reading(10, 30), std::nullopt, 30);
    check.observe(reading(20, 50), std::nullopt, 30);

    // Later than the last reading at 20 seconds: the result must end at the moment passed in.
    const QDateTime at = actionTime.addSecs(25);
    const OutcomeResult result = check.interrupt(at, QStringLiteral("Monitoring was paused."));
    EXPECT_EQ(result.verdict, OutcomeVerdict::interrupted);
    EXPECT_EQ(result.detail, QStringLiteral("Monitoring was paused."));
    EXPECT_EQ(result.ended, at);
    EXPECT_EQ(result.after.count, 2);
    // The upper middle of 30 and 50. An interrupted result still summarises what was observed.
    EXPECT_EQ(result.after.cpu, 50);
    EXPECT_EQ(check.sampleCount(), 2);

    // Whole seconds, rounded up: after 59.2 seconds 0.8 is left and shows as 1, so zero appears
    // only once the minute is over. Past the minute it stays at 0 and doesn't go negative.
    const struct {
        double elapsed;
        int remaining;
    } countdown[] = {{0, 60}, {0.5, 60}, {30, 30}, {59.2, 1}, {60, 0}, {75, 0}};
    for (const auto &c : countdown)
        EXPECT_EQ(check.remaining(actionTime.addMSecs(qint64(c.elapsed * 1000))), c.remaining) << c.elapsed;
}
