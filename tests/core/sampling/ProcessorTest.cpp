/*
 * Checks the processor sampling code from the bottom up: tick arithmetic, grouping by level, busy
 * marks, the sampler that joins them, and the conversion of raw probe records. The sampler tests
 * use no real hardware. A TickScript holds cumulative tick readings, scripted() wraps it in a
 * probe function, and sample() is called with made-up times, so fractions and time gaps are exact.
 * busyOf() and marksOf() flatten a reading for comparison. Order matters in those tests, since the
 * sampler keeps its previous ticks, their time and the busy marks between calls. The last test
 * runs against the actual machine.
 */
#include "core/sampling/BusyCores.h"
#include "core/sampling/ProcessorMath.h"
#include "core/sampling/ProcessorReading.h"
#include "core/sampling/ProcessorSampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <unistd.h>

namespace korvane {
namespace {

using Fractions = std::vector<std::optional<double>>;

// ---- Tick arithmetic -------------------------------------------------------

TEST(ProcessorMath, BusyFractionFromTickDifferences)
{
    // The largest tick value lets the cases below place a counter just before its 32-bit wrap and
    // make the differences as large as possible.
    constexpr uint32_t top = std::numeric_limits<uint32_t>::max();
    // Ticks are listed as user, system, idle, nice. In the first case the differences are 10, 10,
    // 60 and 10, so 30 of 90 ticks were busy. A counter that went down, by wrapping or otherwise,
    // gives no figure at all, because the true difference is unknown. In the last case the three
    // differences add up to about three times the 32-bit maximum, so a 32-bit sum would wrap and
    // miss 2/3.
    struct Case {
        const char *name;
        CoreTicks before, now;
        std::optional<double> expected;
    } cases[] = {
        {"user, system and nice are busy", {10, 20, 30, 40}, {20, 30, 90, 50}, 30.0 / 90.0},
        {"all idle", {5, 5, 5, 5}, {5, 5, 105, 5}, 0.0},
        {"all busy", {0, 0, 7, 0}, {100, 0, 7, 0}, 1.0},
        {"no time passed", {1, 2, 3, 4}, {1, 2, 3, 4}, std::nullopt},
        {"user wrapped", {top - 5, 0, 0, 0}, {10, 0, 50, 0}, std::nullopt},
        {"idle went down", {0, 0, 100, 0}, {50, 0, 99, 0}, std::nullopt},
        {"nice went down", {0, 0, 0, 9}, {50, 0, 50, 8}, std::nullopt},
        {"differences beyond 32 bits together", {0, 0, 0, 0}, {top, top, top, 0}, 2.0 / 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are now first and before second, the reverse of the order in the table.
        const std::optional<double> got = ProcessorMath::busyFraction(c.now, c.before);
        // ASSERT leaves the whole test, so a mismatch here also skips the remaining cases. It
        // guarantees that the expected value exists before it is dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected);
        }
    }
}

// Fractions are only formed between two readings with the same number of cores. With no previous
// reading, or one of another length, each current core still gets an entry, but an empty one, so
// the result is as long as the current reading.
TEST(ProcessorMath, BusyFractionsNeedAComparablePreviousReading)
{
    // Measured from zero, core 0 has 10 busy ticks of 20, giving 0.5, and core 1 has only idle
    // ticks, giving 0.0. That zero is a real measurement, unlike the empty entries in `none`.
    const std::vector<CoreTicks> now{{10, 0, 10, 0}, {0, 0, 20, 0}};
    const Fractions none{std::nullopt, std::nullopt};
    EXPECT_EQ(ProcessorMath::busyFractions(now, std::nullopt), none);
    EXPECT_EQ(ProcessorMath::busyFractions(now, std::vector<CoreTicks>{{0, 0, 0, 0}}), none);
    EXPECT_EQ(ProcessorMath::busyFractions(now, std::vector<CoreTicks>{{0, 0, 0, 0}, {0, 0, 0, 0}}),
              (Fractions{0.5, 0.0}));
}

// ---- Grouping by performance level -------------------------------------------

std::vector<int> indices(const CoreGroup &group)
{
    // Keeps the order in which the group stores its cores, so comparing the result also checks
    // that order.
    std::vector<int> result;
    for (const CoreLoad &load : group.cores)
        result.push_back(load.index);
    return result;
}

// Named groups need a verified layout, at least one level name, exactly one level per ticked core,
// and levels that index into the names. If one of these fails, the cores all land in a single
// unnamed group instead of being partly sorted. A level without cores yields no group, as the case
// with three cores on level 0 shows.
TEST(ProcessorMath, GroupsFollowATrustworthyLayoutOnly)
{
    const QStringList pe{QStringLiteral("Performance"), QStringLiteral("Efficiency")};
    struct Case {
        const char *name;
        QStringList levelNames;
        std::vector<int> coreLevels;
        bool verified;
        // The number of ticked cores, kept apart from the size of coreLevels so that the two can
        // disagree, as with 12 cores against 10 listed levels.
        size_t cores;
        // Expected groups as (name, core indices).
        std::vector<std::pair<QString, std::vector<int>>> expected;
    } cases[] = {
        {"no fractions, no groups", pe, {}, true, 0, {}},
        {"P and E interleaved", pe, {0, 1, 0, 1}, true, 4,
         {{QStringLiteral("Performance"), {0, 2}}, {QStringLiteral("Efficiency"), {1, 3}}}},
        {"every core on the first level", pe, {0, 0, 0}, true, 3, {{QStringLiteral("Performance"), {0, 1, 2}}}},
        {"levels listed for fewer cores than ticked", pe, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, true, 12,
         {{QString(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}}},
        {"levels listed for more cores than ticked", pe, {0, 1, 0, 1}, true, 2, {{QString(), {0, 1}}}},
        {"not verified", pe, {0, 1}, false, 2, {{QString(), {0, 1}}}},
        {"no level names", {}, {0, 0}, true, 2, {{QString(), {0, 1}}}},
        {"unknown level", pe, {0, -1}, true, 2, {{QString(), {0, 1}}}},
        {"level beyond the names", pe, {0, 2}, true, 2, {{QString(), {0, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The load is the same for each core, because this test compares only group names and core
        // indices.
        const Fractions fractions(c.cores, 0.1);
        const std::vector<CoreGroup> groups =
            ProcessorMath::groups(c.levelNames, c.coreLevels, c.verified, fractions, {});
        // The loop below indexes the expected groups by position, so the sizes must agree first.
        ASSERT_EQ(groups.size(), c.expected.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].name, c.expected[i].first);
            EXPECT_EQ(indices(groups[i]), c.expected[i].second);
        }
    }
}

// The busy mark comes from the set that is passed in, not from the fraction. Core 1 has no
// fraction and is still marked, while core 2 at 0.2 is not in the set and stays unmarked.
TEST(ProcessorMath, LoadsCarryTheirFractionAndBusyMark)
{
    const std::vector<CoreGroup> groups =
        ProcessorMath::groups({}, {}, false, Fractions{0.7, std::nullopt, 0.2}, std::set<int>{0, 1});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].cores, (std::vector<CoreLoad>{{0, 0.7, true}, {1, std::nullopt, true}, {2, 0.2, false}}));
}

// ---- Busy-core hysteresis ----------------------------------------------------

TEST(BusyCores, EntersAtHalfAndLeavesBelowThreeTenths)
{
    // One update: the fractions passed in, then the busy set and the count expected afterwards.
    // The count is empty when a core lacks a fraction or when there are no cores, whereas the set
    // can still hold marks at that point.
    struct Step {
        Fractions fractions;
        std::set<int> busy;
        std::optional<int> count;
    };
    // Core 0 goes 0.6, 0.4, 0.35, 0.29; core 1 hovers at 0.45, 0.49 without
    // ever entering; core 2 goes without a reading for one step and keeps its state.
    const std::vector<Step> steps{
        {{0.6, 0.45, 0.9}, {0, 2}, 2},
        {{0.4, 0.49, std::nullopt}, {0, 2}, std::nullopt},
        {{0.35, 0.45, 0.3}, {0, 2}, 2},
        {{0.29, 0.3, 0.1}, {}, 0},
        {{0.3, 0.3, 0.5}, {2}, 1},
        // Fewer cores: indices beyond the list are dropped.
        {{0.0, 0.0}, {}, 0},
        {{}, {}, std::nullopt},
    };
    // A single instance serves all the steps, because each result depends on the marks left by the
    // step before. In the third step core 2 stays busy at exactly 0.3, yet in the fifth step 0.3
    // is not enough for cores 0 and 1 to enter, while 0.5 is enough for core 2.
    BusyCores cores;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cores.update(steps[i].fractions), steps[i].count);
        EXPECT_EQ(cores.busy, steps[i].busy);
    }
}

// ---- The sampler over scripted probes -----------------------------------------

// Plays back tick readings; each step adds `fraction` × 100 busy ticks and the
// rest as idle ticks to every listed core, so each full reading measures exactly
// the step's fractions.
struct TickScript {
    // What one probe call delivers: the count it returns and the entries it writes. They are
    // separate so that a test can report more CPUs than were written, or a failure.
    struct Step {
        int32_t reported = 0;
        std::vector<VQCoreTicks> ticks;
    };
    std::vector<Step> steps;
    // Index of the step that the next probe call plays. It only moves forward, so a probe call the
    // test did not plan for shifts all later readings.
    size_t next = 0;
    // Counts probe calls, which lets a test prove that a sample() call did not read ticks.
    int calls = 0;

