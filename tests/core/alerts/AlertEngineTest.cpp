/*
 * Drives the alert engine through timed readings and checks which transitions come out: when an
 * alert opens, turns urgent, eases and ends, and whether it ended interrupted. A scenario is a row
 * of ticks, turned into observations at fixed dates and fed in order to one engine, whose memory
 * of the earlier ticks is what is being tested. Memory and disk scenarios go mostly through one
 * table-driven helper, while CPU, growth, gaps and configuration call the engine directly. A
 * scenario that needs a clean past builds its own engine.
 */
#include "core/alerts/AlertEngine.h"

#include <gtest/gtest.h>

// The tables leave most fields of a tick to their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvane {
namespace {

using Change = AlertTransition::Change;

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = MiB * 1024;
// A fixed date rather than the current time, so that dwells and gaps are plain differences between
// tick offsets and do not vary from run to run.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QSet<AlertKind> all{AlertKind::memory, AlertKind::cpu, AlertKind::growth, AlertKind::disk};

// These sentences are compared whole with an alert's detail, so a change of wording in the engine
// has to be repeated here.
const QString quieter = QStringLiteral("Readings are quieter. Checking that it lasts.");
const QString eased = QStringLiteral("Readings have eased a little.");
const QString diskDetail = QStringLiteral(
    "Free disk space has stayed low. Review development folders and caches in Storage.");
const QString elevated =
    QStringLiteral("Memory pressure has stayed elevated. Check the biggest apps.");
const QString critical = QStringLiteral(
    "Memory pressure has stayed critical. Check what is still working before you stop anything.");

// An empty optional means that the tick carries no such reading. With pressure normal by default,
// a tick moves only the kinds whose fields a test fills in.
struct Tick {
    double at = 0;
    std::optional<double> cpu;
    Pressure pressure = Pressure::normal;
    std::optional<uint64_t> freeDisk;
    std::optional<uint64_t> totalDisk;
    QList<GrowthObservation> growth;
    std::optional<QSet<QString>> live;
    uint64_t physical = 16 * GiB;
};

// The constructor takes its arguments in another order than the fields of Tick: physical comes
// before growth, and growth before the disk figures.
AlertObservation observation(const Tick &t)
{
    return AlertObservation(t0.addMSecs(qint64(t.at * 1000)), t.cpu, t.pressure, t.physical,
                            t.growth, t.freeDisk, t.totalDisk, t.live);
}

// Converts seconds exactly as observation() does, so an expected date matches the tick's own to
// the millisecond.
QDateTime at(double seconds) { return t0.addMSecs(qint64(seconds * 1000)); }

// What a tick is expected to produce: nothing, or one transition of this change.
struct Expect {
    // Without a value the tick must yield no transition, and title, urgent and interrupted are not
    // looked at.
    std::optional<Change> change;
    // A null title or detail leaves that text unchecked; it does not demand an empty one.
    const char *title = nullptr;
    const char *detail = nullptr; // of the transition, or of the open alert when none
    bool urgent = false;
    bool interrupted = false;
};

// Feeds the steps to the engine in order and compares each result with its Expect. The engine is
// passed in, so a caller can look at what is still open afterwards. The value of started is the
// offset of the tick that began the spell, which every transition in the table must carry. A
// failing ASSERT leaves only this helper, and the calling test goes on.
void run(AlertEngine &engine, AlertKind kind, const std::vector<std::pair<Tick, Expect>> &steps,
         double started, const QSet<AlertKind> &enabled = all)
{
    for (const auto &[tick, expect] : steps) {
        // 60 is the longest gap in seconds between two ticks that does not interrupt an alert. The
        // tables never step further than that, and a step of exactly 60 still counts as
        // continuous.
        const auto out = engine.observe(observation(tick), enabled, 60);
        SCOPED_TRACE(testing::Message() << "tick at " << tick.at);
        if (!expect.change) {
            ASSERT_TRUE(out.isEmpty());
            // A quiet tick can still change the text of the open alert, which shows only in
            // active().
            if (expect.detail) {
                const auto open = engine.active();
                ASSERT_EQ(open.size(), 1);
                EXPECT_EQ(open[0].detail, QString::fromUtf8(expect.detail));
                // Even without a transition, the tick must have refreshed the alert's date.
                EXPECT_EQ(open[0].updated, at(tick.at));
            }
            continue;
        }
        // Has to stop here on a wrong count, because out[0] is read next. It also shows that the
        // other enabled kinds stayed silent.
        ASSERT_EQ(out.size(), 1);
        const ResourceAlert &a = out[0].alert;
        EXPECT_EQ(out[0].change, *expect.change);
        EXPECT_EQ(a.kind, kind);
        // The start is the first high reading, not the tick that opened the alert: one opened at
        // 30 after readings from 0 on has started at 0.
        EXPECT_EQ(a.started, at(started));
        if (expect.title) {
            EXPECT_EQ(a.title, QString::fromUtf8(expect.title));
        }
        if (expect.detail) {
            EXPECT_EQ(a.detail, QString::fromUtf8(expect.detail));
        }
        EXPECT_EQ(a.urgent, expect.urgent);
        EXPECT_EQ(a.interrupted, expect.interrupted);
        // An ending is dated by its own field; the other changes show as an update.
        if (*expect.change == Change::ended)
            EXPECT_EQ(a.ended, at(tick.at));
        else
            EXPECT_EQ(a.updated, at(tick.at));
    }
}

Tick memory(double t, Pressure p) { return Tick{t, {}, p}; }

TEST(AlertEngine, MemoryOpensEscalatesAndEndsInterrupted)
{
    AlertEngine engine;
    // Once an urgent alert is back at warning level, its detail keeps a reminder in front of the
    // ordinary sentence.
    const std::string prefixed = "Earlier readings needed urgent attention. " + elevated.toStdString();
    // Warning lasts from 0, so 29 s is too short and 30 s opens. Critical starts at 40: 9 s later
    // nothing happens, 10 s later it escalates. Back at warning, the alert keeps its urgent title
    // and flag, and unknown pressure ends it at once as interrupted. The toUtf8() temporaries live
    // until the whole run() call is over, so the pointers into them stay valid throughout.
    run(engine, AlertKind::memory,
        {
            {memory(0, Pressure::warning), {}},
            {memory(29, Pressure::warning), {}},
            {memory(30, Pressure::warning),
             {Change::opened, "Your computer is short on memory", elevated.toUtf8().constData()}},
            {memory(40, Pressure::critical), {}},
            {memory(49, Pressure::critical), {}},
            {memory(50, Pressure::critical),
             {Change::escalated, "Your computer is struggling for memory", critical.toUtf8().constData(),
              true}},
            {memory(55, Pressure::warning), {std::nullopt, nullptr, prefixed.c_str()}},
            {memory(60, Pressure::unknown),
             {Change::ended, "Your computer is struggling for memory", prefixed.c_str(), true, true}},
        },
        0);
    EXPECT_TRUE(engine.active().isEmpty());
}

TEST(AlertEngine, UrgencyCountsFromItsOwnStart)
{
    AlertEngine engine;
    // High since 0 and critical since 20, so at 30 both the 30 s and the 10 s are complete. The
    // alert opens urgent at once, with no separate escalation.
    run(engine, AlertKind::memory,
        {
            {memory(0, Pressure::warning), {}},
            {memory(20, Pressure::critical), {}},
            {memory(30, Pressure::critical),
             {Change::opened, "Your computer is struggling for memory", critical.toUtf8().constData(),
              true}},
        },
        0);

    // Urgency that lapses before 10 s does not escalate; the next spell counts afresh.
    AlertEngine second;
    // The first critical spell lasts only from 35 to 40. The second starts at 45, so 54 is 9 s in
    // and 55 escalates; counted from 35, the tick at 45 would already have done it.
    run(second, AlertKind::memory,
        {
            {memory(0, Pressure::warning), {}},
            {memory(30, Pressure::warning), {Change::opened, "Your computer is short on memory"}},
            {memory(35, Pressure::critical), {}},
            {memory(40, Pressure::warning), {}},
            {memory(45, Pressure::critical), {}},
            {memory(54, Pressure::critical), {}},
            {memory(55, Pressure::critical),
             {Change::escalated, "Your computer is struggling for memory", nullptr, true}},
        },
        0);
}

TEST(AlertEngine, ClearingMustLastThirtySeconds)
{
    AlertEngine engine;
    // Normal at 40 starts the clearing, but warning at 60 cancels it after 20 s and the alert goes
    // on with its old start. The next clearing starts at 70: 29 s at 99 is not enough, 30 s at 100
    // ends the alert. This is a regular end, so interrupted stays false.
    run(engine, AlertKind::memory,
        {
            {memory(0, Pressure::warning), {}},
            {memory(30, Pressure::warning), {Change::opened}},
            {memory(40, Pressure::normal), {std::nullopt, nullptr, quieter.toUtf8().constData()}},
            {memory(60, Pressure::warning), {std::nullopt, nullptr, elevated.toUtf8().constData()}},
            {memory(70, Pressure::normal), {}},
            {memory(99, Pressure::normal), {std::nullopt, nullptr, quieter.toUtf8().constData()}},
            {memory(100, Pressure::normal),
             {Change::ended, "Your computer is short on memory", quieter.toUtf8().constData()}},
        },
        0);
    EXPECT_TRUE(engine.active().isEmpty());
}

// Builds a tick with disk figures only. Without freeGiB the total is still set, which stands for a
// failed reading of the free space.
Tick disk(double t, std::optional<double> freeGiB, uint64_t total = 100 * GiB)
{
    Tick tick{t};
    if (freeGiB)
        tick.freeDisk = uint64_t(*freeGiB * double(GiB));
    tick.totalDisk = total;
    return tick;
}

TEST(AlertEngine, DiskUsesItsLimitsAndTexts)
{
    AlertEngine engine;
    // On 100 GiB, 9.5 GiB free counts as low and needs 60 s to open, longer than memory's 30 s. At
    // 2.5 GiB it turns urgent after 10 s. With 11 GiB the text eases but the alert is not yet
    // clearing; 12.6 GiB is enough, and 30 s of it end the alert, which keeps its urgent title and
    // flag.
    run(engine, AlertKind::disk,
        {
            {disk(0, 9.5), {}},
            {disk(60, 9.5), {Change::opened, "Disk space is getting tight", diskDetail.toUtf8().constData()}},
            {disk(70, 2.5), {}},
            {disk(80, 2.5),
             {Change::escalated, "Your computer is nearly out of disk space", diskDetail.toUtf8().constData(),
              true}},
            {disk(90, 11), {std::nullopt, nullptr, eased.toUtf8().constData()}},
            {disk(100, 12.6), {}},
            {disk(130, 12.6),
             {Change::ended, "Your computer is nearly out of disk space", quieter.toUtf8().constData(), true}},
        },
        0);

    // A 2 TiB volume caps the limit at 30 GiB (5 % would be about 93 GiB).
    AlertEngine big;
    // 40 GiB free is under 5 % of this volume, yet 60 s of it open nothing. 29 GiB is under the
    // cap, so the spell starts at 70 and opens at 130. A tick without a free-space reading then
    // ends it as interrupted.
    run(big, AlertKind::disk,
        {
            {disk(0, 40, 2'000'000'000'000), {}},
            {disk(60, 40, 2'000'000'000'000), {}},
            {disk(70, 29, 2'000'000'000'000), {}},
            {disk(130, 29, 2'000'000'000'000), {Change::opened, "Disk space is getting tight"}},
            {disk(140, std::nullopt, 2'000'000'000'000), {Change::ended, nullptr, nullptr, false, true}},
        },
        70);
}

TEST(AlertEngine, SameDateIsIgnoredAndAGapInterruptsEverything)
{
    AlertEngine engine;
    // With 30 as the longest gap, the step from 0 to 30 is just allowed and completes the dwell.
    engine.observe(observation(memory(0, Pressure::warning)), all, 30);
    ASSERT_EQ(engine.observe(observation(memory(30, Pressure::warning)), all, 30).size(), 1);
    // A second reading for a date already seen is dropped, so normal pressure here does not even
    // begin a clearing.
    EXPECT_TRUE(engine.observe(observation(memory(30, Pressure::normal)), all, 30).isEmpty());
    // An earlier date is dropped as well. Neither tick moves the last date, which stays at 30 for
    // the gap below.
    EXPECT_TRUE(engine.observe(observation(memory(20, Pressure::normal)), all, 30).isEmpty());
    EXPECT_EQ(engine.active().size(), 1);

    // 61 is 31 s after the last accepted tick, one more than allowed. The pressure is still high,
    // so it is the gap alone that ends the alert.
    const auto out = engine.observe(observation(memory(61, Pressure::warning)), all, 30);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].change, Change::ended);
    EXPECT_TRUE(out[0].alert.interrupted);
    EXPECT_EQ(out[0].alert.ended, at(61));
    // The dwell starts over from the tick after the gap.
    EXPECT_TRUE(engine.observe(observation(memory(90, Pressure::warning)), all, 30).isEmpty());
    EXPECT_EQ(engine.observe(observation(memory(91, Pressure::warning)), all, 30).size(), 1);
}

