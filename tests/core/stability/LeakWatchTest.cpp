/*
 * Checks the watch that spots processes whose memory keeps climbing. Readings are recorded with
 * explicit times and thinned into one series of points per process; a verdict is then drawn from
 * the points in the last hour or so, and the growing processes are listed with their wording.
 * Recording and judging are tested apart: the verdict cases build their points directly, while the
 * later test runs the whole path from readings to issue text. Dates must move forward within a
 * series, as a step back starts it again.
 */
#include "core/stability/LeakWatch.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr uint64_t MiB = 1024ull * 1024ull;
constexpr uint64_t GiB = 1024ull * MiB;

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// The pid and start second form the first two parts of the series key, as in "10:1:0", so a test
// can reuse a pid by changing only the start.
ProcessRecord process(int32_t pid, uint64_t startSec, std::optional<uint64_t> footprint)
{
    ProcessRecord p = test::process(pid, 0, QStringLiteral("/home/u/tools/leaky"));
    p.startSec = startSec;
    p.footprint = footprint;
    return p;
}

const ProcessNaming::Context &naming()
{
    return test::fixtureNamingContext();
}

// Points every `step` seconds ending at t0 + end, with the given footprints.
QList<LeakWatch::Point> series(const QList<uint64_t> &bytes, double step = 300, double end = 3600)
{
    QList<LeakWatch::Point> points;
    // Counting back from the end puts the last point exactly there: 13 points 300 seconds apart
    // and ending at 3600 start at 0.
    const double start = end - step * double(bytes.size() - 1);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        points.append({at(start + step * double(i)), bytes[i]});
    return points;
}

QList<uint64_t> even(uint64_t from, uint64_t step, int count)
{
    QList<uint64_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(from + step * uint64_t(i));
    return bytes;
}

TEST(LeakWatchTest, RecordCadenceGapsAndThreshold)
{
    LeakWatch watch;
    // Readings come every 5 seconds but points are kept 300 seconds apart, at 0, 300, 600, 900 and
    // 1200, hence five. Pid 11 stays at 200 MiB, too small to start a series.
    for (int s = 0; s <= 1200; s += 5)
        watch.record({process(10, 1, 300 * MiB), process(11, 1, 200 * MiB)}, at(s), naming());
    ASSERT_EQ(watch.tracked(), 1);
    const auto &points = watch.series().value("10:1:0").points;
    ASSERT_EQ(points.size(), 5);
    EXPECT_EQ(points.last().date, at(1200));
    EXPECT_DOUBLE_EQ(watch.longestWatch(), 1200);

    // Once watched, a fall below the threshold keeps the series.
    watch.record({process(10, 1, 200 * MiB)}, at(1500), naming());
    EXPECT_EQ(watch.series().value("10:1:0").points.size(), 6);

    // After a pause longer than the largest gap the series starts over.
    watch.record({process(10, 1, 400 * MiB)}, at(2200), naming());
    // From 1500 to 2200 is a gap of 700 seconds; joining the two sides would claim a steady climb
    // over time nobody observed.
    EXPECT_EQ(watch.series().value("10:1:0").points, QList<LeakWatch::Point>({{at(2200), 400 * MiB}}));
    // So does a reading dated before the last point.
    watch.record({process(10, 1, 500 * MiB)}, at(2100), naming());
    EXPECT_EQ(watch.series().value("10:1:0").points, QList<LeakWatch::Point>({{at(2100), 500 * MiB}}));

    // A reused pid is another process: a series of its own, the old one gone.
    watch.record({process(10, 9, 300 * MiB)}, at(2400), naming());
    EXPECT_EQ(watch.series().keys(), QStringList({"10:9:0"}));

    // Points older than 5400 s are dropped.
    LeakWatch longRun;
    for (int s = 0; s <= 7200; s += 300)
        longRun.record({process(12, 1, GiB)}, at(s), naming());
    // At 7200 the cut-off is 1800, and a point exactly 5400 seconds old is kept: 1800 to 7200 in
    // steps of 300 makes 19.
    EXPECT_EQ(longRun.series().value("12:1:0").points.size(), 19);
    EXPECT_DOUBLE_EQ(longRun.longestWatch(), 5400);
}