    // Appends a reading that continues from the previous step, since real tick counters
    // accumulate. If the previous step has another number of cores, which includes a failed step
    // with none, the counters start again from zero.
    void add(const std::vector<double> &fractions)
    {
        std::vector<VQCoreTicks> ticks = steps.empty() || steps.back().ticks.size() != fractions.size()
                                             ? std::vector<VQCoreTicks>(fractions.size(), VQCoreTicks{0, 0, 0, 0})
                                             : steps.back().ticks;
        for (size_t core = 0; core < fractions.size(); ++core) {
            // Rounding matters here: 0.29 * 100.0 comes out slightly below 29 in floating point,
            // and plain truncation would give 28 ticks.
            const auto busy = uint32_t(std::lround(fractions[core] * 100.0));
            ticks[core].user += busy;
            // Each core gains 100 ticks per step in total, so a fraction of 0.45 becomes 45 busy
            // and 55 idle ticks, and dividing them gives back 0.45.
            ticks[core].idle += 100 - busy;
        }
        steps.push_back({int32_t(ticks.size()), ticks});
    }
    // Adds a step that writes no entries. The default count of 0 stands for a probe that found
    // nothing.
    void fail(int32_t reported = 0) { steps.push_back({reported, {}}); }
};

// Builds a sampler whose tick probe plays the script. The script is shared, not copied, so the
// test can still read `calls` and add steps after the sampler has been made. Without a layout the
// cores end up in one unnamed group, in index order.
ProcessorSampler scripted(const std::shared_ptr<TickScript> &script, ProcessorSampler::Layout layout = {},
                          std::function<VQGPU()> gpu = [] { return VQGPU{}; })
{
    return ProcessorSampler(
        std::move(layout),
        [script](VQCoreTicks *ticks, int32_t capacity) {
            ++script->calls;
            // at() throws once the script runs out, so a tick read beyond the planned ones fails
            // the test instead of reading past the end.
            const TickScript::Step &step = script->steps.at(script->next++);
            // Writes no more than the caller's capacity, even if the step holds more entries.
            for (size_t i = 0; i < step.ticks.size() && int32_t(i) < capacity; ++i)
                ticks[i] = step.ticks[i];
            return step.reported;
        },
        std::move(gpu));
}

// Lists fractions group by group, so the position equals the core index only when there is a
// single group in index order.
std::vector<std::optional<double>> busyOf(const ProcessorReading &reading)
{
    std::vector<std::optional<double>> result;
    for (const CoreGroup &group : reading.groups)
        for (const CoreLoad &load : group.cores)
            result.push_back(load.busy);
    return result;
}

// Same order as busyOf(), so entry i of both lists belongs to the same core.
std::vector<bool> marksOf(const ProcessorReading &reading)
{
    std::vector<bool> result;
    for (const CoreGroup &group : reading.groups)
        for (const CoreLoad &load : group.cores)
            result.push_back(load.isBusy);
    return result;
}

// Ticks count from an arbitrary start, so one reading alone says nothing about load. From the
// second reading on, core 0 enters at 0.6, holds at 0.4 and 0.35 and leaves at 0.29, while core 1
// peaks at 0.49 and never enters.
TEST(ProcessorSampler, FirstReadingHasNoFractionsThenHysteresisCounts)
{
    auto script = std::make_shared<TickScript>();
    script->add({0, 0});
    script->add({0.6, 0.45});
    script->add({0.4, 0.49});
    script->add({0.35, 0.2});
    script->add({0.29, 0.2});
    ProcessorSampler sampler = scripted(script);

    const ProcessorReading first = sampler.sample(100.0, false);
    // The cores are already listed in the first reading, only without fractions.
    EXPECT_EQ(first.coreCount(), 2);
    EXPECT_EQ(busyOf(first), (Fractions{std::nullopt, std::nullopt}));
    EXPECT_EQ(first.busyCount, std::nullopt);

    const std::vector<std::vector<bool>> marks{{true, false}, {true, false}, {true, false}, {false, false}};
    const std::vector<int> counts{1, 1, 1, 0};
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        // The times are exactly one second apart, which is enough for a full reading each time.
        const ProcessorReading reading = sampler.sample(101.0 + double(i), false);
        EXPECT_EQ(marksOf(reading), marks[i]);
        EXPECT_EQ(reading.busyCount, counts[i]);
        EXPECT_EQ(sampler.previousTime(), 101.0 + double(i));
    }
}