TEST(AlertEngine, ConfigureEndsOnlyDisabledKinds)
{
    AlertEngine engine;
    engine.observe(observation(memory(0, Pressure::warning)), all, 60);
    engine.observe(observation(memory(30, Pressure::warning)), all, 60);
    // With every kind still enabled nothing ends, although the call brings a new date.
    EXPECT_TRUE(engine.configure(all, at(31)).isEmpty());
    // Memory is not in the new set, so its open alert ends without any reading.
    const auto out = engine.configure({AlertKind::cpu}, at(32));
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].alert.interrupted);
    EXPECT_EQ(out[0].alert.ended, at(32));
    // The end takes the date of the call, while updated stays at the last reading, since
    // configuring is not an observation.
    EXPECT_EQ(out[0].alert.updated, at(30));
    EXPECT_TRUE(engine.active().isEmpty());
}

TEST(AlertEngine, ActiveListsUrgentFirstThenOldest)
{
    AlertEngine engine;
    // Memory goes high first (not urgent); disk later and urgent.
    for (double t : {0.0, 10.0, 20.0, 30.0, 40.0}) {
        Tick tick = memory(t, Pressure::warning);
        tick.totalDisk = 100 * GiB;
        // The disk drops to 2 GiB at 20 and is open by 40, well before the 60 s that a merely
        // tight disk has to wait. Memory opened earlier, at 30 at the latest, so putting disk
        // first can only come from its urgency.
        tick.freeDisk = t >= 20 ? 2 * GiB : 50 * GiB;
        engine.observe(observation(tick), all, 60);
    }
    const auto open = engine.active();
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].kind, AlertKind::disk);
    EXPECT_EQ(open[1].kind, AlertKind::memory);
}

