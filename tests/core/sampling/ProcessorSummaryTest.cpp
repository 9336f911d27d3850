/*
 * Checks the wording that turns processor and graphics readings into sentences, compact lines and
 * labels. Readings are built by hand and the resulting text is compared exactly, so a change of
 * wording, rounding or plural shows up here. The main sentence weighs the load of named users
 * against the total load to choose between "mostly", "including" and no clause at all. The other
 * tests cover the shorter texts and what they say when a reading is absent.
 */
#include "core/sampling/Display.h"
#include "core/sampling/ProcessorSummary.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

using ProcessorSummary::User;

// The rows go from missing counts through the special wordings for none, one and all cores to the
// clause that names users. A missing busy count or a total of zero wins over whatever users are
// given.
TEST(ProcessorSummary, Sentences)
{
    // The loads add up to 264. The third user, at 24, is below the limit for being named but still
    // counts towards that sum.
    const std::vector<User> heavyPair{{QStringLiteral("node"), 180}, {QStringLiteral("Xcode"), 60},
                                      {QStringLiteral("mds"), 24}};
    struct Case {
        std::optional<int> busy;
        int total;
        std::vector<User> users;
        // Counted in whole cores while user loads are in percent of one core, so 2.1 here compares
        // as 210. When it is absent, the users' sum alone is the load.
        std::optional<double> coresWorth;
        const char *expected;
    } cases[] = {
        {std::nullopt, 8, heavyPair, 2.0, "Processor load isn't available yet"},
        {3, 0, heavyPair, 2.0, "Processor load isn't available yet"},
        {0, 1, {}, 0.0, "The processor core is not busy"},
        {0, 8, heavyPair, 2.1, "None of the 8 processor cores are busy"},
        {1, 1, {}, std::nullopt, "The processor core is busy"},
        {4, 4, {}, 3.5, "All 4 processor cores are busy"},
        {1, 8, {}, std::nullopt, "1 of 8 processor cores is busy"},
        // load = max(264, 210); node and Xcode make 240, at least half of it.
        {3, 10, heavyPair, 2.1, "3 of 10 processor cores are busy, mostly node and Xcode"},
        // load 300 from the cores; 30 is less than half.
        {1, 8, {{QStringLiteral("Safari"), 30}}, 3.0, "1 of 8 processor cores is busy, including Safari"},
        // Ordered by load, highest first; only two named; ties keep their order.
        {8, 8, {{QStringLiteral("a"), 50}, {QStringLiteral("b"), 90}, {QStringLiteral("c"), 50}}, std::nullopt,
         "All 8 processor cores are busy, mostly b and a"},
        // Unnamed users and users under 25 are never named; without a heavy user there is no clause.
        {2, 8, {{QString(), 300}, {QStringLiteral("d"), 24.9}}, 2.0, "2 of 8 processor cores are busy"},
        // Negative figures don't lower the load; with no load at all there is no clause.
        {2, 8, {{QStringLiteral("e"), 40}, {QStringLiteral("f"), -1000}}, std::nullopt,
         "2 of 8 processor cores are busy, mostly e"},
        // Exactly half of the load is "mostly"; less is "including".
        {2, 8, {{QStringLiteral("e"), 40}}, 0.8, "2 of 8 processor cores are busy, mostly e"},
        {2, 8, {{QStringLiteral("e"), 40}}, 0.81, "2 of 8 processor cores are busy, including e"},
    };
    // The expected sentence serves as the trace, which identifies the row without a separate
    // label.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ProcessorSummary::sentence(c.busy, c.total, c.users, c.coresWorth), QString::fromUtf8(c.expected));
    }
}

// Odd users have 60 and even ones 50, so u1 and u3 are the first two of twenty equal leaders. They
// make 120 of 2200, less than half, hence "including".
TEST(ProcessorSummary, EqualLoadsKeepTheirGivenOrder)
{
    std::vector<User> users;
    // Forty entries, because an unstable sort may keep ties in order by luck on a short list.
    for (int i = 0; i < 40; ++i)
        users.emplace_back(QStringLiteral("u%1").arg(i), i % 2 == 0 ? 50.0 : 60.0);
    EXPECT_EQ(ProcessorSummary::sentence(8, 8, users, std::nullopt),
              QStringLiteral("All 8 processor cores are busy, including u1 and u3"));
}

TEST(ProcessorSummary, ReadingSentenceUsesItsOwnCounts)
{
    // The parts of the sentence come from the reading itself: the busy count is 1, the total is
    // the three cores listed, and the load is 0.9 + 0.3 + 0.0 = 1.2 cores.
    const ProcessorReading reading{{CoreGroup{QString(), {{0, 0.9, true}, {1, 0.3, false}, {2, 0.0, false}}}}, 1,
                                   std::nullopt};
    // coresWorth 1.2 → load 120; 50 is less than half of it.
    EXPECT_EQ(reading.sentence({{QStringLiteral("cc"), 50}}),
              QStringLiteral("1 of 3 processor cores is busy, including cc"));
}