// Readings too close together would rest on very few ticks, so the sampler repeats its last result
// until a full second has passed since the last full reading.
TEST(ProcessorSampler, CallsWithinOneSecondRepeatTheLastFullReading)
{
    auto script = std::make_shared<TickScript>();
    script->add({0.0});
    script->add({0.8});
    script->add({0.25});
    ProcessorSampler sampler = scripted(script);

    const ProcessorReading first = sampler.sample(10.0, false);
    // A copy taken now, to show below that the early call leaves the stored ticks alone.
    const std::optional<std::vector<CoreTicks>> firstTicks = sampler.previous();

    // Half a second later: nothing is read and nothing changes.
    EXPECT_EQ(sampler.sample(10.5, false), first);
    EXPECT_EQ(script->calls, 1);
    EXPECT_EQ(sampler.previous(), firstTicks);
    EXPECT_EQ(sampler.previousTime(), 10.0);

    // 1.2 s after the first: a full reading measured against the first.
    const ProcessorReading second = sampler.sample(11.2, false);
    EXPECT_EQ(script->calls, 2);
    // 0.8 is the script's second step. Had the early call read ticks, it would have used that step
    // up and 0.25 would appear here.
    EXPECT_EQ(busyOf(second), (Fractions{0.8}));
    EXPECT_EQ(second.busyCount, 1);

    // Exactly one second later is not too early.
    const ProcessorReading third = sampler.sample(12.2, false);
    EXPECT_EQ(script->calls, 3);
    EXPECT_EQ(busyOf(third), (Fractions{0.25}));
    EXPECT_EQ(third.busyCount, 0);
}