// Feeds 31 quiet readings over 300 s, then a steady reading for 60 s.
std::optional<ResourceAlert> cpuAfterBaseline(AlertEngine &engine, double median, int quiet,
                                              double reading)
{
    // One clock runs through both loops, so the steady reading follows the last quiet one after 10
    // s, without a gap.
    double t = 0;
    for (int i = 0; i < quiet; ++i, t += 10)
        engine.observe(observation(Tick{t, median}), {AlertKind::cpu}, 60);
    // The bound is inclusive: seven readings cover the full 60 s from the first to the last.
    for (double end = t + 60; t <= end; t += 10) {
        const auto out = engine.observe(observation(Tick{t, reading}), {AlertKind::cpu}, 60);
        // Returns at the first transition and feeds nothing more, so the engine is left with its
        // alert just opened.
        if (!out.isEmpty())
            return out.last().alert;
    }
    return std::nullopt;
}

TEST(AlertEngine, CPUThresholdAdaptsToAValidBaseline)
{
    const char *usual = "CPU is higher than usual";
    const char *hard = "Your computer has been working hard";
    // The rows fit a threshold of the median plus 30, held between 60 and 85: 12 gives 42, raised
    // to 60; 40 gives 70; 70 gives 100, lowered to 85. Each limit is tried from both sides. The
    // title speaks of the usual level only where the threshold was lowered below 85. With 29
    // readings, 70 opens nothing although 12 as a baseline would have allowed it.
    const struct {
        double median;
        int quiet;
        double reading;
        const char *title; // nullptr: no alert
        const char *detail;
    } cases[] = {
        {12, 31, 60, usual,
         "CPU is at 60% and has stayed high for a minute. It was lower earlier. A build can explain this."},
        {12, 31, 59.4, nullptr, nullptr},
        {40, 31, 70, usual, nullptr},
        {40, 31, 69, nullptr, nullptr},
        {70, 31, 84, nullptr, nullptr},
        {70, 31, 85, hard, "CPU is at 85% and has stayed high for a minute. A build can explain this."},
        // Too few readings, or too short a span: the fixed threshold.
        {12, 29, 70, nullptr, nullptr},
        {12, 20, 93.4, hard, "CPU is at 93% and has stayed high for a minute. A build can explain this."},
    };
    for (const auto &c : cases) {
        AlertEngine engine;
        const auto alert = cpuAfterBaseline(engine, c.median, c.quiet, c.reading);
        SCOPED_TRACE(testing::Message() << c.median << " " << c.quiet << " " << c.reading);
        // Covers both directions: an alert that should be missing fails just like one that fails
        // to open.
        ASSERT_EQ(alert.has_value(), c.title != nullptr);
        if (!alert)
            continue;
        EXPECT_EQ(alert->title, QString::fromUtf8(c.title));
        if (c.detail) {
            EXPECT_EQ(alert->detail, QString::fromUtf8(c.detail));
        }
    }
}