TEST(LeakWatchTest, Verdicts)
{
    QList<uint64_t> lowered = even(2 * GiB, 128 * MiB, 13);
    // The ends still differ by 1536 MiB, so it is the dip alone that must spoil the verdict.
    lowered[6] = lowered[5] - 100 * MiB;
    // The jump of 1200 MiB is over the 1 GiB a verdict needs, so this series has to be turned down
    // for its shape, not its size.
    QList<uint64_t> oneJump(13, 2 * GiB);
    for (int i = 7; i < 13; ++i)
        oneJump[i] = 2 * GiB + 1200 * MiB;
    // Rises in every step, but hardly at all in the last quarter hour.
    QList<uint64_t> stalls = even(2 * GiB, 166 * MiB, 10);
    for (int i = 1; i <= 3; ++i)
        stalls.append(stalls[9] + uint64_t(i) * MiB);

    struct Case {
        const char *name;
        QList<LeakWatch::Point> points;
        double now;
        std::optional<LeakWatch::Verdict> verdict;
    };
    // Near misses keep the other figures ample. Ten points 400 seconds apart still span 3600
    // seconds and gain 1350 MiB; the 3400 second series gains 1408 MiB; and twelve steps of 85 MiB
    // come to 1020, just short of 1024. A verdict holds the gain, the first and last footprints
    // and the seconds between them.
    const Case cases[] = {
        {"steady climb", series(even(2 * GiB, 128 * MiB, 13)), 3600,
         LeakWatch::Verdict{1536 * MiB, 2 * GiB, 3584 * MiB, 3600}},
        // The oldest point is still inside the window plus its slack at
        // 3750 s; one second later the span left is too short.
        {"window edge", series(even(2 * GiB, 128 * MiB, 13)), 3750,
         LeakWatch::Verdict{1536 * MiB, 2 * GiB, 3584 * MiB, 3600}},
        {"past the window edge", series(even(2 * GiB, 128 * MiB, 13)), 3751, std::nullopt},
        {"last point after now", series(even(2 * GiB, 128 * MiB, 13)), 3599, std::nullopt},
        {"one point 100 MiB down", series(lowered), 3600, std::nullopt},
        {"a single jump", series(oneJump), 3600, std::nullopt},
        {"stalls at the end", series(stalls), 3600, std::nullopt},
        {"ten points", series(even(2 * GiB, 150 * MiB, 10), 400), 3600, std::nullopt},
        {"3400 s span", series(even(2 * GiB, 128 * MiB, 12), 3400.0 / 11), 3600, std::nullopt},
        {"gains under 1 GiB", series(even(2 * GiB, 85 * MiB, 13)), 3600, std::nullopt},
        {"a step too long",
         [] {
             // The step from 1400 to 2100 is 700 seconds long. The first point, at -100, is still
             // inside the window, which reaches back to -150 when asked at 3600.
             const double times[] = {-100, 200, 500, 800, 1100, 1400, 2100, 2400, 2700, 3000, 3300, 3600};
             QList<LeakWatch::Point> points;
             for (size_t i = 0; i < std::size(times); ++i)
                 points.append({at(times[i]), 2 * GiB + uint64_t(i) * 128 * MiB});
             return points;
         }(),
         3600, std::nullopt},
        {"older points outside the window are ignored",
         [] {
             auto points = series(even(2 * GiB, 128 * MiB, 13));
             // At -300 this point lies outside the window. Counted in, its 8 GiB would turn the
             // climb into a fall.
             points.prepend({at(-300), 8 * GiB});
             return points;
         }(),
         3600, LeakWatch::Verdict{1536 * MiB, 2 * GiB, 3584 * MiB, 3600}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LeakWatch::verdict(c.points, at(c.now)), c.verdict);
    }
}

TEST(LeakWatchTest, GrowingOrderAndWording)
{
    LeakWatch watch;
    for (int i = 0; i <= 12; ++i) {
        // Pid 4 grows at twice this step and ends 3072 MiB up, against 1536 for pids 30 and 31,
        // while pid 5 is big enough to watch but flat and so must not be listed.
        const uint64_t step = uint64_t(i) * 128 * MiB;
        watch.record({process(30, 1, 2 * GiB + step), process(31, 1, 2 * GiB + step),
                      process(4, 1, 2 * GiB + 2 * step), process(5, 1, 300 * MiB)},
                     at(300.0 * i), naming());
    }
    const QList<ProcessGrowth> found = watch.growing(at(3600));
    QStringList ids;
    for (const ProcessGrowth &g : found)
        ids << g.id;
    // The largest gain comes first. Pids 30 and 31 tie, and 31 is expected ahead although 30 was
    // recorded first, so the order of recording doesn't settle ties.
    EXPECT_EQ(ids, QStringList({"4:1:0", "31:1:0", "30:1:0"}));

    const ProcessGrowth &growth = found[2];
    const QString name = ProcessNaming::displayName(process(30, 1, GiB), naming());
    EXPECT_EQ(growth, (ProcessGrowth{"30:1:0", name, 1536 * MiB, 2 * GiB, 3584 * MiB, 3600}));
    EXPECT_EQ(growth.sentence(), name + " has grown 1.5 GiB in the last hour and isn't stopping.");
    EXPECT_EQ(growth.issue(),
              StabilityIssue(StabilityKind::growth, false, name + " keeps growing",
                             name + " has grown 1.5 GiB in the last hour and isn't stopping. It went "
                                    "from 2 GiB to 3.5 GiB.",
                             "Quitting and reopening it gives the memory back.",
                             QStringLiteral("process:30:1:0")));
    EXPECT_EQ(growth.issue().id(), "growth:process:30:1:0");
}

TEST(LeakWatchTest, Span)
{
    // Seconds are rounded to whole minutes first, and 55 to 65 minutes read as "hour". So 3270, or
    // 54.5 minutes, rounds up into the range, while 3930, or 65.5, rounds up out of it to 66.
    const std::pair<double, const char *> cases[] = {
        {3600, "hour"},       {3300, "hour"},       {3270, "hour"},
        {3929, "hour"},       {3930, "66 minutes"}, {3269, "54 minutes"},
        {5400, "90 minutes"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(LeakWatch::span(seconds), text) << seconds;
}

} // namespace
} // namespace korvane