// One bad counter costs only its own core the fraction, but the busy count is dropped for the
// whole reading, since it would no longer cover every core.
TEST(ProcessorSampler, CounterGoingBackwardsLeavesThatCoreWithoutAReading)
{
    auto script = std::make_shared<TickScript>();
    script->add({0.5, 0.5});
    script->add({0.5, 0.5});
    // A copy, so that the changes below do not alter the second step. At this point each core
    // stands at 100 user and 100 idle ticks.
    TickScript::Step restarted = script->steps.back();
    // Core 0 goes from 100 to 110 idle ticks with no busy ones, which is a fraction of 0.0. Core 1
    // falls from 100 to 99 idle ticks and gets none.
    restarted.ticks[0].idle += 10;
    restarted.ticks[1].idle -= 1;
    script->steps.push_back(restarted);
    ProcessorSampler sampler = scripted(script);

    sampler.sample(0, false);
    sampler.sample(1, false);
    const ProcessorReading reading = sampler.sample(2, false);
    EXPECT_EQ(busyOf(reading), (Fractions{0.0, std::nullopt}));
    EXPECT_EQ(reading.busyCount, std::nullopt);
}

// A failure clears the previous ticks and their time, so the next reading has nothing to compare
// with. The busy marks survive, so that a core does not lose its state over a single failed probe.
TEST(ProcessorSampler, FailedProbeResetsButKeepsTheBusyCores)
{
    auto script = std::make_shared<TickScript>();
    script->add({0.0, 0.0});
    script->add({0.9, 0.1});
    script->fail(0);
    script->add({0.9, 0.1});
    script->add({0.4, 0.4});
    ProcessorSampler sampler = scripted(script);

    sampler.sample(0, false);
    EXPECT_EQ(sampler.sample(1, false).busyCount, 1);

    const ProcessorReading failed = sampler.sample(2, false);
    EXPECT_TRUE(failed.groups.empty());
    EXPECT_EQ(failed.busyCount, std::nullopt);
    EXPECT_EQ(sampler.previous(), std::nullopt);
    EXPECT_EQ(sampler.previousTime(), std::nullopt);
    EXPECT_EQ(sampler.busy().busy, (std::set<int>{0}));

    // Starts fresh: no fractions yet, although the core stays marked busy.
    const ProcessorReading fresh = sampler.sample(2.5, false);
    // This call comes only half a second after the failed one, but it reads ticks anyway because
    // no previous time is stored.
    EXPECT_EQ(busyOf(fresh), (Fractions{std::nullopt, std::nullopt}));
    EXPECT_EQ(marksOf(fresh), (std::vector<bool>{true, false}));
    EXPECT_EQ(fresh.busyCount, std::nullopt);

    const ProcessorReading next = sampler.sample(3.5, false);
    // Core 0 measures 0.4, which is too low to enter but high enough to stay. The count of 1
    // therefore proves that its mark outlived the failure, and core 1 at the same 0.4 stays
    // unmarked.
    EXPECT_EQ(next.busyCount, 1);
    EXPECT_EQ(marksOf(next), (std::vector<bool>{true, false}));
}