TEST(AlertEngine, CPUAlertKeepsItsThresholdAndBadReadingsEmptyTheBaseline)
{
    AlertEngine engine;
    ASSERT_TRUE(cpuAfterBaseline(engine, 40, 31, 90)); // opened at threshold 70, last tick t = 360
    const QSet<AlertKind> cpu{AlertKind::cpu};
    // 56 is clear of 85 - 15 but not of 70 - 15.
    for (double t = 370; t <= 420; t += 10)
        EXPECT_TRUE(engine.observe(observation(Tick{t, 56}), cpu, 60).isEmpty());
    // 54 is under 70 - 15 = 55, so the clearing starts here and is complete 30 s later, at 460.
    engine.observe(observation(Tick{430, 54}), cpu, 60);
    const auto out = engine.observe(observation(Tick{460, 54}), cpu, 60);
    ASSERT_EQ(out.size(), 1);
    EXPECT_FALSE(out[0].alert.interrupted);
    EXPECT_EQ(engine.baselineCount(), 32); // the quiet readings, plus this tick

    // A percentage above 100 is treated like a missing one: it ends the alert and discards the
    // baseline.
    for (std::optional<double> bad : {std::optional<double>(120), std::optional<double>()}) {
        AlertEngine again;
        ASSERT_TRUE(cpuAfterBaseline(again, 40, 31, 90));
        // The step to 400 is within the allowed 60 s, so the interruption comes from the reading
        // and not from a gap.
        const auto ended = again.observe(observation(Tick{400, bad}), cpu, 60);
        ASSERT_EQ(ended.size(), 1);
        EXPECT_TRUE(ended[0].alert.interrupted);
        EXPECT_EQ(again.baselineCount(), 0);
    }
}