TEST(ProcessorSummary, CompactAndGraphicsLines)
{
    // No utilization is set, which must read the same as having no graphics reading.
    GPUReading unknown;
    GPUReading rounded;
    // 99.5 and 0.4 sit on either side of rounding to the nearest whole percent: one becomes 100,
    // the other 0.
    rounded.utilization = 99.5;
    GPUReading low;
    low.utilization = 0.4;
    const CoreGroup four{QString(), {{0, 0.9, true}, {1, 0.1, false}, {2, 0.7, true}, {3, 0.2, false}}};
    const ProcessorReading counted{{four}, 2, rounded};
    // Two of its cores are flagged busy, yet the count is absent. The line must say that cores are
    // not available and not count the flags itself.
    const ProcessorReading waiting{{four}, std::nullopt, low};
    const ProcessorReading noGPU{{four}, 2, std::nullopt};
    const ProcessorReading unknownGPU{{four}, 2, unknown};

    struct Case {
        std::optional<ProcessorReading> reading;
        // Whether the graphics part is wanted. When it is not, the line leaves it out even if the
        // reading has a graphics load, as the two counted rows show.
        bool graphics;
        const char *expected;
    } cases[] = {
        {std::nullopt, false, "Cores not available yet"},
        {std::nullopt, true, "Cores not available yet · Graphics not available"},
        {counted, false, "2 of 4 cores busy"},
        {counted, true, "2 of 4 cores busy · Graphics 100%"},
        {waiting, true, "Cores not available yet · Graphics 0%"},
        {noGPU, true, "2 of 4 cores busy · Graphics not available"},
        {unknownGPU, true, "2 of 4 cores busy · Graphics not available"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ProcessorSummary::compact(c.reading, c.graphics), QString::fromUtf8(c.expected));
    }

    // The stand-alone graphics line has its own wording, but treats missing and unknown alike and
    // rounds just as the compact line does.
    EXPECT_EQ(ProcessorSummary::graphics(std::nullopt), QStringLiteral("Graphics chip load isn't available"));
    EXPECT_EQ(ProcessorSummary::graphics(unknown), QStringLiteral("Graphics chip load isn't available"));
    EXPECT_EQ(ProcessorSummary::graphics(rounded), QStringLiteral("Graphics chip 100% busy"));
    EXPECT_EQ(ProcessorSummary::graphics(low), QStringLiteral("Graphics chip 0% busy"));
}

// Group labels count the cores in the list, and only exactly one core takes the singular, so an
// empty group reads "0 Efficiency cores". Without a group name the label is just the count and
// "cores".
TEST(ProcessorSummary, GroupAndCoreLabels)
{
    const CoreGroup performance{QStringLiteral("Performance"), std::vector<CoreLoad>(6, CoreLoad{})};
    const CoreGroup single{QString(), {CoreLoad{}}};
    const CoreGroup eight{QString(), std::vector<CoreLoad>(8, CoreLoad{})};
    const CoreGroup none{QStringLiteral("Efficiency"), {}};
    EXPECT_EQ(ProcessorSummary::groupLabel(performance), QStringLiteral("6 Performance cores"));
    EXPECT_EQ(ProcessorSummary::groupLabel(single), QStringLiteral("1 core"));
    EXPECT_EQ(ProcessorSummary::groupLabel(eight), QStringLiteral("8 cores"));
    EXPECT_EQ(ProcessorSummary::groupLabel(none), QStringLiteral("0 Efficiency cores"));

    struct Case {
        std::optional<double> busy;
        int position;
        // Points to one of the groups above, which live until the end of the test.
        const CoreGroup *group;
        const char *expected;
    } cases[] = {
        {0.375, 3, &performance, "Performance core 3, 38% busy"},
        {0.004, 1, &eight, "Core 1, 0% busy"},
        {1.0, 2, &eight, "Core 2, 100% busy"},
        {std::nullopt, 7, &eight, "Core 7, no reading"},
    };
    // 0.375 is 37.5 percent and rounds up to 38, while 0.004 is 0.4 percent and rounds down to 0.
    // A core without a reading says so and does not claim 0%.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // The core's own first value is 0 in each row, so the number in the label can come only
        // from the position passed in.
        EXPECT_EQ(ProcessorSummary::coreLabel(CoreLoad{0, c.busy, false}, c.position, *c.group),
                  QString::fromUtf8(c.expected));
    }
}

// Each part is optional, and separators appear only between parts that are there: one part alone
// has no dot, and none at all gives an empty text.
TEST(ProcessorSummary, GraphicsDetailJoinsThePartsPresent)
{
    constexpr uint64_t gib = 1024ull * 1024 * 1024;
    GPUReading full;
    full.model = QStringLiteral("Radeon RX 6600");
    full.coreCount = 28;
    // Multiplying before dividing keeps this exact in integers: 1.5 GiB, or 1610612736 bytes. gib
    // * (3 / 2) would give just 1 GiB.
    full.memoryInUse = 3 * gib / 2;
    GPUReading one;
    one.coreCount = 1;
    GPUReading huge;
    // The largest unsigned value does not fit a signed 64-bit number. The last check expects it to
    // be capped at the signed maximum and not to wrap to a negative size.
    huge.memoryInUse = std::numeric_limits<uint64_t>::max();

    const QString dot = QStringLiteral(" \u00b7 ");
    EXPECT_EQ(ProcessorSummary::graphicsDetail(std::nullopt), QString());
    EXPECT_EQ(ProcessorSummary::graphicsDetail(GPUReading{}), QString());
    EXPECT_EQ(ProcessorSummary::graphicsDetail(full), QStringLiteral("Radeon RX 6600") + dot
                                                          + QStringLiteral("28 graphics cores") + dot
                                                          + Display::bytes(3 * gib / 2)
                                                          + QStringLiteral(" of memory in use"));
    // The singular applies here as well: one core, not "1 graphics cores".
    EXPECT_EQ(ProcessorSummary::graphicsDetail(one), QStringLiteral("1 graphics core"));
    EXPECT_EQ(ProcessorSummary::graphicsDetail(huge),
              Display::bytes(uint64_t(std::numeric_limits<int64_t>::max())) + QStringLiteral(" of memory in use"));
}

} // namespace
} // namespace korvane