// With a third core the old ticks can no longer be matched by position, so even the two cores that
// were there before get no fraction in this reading.
TEST(ProcessorSampler, ChangedCoreCountStartsTheFractionsOver)
{
    auto script = std::make_shared<TickScript>();
    script->add({0.0, 0.0});
    script->add({0.7, 0.7});
    script->add({0.7, 0.7, 0.7});
    ProcessorSampler sampler = scripted(script);
    sampler.sample(0, false);
    EXPECT_EQ(sampler.sample(1, false).busyCount, 2);
    const ProcessorReading grown = sampler.sample(2, false);
    EXPECT_EQ(busyOf(grown), (Fractions{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(grown.busyCount, std::nullopt);
}

// The probe may report more CPUs than the buffer has room for. The result is then cut to the 256
// entries that were written, because going by the reported 300 would read beyond them. A count of
// zero or less means no ticks at all, not an empty list.
TEST(ProcessorSampler, TicksTakeAtMostTheBufferAndRejectFailures)
{
    struct Case {
        const char *name;
        int32_t reported;
        size_t written;
        std::optional<size_t> expected;
    } cases[] = {
        {"machine with more CPUs than the buffer", 300, 256, 256},
        {"ordinary machine", 10, 10, 10},
        {"probe failed", -1, 0, std::nullopt},
        {"no CPUs reported", 0, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<TickScript>();
        script->steps.push_back({c.reported, std::vector<VQCoreTicks>(c.written, VQCoreTicks{1, 2, 3, 4})});
        const ProcessorSampler sampler = scripted(script);
        const std::optional<std::vector<CoreTicks>> ticks = sampler.ticks();
        ASSERT_EQ(ticks.has_value(), c.expected.has_value());
        if (ticks) {
            ASSERT_EQ(ticks->size(), *c.expected);
            // Checking the last entry shows that the copy reaches the end of the list, and that
            // the four counters keep their places.
            EXPECT_EQ(ticks->back(), (CoreTicks{1, 2, 3, 4}));
        }
    }
}

// Groups follow the order of the level names, not of the cores. Core 0 is on level 1, so it
// appears in the second group, after cores 1 and 2. Indices, fractions and marks must stay with
// their core through this reordering.
TEST(ProcessorSampler, GroupsReadingsByTheLayout)
{
    auto script = std::make_shared<TickScript>();
    script->add({0, 0, 0});
    script->add({0.6, 0.2, 0.6});
    const ProcessorSampler::Layout layout{{QStringLiteral("Performance"), QStringLiteral("Efficiency")}, {1, 0, 0}, true};
    ProcessorSampler sampler = scripted(script, layout);
    sampler.sample(0, false);
    const ProcessorReading reading = sampler.sample(1, false);
    ASSERT_EQ(reading.groups.size(), 2u);
    EXPECT_EQ(reading.groups[0].name, QStringLiteral("Performance"));
    EXPECT_EQ(reading.groups[0].cores, (std::vector<CoreLoad>{{1, 0.2, false}, {2, 0.6, true}}));
    EXPECT_EQ(reading.groups[1].cores, (std::vector<CoreLoad>{{0, 0.6, true}}));
}

// The one-second limit applies to ticks only. The script has a single step, so the two later calls
// would throw if they read ticks again, while the graphics value still moves from 10 to 20 as its
// probe runs on each of them.
TEST(ProcessorSampler, GraphicsProbeRunsOnlyWhenAskedEvenBetweenFullReadings)
{
    auto script = std::make_shared<TickScript>();
    script->add({0.0});
    auto gpuCalls = std::make_shared<int>(0);
    ProcessorSampler sampler = scripted(script, {}, [gpuCalls] {
        ++*gpuCalls;
        VQGPU raw{};
        raw.found = 1;
        // Negative values stand for fields that could not be read, which leaves utilization as the
        // only figure.
        raw.core_count = -1;
        // Grows with each call, so a repeated old value could not pass for a new one.
        raw.utilization = double(10 * *gpuCalls);
        raw.renderer = raw.tiler = -1;
        raw.in_use_bytes = raw.alloc_bytes = -1;
        return raw;
    });
    EXPECT_EQ(sampler.sample(0, false).gpu, std::nullopt);
    EXPECT_EQ(*gpuCalls, 0);
    const ProcessorReading early = sampler.sample(0.2, true);
    ASSERT_TRUE(early.gpu.has_value());
    EXPECT_EQ(early.gpu->utilization, 10.0);
    EXPECT_EQ(sampler.sample(0.4, true).gpu->utilization, 20.0);
}

// ---- Layout from the probe record -------------------------------------------

TEST(ProcessorLayout, ReadsTheProbeRecord)
{
    VQCoreLayout raw{};
    raw.logical = 3;
    raw.levels = 2;
    raw.valid = 1;
    std::strcpy(raw.level_names[0], "Performance");
    // Copies four bytes and no terminator. The zero-initialised record supplies the zero that ends
    // the name.
    std::memcpy(raw.level_names[1], "Eff\xff", 4);
    raw.cpu_level[0] = 0;
    raw.cpu_level[1] = 1;
    raw.cpu_level[2] = -1;
    raw.cpu_level[3] = 1; // beyond `logical`, not read
    const ProcessorSampler::Layout layout = ProcessorSampler::Layout::current(raw);
    EXPECT_EQ(layout.levelNames, (QStringList{QStringLiteral("Performance"), QStringLiteral("Eff\uFFFD")}));
    // The -1 is passed on as it is. Rejecting a layout with an unknown level is left to the
    // grouping, which then falls back to one unnamed group.
    EXPECT_EQ(layout.coreLevels, (std::vector<int>{0, 1, -1}));
    EXPECT_TRUE(layout.verified);
}

// Counts in the record are limited to its arrays: 0 to 256 CPUs and 0 to 4 levels. The verified
// flag follows `valid` alone and is not affected by the limiting.
TEST(ProcessorLayout, ClampsCountsAndToleratesUnterminatedNames)
{
    struct Case {
        const char *name;
        int32_t logical, levels, valid;
        size_t cores, names;
    } cases[] = {
        {"more CPUs than the record holds", 300, 1, 1, 256, 1},
        {"unreadable CPU count", -4, 1, 0, 0, 1},
        {"more levels than four", 8, 7, 1, 8, 4},
        {"no levels", 8, 0, 0, 8, 0},
        {"negative levels", 8, -1, 0, 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VQCoreLayout raw{};
        // Setting all bytes to 0xff makes each level -1, whatever the width of the integer type.
        std::memset(raw.cpu_level, -1, sizeof raw.cpu_level);
        std::memset(raw.level_names, 'x', sizeof raw.level_names); // no terminating zero anywhere
        raw.logical = c.logical;
        raw.levels = c.levels;
        raw.valid = c.valid;
        const ProcessorSampler::Layout layout = ProcessorSampler::Layout::current(raw);
        EXPECT_EQ(layout.coreLevels.size(), c.cores);
        ASSERT_EQ(size_t(layout.levelNames.size()), c.names);
        for (const QString &level : layout.levelNames) {
            // Each name field is 32 bytes long and full, so a conversion that looked for a
            // terminating zero would run on into the next name.
            EXPECT_EQ(level, QString(32, QLatin1Char('x')));
        }
        EXPECT_EQ(layout.verified, c.valid != 0);
    }
}

// ---- Graphics reading from the probe record -------------------------------------

VQGPU gpuRecord(const char *model, size_t modelLength)
{
    VQGPU raw{};
    raw.found = 1;
    raw.core_count = 10;
    raw.utilization = 42.5;
    raw.renderer = 40;
    raw.tiler = 0;
    raw.in_use_bytes = 0;
    raw.alloc_bytes = 1 << 20;
    std::memcpy(raw.model, model, modelLength);
    return raw;
}

TEST(GPUReading, ConvertsTheProbeRecord)
{
    // The 18 bytes are two spaces, 14 characters of name, a newline and a tab, and the surrounding
    // whitespace is trimmed off. Zero for the tiler and for the memory in use is a real value and
    // must not turn into an absent one.
    const GPUReading full = *GPUReading::from(gpuRecord("  Radeon RX 6600\n\t", 18));
    EXPECT_EQ(full, (GPUReading{42.5, 40.0, 0.0, 0u, 1u << 20, 10, QStringLiteral("Radeon RX 6600")}));

    VQGPU none = gpuRecord("", 0);
    none.found = 0;
    EXPECT_EQ(GPUReading::from(none), std::nullopt);

    // Every field the probe could not read, or read out of range, stays absent.
    VQGPU unknown = gpuRecord("    ", 4);
    unknown.utilization = -1;
    unknown.renderer = 100.5;
    unknown.tiler = std::nan("");
    unknown.in_use_bytes = -1;
    unknown.alloc_bytes = -1;
    unknown.core_count = 0;
    // The record still says `found`, so the result is a reading with nothing in it, not a missing
    // reading. A name made only of spaces counts as absent too.
    EXPECT_EQ(GPUReading::from(unknown), GPUReading{});

    VQGPU edges = gpuRecord("\xc3", 1); // a cut multi-byte sequence
    edges.utilization = 100;
    edges.core_count = 1;
    const GPUReading edge = *GPUReading::from(edges);
    // Both limits are inclusive: 100 percent is still in range, as is a single core.
    EXPECT_EQ(edge.utilization, 100.0);
    EXPECT_EQ(edge.coreCount, 1);
    EXPECT_EQ(edge.model, QStringLiteral("\uFFFD"));

    const std::string wide(64, 'G'); // fills the field with no terminating zero
    // The conversion has to stop at the field's 64 bytes, since there is no zero to stop it.
    EXPECT_EQ(GPUReading::from(gpuRecord(wide.data(), 64))->model, QString(64, QLatin1Char('G')));
}

// ---- Derived figures of a reading ------------------------------------------------

TEST(ProcessorReading, DerivedFiguresAndGroupIds)
{
    const CoreGroup p{QStringLiteral("Performance"), {{4, 0.5, true}, {5, 1.0, true}}};
    const CoreGroup e{QStringLiteral("Efficiency"), {{0, 0.25, false}}};
    const CoreGroup empty{QStringLiteral("Efficiency"), {}};
    EXPECT_EQ(p.id(), QStringLiteral("Performance:4"));
    EXPECT_EQ(empty.id(), QStringLiteral("Efficiency:-1"));
    EXPECT_EQ((CoreGroup{QString(), {{0, 0.0, false}}}).id(), QStringLiteral(":0"));

    const ProcessorReading both{{p, e}, 2, std::nullopt};
    EXPECT_EQ(both.coreCount(), 3);
    // 0.5 + 1.0 + 0.25 is exact in binary floating point, so comparing without a tolerance works.
    EXPECT_EQ(both.coresWorth(), 1.75);

    const ProcessorReading partial{{p, CoreGroup{QString(), {{7, std::nullopt, false}}}}, std::nullopt, std::nullopt};
    EXPECT_EQ(partial.coreCount(), 3);
    EXPECT_EQ(partial.coresWorth(), std::nullopt);

    EXPECT_EQ((ProcessorReading{{empty}, std::nullopt, std::nullopt}).coresWorth(), std::nullopt);
    EXPECT_EQ(ProcessorReading{}.coreCount(), 0);
}

// ---- This machine -----------------------------------------------------------

TEST(ProcessorSamplerLive, TwoReadingsASecondApartGiveAFractionPerCPU)
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    ASSERT_GT(online, 0);

    ProcessorSampler sampler(ProcessorSampler::Layout::current());
    const ProcessorReading first = sampler.sample(0.0, true);
    EXPECT_EQ(first.coreCount(), online);
    // The sampler goes by the times it is given, but real ticks only advance in real time. The
    // sleep therefore matches the 1.05 seconds claimed in the next call, which is just over the
    // one-second limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    const ProcessorReading second = sampler.sample(1.05, true);

    EXPECT_EQ(second.coreCount(), online);
    const std::vector<std::optional<double>> fractions = busyOf(second);
    for (const std::optional<double> &fraction : fractions) {
        ASSERT_TRUE(fraction.has_value());
        EXPECT_GE(*fraction, 0.0);
        EXPECT_LE(*fraction, 1.0);
    }
    ASSERT_TRUE(second.busyCount.has_value());
    EXPECT_LE(*second.busyCount, online);
    // A machine may have no readable graphics processor, so its figures are checked only when
    // present.
    if (second.gpu && second.gpu->utilization) {
        EXPECT_GE(*second.gpu->utilization, 0.0);
        EXPECT_LE(*second.gpu->utilization, 100.0);
    }
}

} // namespace
} // namespace korvane