TEST(AlertEngine, GrowthFollowsOneProcessUntilItExits)
{
    const GrowthObservation a{QStringLiteral("10:1"), QStringLiteral("builder"), int64_t(GiB)};
    const GrowthObservation b{QStringLiteral("11:1"), QStringLiteral("server"), int64_t(GiB)};
    const QSet<AlertKind> growth{AlertKind::growth};

    // Each row gives the live list of the last tick, and with it what can be known about the
    // process that stopped growing. Only a list that lacks its id proves an exit; without a list,
    // or with the process still in it, the end is unconfirmed.
    const struct {
        const char *name;
        std::optional<QSet<QString>> live;
        bool exited;
        bool interrupted;
        const char *outcome;
    } endings[] = {
        {"gone from both lists", QSet<QString>{QStringLiteral("11:1")}, true, false,
         "Ended \u00b7 the process exited"},
        {"no live list", std::nullopt, false, true, "Ended \u00b7 not confirmed"},
        {"alive but not growing", QSet<QString>{QStringLiteral("10:1")}, false, true,
         "Ended \u00b7 not confirmed"},
    };
    for (const auto &e : endings) {
        SCOPED_TRACE(e.name);
        AlertEngine engine;
        Tick tick{0};
        tick.growth = {a, b}; // a tie: the first listed wins
        EXPECT_TRUE(engine.observe(observation(tick), growth, 60).isEmpty());
        // Growth needs 45 s to open, in a single step here, which the gap of 60 permits.
        tick.at = 45;
        const auto opened = engine.observe(observation(tick), growth, 60);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0].alert.subjectID, a.id);
        EXPECT_EQ(opened[0].alert.title, QStringLiteral("Memory use is growing"));
        EXPECT_EQ(opened[0].alert.detail,
                  QStringLiteral("builder has grown by 1 GiB in the last five minutes."));

        // Only the followed process leaves the growth list. The other one still grows, yet the
        // alert must end instead of moving over to it.
        tick.at = 50;
        tick.growth = {b};
        tick.live = e.live;
        const auto ended = engine.observe(observation(tick), growth, 60);
        // One transition only: the process that is still growing does not open an alert in the
        // same tick.
        ASSERT_EQ(ended.size(), 1);
        EXPECT_EQ(ended[0].change, Change::ended);
        EXPECT_EQ(ended[0].alert.subjectExited, e.exited);
        EXPECT_EQ(ended[0].alert.interrupted, e.interrupted);
        EXPECT_EQ(ended[0].alert.outcome(), QString::fromUtf8(e.outcome));
    }
}

TEST(AlertEngine, GrowthLimitDependsOnInstalledMemory)
{
    // The limit is 5 % of the installed memory but at least 512 MiB. For 16 GiB that is
    // 858,993,459.2 bytes, cut to a whole number, so one byte less stays silent. For 8 GiB the 5 %
    // would be about 410 MiB and the minimum applies. At 10 GiB both come to 512 MiB.
    const struct {
        uint64_t physical;
        int64_t bytes;
        bool opens;
    } cases[] = {
        {16 * GiB, 858'993'459, true},
        {16 * GiB, 858'993'458, false},
        {8 * GiB, int64_t(512 * MiB), true},
        {8 * GiB, int64_t(512 * MiB) - 1, false},
        {10 * GiB, int64_t(512 * MiB), true},
    };
    for (const auto &c : cases) {
        AlertEngine engine;
        Tick tick{0};
        tick.physical = c.physical;
        tick.growth = {{QStringLiteral("1:1"), QStringLiteral("p"), c.bytes}};
        engine.observe(observation(tick), {AlertKind::growth}, 60);
        tick.at = 45;
        EXPECT_EQ(engine.observe(observation(tick), {AlertKind::growth}, 60).size(), c.opens ? 1 : 0)
            << c.physical << " " << c.bytes;
    }
}

} // namespace
} // namespace korvane
