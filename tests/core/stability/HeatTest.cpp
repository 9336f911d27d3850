/*
 * Checks how a thermal state becomes a heat level, how per-process CPU readings become a named
 * cause, and how both become the warning shown to the user. Process records are grouped by app,
 * dated readings pile up in a load, and the load is asked for a cause at a given moment. That
 * cause, or its absence, then feeds the warning's texts, which a stored setting can suppress. Time
 * is passed in explicitly, so readings must be recorded in the order each test intends: a late or
 * early date changes which ones survive.
 */
#include "core/stability/Heat.h"

#include "core/sampling/AgentRecognition.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Seconds are counted from a fixed moment, not the clock, so ages such as 180 against 181 seconds
// come out the same on each run.
QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

const AppRoots &roots()
{
    return *test::fixtureNamingContext().roots;
}

// CPU is in percent of one core, so 350 means three and a half cores; an empty value stands for a
// process that was not measured.
ProcessRecord process(int32_t pid, const QString &name, const QString &path, std::optional<double> cpu)
{
    ProcessRecord p;
    p.pid = pid;
    p.name = name;
    p.path = path;
    p.cpu = cpu;
    return p;
}

TEST(HeatTest, LevelsFromThermalStates)
{
    struct Case {
        int state;
        Heat heat;
        const char *sentence;
        bool slowing;
    };
    const Case cases[] = {
        {0, Heat::cool, "Cool", false},
        {1, Heat::warm, "Warm", false},
        {2, Heat::hot, "Hot \u2014 Linux is slowing your computer to cool down", true},
        {3, Heat::veryHot, "Very hot \u2014 Linux is slowing your computer sharply", true},
        // A state added later reads as warm.
        {7, Heat::warm, "Warm", false},
    };
    for (const Case &c : cases) {
        const Heat heat(c.state);
        EXPECT_EQ(heat, c.heat) << c.state;
        EXPECT_EQ(heat.sentence(), QString::fromUtf8(c.sentence)) << c.state;
        EXPECT_EQ(heat.slowing(), c.slowing) << c.state;
        // The state reader is passed in as a callable, so the level can be checked without
        // depending on the machine's own temperature.
        EXPECT_EQ(Heat::current([&] { return int32_t(c.state); }), c.heat) << c.state;
    }
    EXPECT_EQ(Heat::veryHot.word(), "Very hot");
    EXPECT_FALSE(Heat::warm.consequence().has_value());
    EXPECT_LT(Heat::cool, Heat::warm);
    EXPECT_LT(Heat::hot, Heat::veryHot);

    // Unlike the constructor, which turns an unknown 7 into warm, this conversion is strict: 0 to
    // 3 is the range, and 4 or -1 gives no value.
    EXPECT_EQ(Heat::fromRawValue(3), Heat::veryHot);
    EXPECT_FALSE(Heat::fromRawValue(4).has_value());
    EXPECT_FALSE(Heat::fromRawValue(-1).has_value());
    // No thermal zones to read: no level, rather than a made-up "Warm".
    EXPECT_FALSE(Heat::current([] { return int32_t(-1); }).has_value());
}

TEST(HeatLoadTest, UsersGroupsProcessesByApp)
{
    // Builder's own 350, its nested helper's 25 and the indexer's 25 add up to 400 under the
    // outermost bundle. The idle entries stay out in spite of their large figures, since their
    // time is not work done by an app. Zero, missing and NaN readings must leave no entry at all;
    // a NaN let into a sum would make the whole sum NaN.
    const QList<ProcessRecord> processes = {
        process(501, "Builder", "/Applications/Builder.app/Contents/MacOS/Builder", 350),
        process(502, "Builder Helper",
                "/Applications/Builder.app/Contents/Frameworks/Helper.app/Contents/MacOS/Builder Helper", 25),
        process(503, "indexer", "/Applications/Builder.app/Contents/Resources/indexer", 25),
        process(600, "chrome", "/opt/google/chrome/chrome", 80),
        process(610, "Notes", "/Users/u/Apps/Notes.app", 20),
        process(700, "cc1plus", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", 99),
        process(2, "kidle_inject/0", "", 500),
        process(3, "kidle_inject", "", 500),
        process(0, "idle", "", 100),
        process(701, "quiet", "/usr/bin/quiet", 0),
        process(702, "unmeasured", "/usr/bin/unmeasured", std::nullopt),
        process(703, "broken", "/usr/bin/broken", std::numeric_limits<double>::quiet_NaN()),
    };
    const QHash<QString, double> expected = {
        {"Builder", 400}, {"Google Chrome", 80}, {"Notes", 20}, {"cc1plus", 99}};
    EXPECT_EQ(HeatLoad::users(processes, roots()), expected);
}

TEST(HeatLoadTest, RecordingKeepsOneHotPeriodWithinTheWindow)
{
    HeatLoad load;
    const QList<ProcessRecord> processes = {process(600, "chrome", "/opt/google/chrome/chrome", 120)};
    // The total is the larger of the apps' sum and the machine's share times its cores: 50 % of 8
    // cores is 400, against 120 for Chrome.
    load.record(processes, 50, 8, "Serious", at(0), roots());
    ASSERT_EQ(load.readings.size(), 1);
    // Eight cores half busy outweigh the one app's 120.
    EXPECT_EQ(load.readings[0].total, 400);
    EXPECT_EQ(load.readings[0].users.value("Google Chrome"), 120);

    // With no machine figure the total falls back on the apps' sum, 120. The reading at 100 is 81
    // seconds old when the one at 181 arrives, so it stays.
    load.record(processes, std::nullopt, 8, "Critical", at(100), roots());
    load.record(processes, std::nullopt, 8, "Critical", at(181), roots());
    // The first is now more than 180 seconds old; the others are in.
    ASSERT_EQ(load.readings.size(), 2);
    EXPECT_EQ(load.readings[0].date, at(100));
    EXPECT_EQ(load.readings[1].total, 120);

    // A reading dated before the others drops everything dated after it.
    load.record({{"a", 10}}, 1, 1, true, at(150));
    // The reading at 181 goes, the one at 100 stays and the one at 150 is added, which again makes
    // two and keeps the dates in order.
    EXPECT_EQ(load.readings.size(), 2);
    EXPECT_EQ(load.readings.back().date, at(150));

    // A state that isn't hot ends the period and clears the readings, so load from before a cool
    // spell can't be blamed for the next one.
    load.record(processes, 90, 8, "Warm", at(200), roots());
    EXPECT_TRUE(load.readings.isEmpty());
}

TEST(HeatLoadTest, CauseNamesOnlyAClearLeader)
{
    using Users = QHash<QString, double>;
    struct Reading {
        double at;
        Users users;
        double machineCPU;
    };
    struct Case {
        const char *name;
        QList<Reading> readings;
        int cores;
        std::optional<HeatCause> cause;
    };
    // Most rejected rows are built to fail one rule while meeting the others. For example, 24.375
    // % of 16 cores is 390, just under the 400 that makes a quarter of 1600, although A's 300 is
    // well over half of it. In the row for half the machine, 50 % of 8 cores is 400, so A's 150
    // misses the 200 it needs. Twice the runner-up is inclusive: 120 passes against 60 but not
    // against 61.
    const Case cases[] = {
        {"a dominant app over 61 seconds",
         {{0, {{"Builder", 240}, {"Mail", 50}}, 30}, {30, {{"Builder", 250}, {"Mail", 50}}, 30},
          {61, {{"Builder", 260}, {"Mail", 50}}, 30}},
         10, HeatCause{"Builder", 2.5}},
        {"a span below 60 seconds", {{0, {{"Builder", 250}}, 30}, {50, {{"Builder", 250}}, 30}}, 10, std::nullopt},
        {"a leader below twice the runner-up", {{0, {{"A", 120}, {"B", 61}}, 0}, {60, {{"A", 120}, {"B", 61}}, 0}},
         1, std::nullopt},
        {"a leader exactly twice the runner-up", {{0, {{"A", 120}, {"B", 60}}, 0}, {60, {{"A", 120}, {"B", 60}}, 0}},
         1, HeatCause{"A", 1.2}},
        {"a machine below a quarter busy", {{0, {{"A", 300}}, 24.375}, {60, {{"A", 300}}, 24.375}}, 16, std::nullopt},
        {"no app with a figure", {{0, {}, 90}, {60, {}, 90}}, 8, std::nullopt},
        {"a leader under one core", {{0, {{"A", 90}}, 100}, {60, {{"A", 90}}, 100}}, 1, std::nullopt},
        {"a leader with under half the machine", {{0, {{"A", 150}}, 50}, {60, {{"A", 150}}, 50}}, 8, std::nullopt},
        {"another app on top in the newest reading",
         {{0, {{"A", 400}, {"B", 0}}, 0}, {60, {{"A", 100}, {"B", 110}}, 0}}, 1, std::nullopt},
        {"a tie in the newest reading goes to the leader",
         {{0, {{"A", 400}, {"B", 0}}, 0}, {60, {{"A", 110}, {"B", 110}}, 0}}, 1, HeatCause{"A", 2.55}},
    };
    for (const Case &c : cases) {
        HeatLoad load;
        for (const Reading &r : c.readings)
            load.record(r.users, r.machineCPU, c.cores, true, at(r.at));
        // Asked at the time of the newest reading, the cause carries the leader's mean in cores:
        // 240, 250 and 260 average 250, giving 2.5, and 400 with 110 gives 2.55.
        EXPECT_EQ(load.cause(at(c.readings.back().at), c.cores), c.cause) << c.name;
    }

    // Readings older than 180 seconds at the time of asking don't count.
    HeatLoad load;
    load.record({{"A", 200}}, 0, 1, true, at(0));
    load.record({{"A", 200}}, 0, 1, true, at(60));
    // Exactly 180 seconds old still counts. One second later only the reading at 60 is left, and a
    // single reading can't span the 60 seconds a cause needs.
    EXPECT_EQ(load.cause(at(180), 1), (HeatCause{"A", 2.0}));
    EXPECT_FALSE(load.cause(at(181), 1).has_value());
}

TEST(HeatWarningTest, IssueTexts)
{
    struct Case {
        bool veryHot;
        std::optional<HeatCause> cause;
        std::optional<bool> lidClosed;
        const char *headline;
        const char *detail;
        const char *advice;
    };
    const HeatCause builder{"Builder", 2.5};
    // The lid matters only when known to be closed: it then joins the detail and leads the advice.
    // An unknown lid adds no words, and without a cause the texts name no app.
    const Case cases[] = {
        {false, builder, false, "Your computer is hot and Linux is slowing it",
         "Builder is the cause: it has kept about 3 of your 10 processor cores busy.",
         "Pause or quit Builder to let your computer cool."},
        {true, builder, true, "Your computer is very hot and Linux is slowing it sharply",
         "Builder is the cause: it has kept about 3 of your 10 processor cores busy, with the lid closed.",
         "Open the lid, or pause or quit Builder, to let your computer cool."},
        {false, std::nullopt, std::nullopt, "Your computer is hot and Linux is slowing it",
         "It speeds up again once it has cooled.", "Pause heavy work, and keep its vents clear."},
        {true, std::nullopt, true, "Your computer is very hot and Linux is slowing it sharply",
         "It speeds up again once it has cooled. The lid is closed, which traps heat.",
         "Open the lid or pause heavy work."},
    };
    for (const Case &c : cases) {
        const StabilityIssue issue = HeatWarning::issue(c.veryHot, c.cause, 10, c.lidClosed);
        EXPECT_EQ(issue, StabilityIssue(StabilityKind::heat, c.veryHot, c.headline, c.detail, c.advice))
            << c.detail;
        // The id is the same for each of these texts, so a change of severity, cause or lid
        // doesn't make it a different issue.
        EXPECT_EQ(issue.id(), "heat");
    }
}

TEST(HeatWarningTest, BusyPhrase)
{
    struct Case {
        double cores;
        int of;
        const char *phrase;
    };
    // Cores are rounded with halves going up, and never shown as less than 1: 2.5 gives 3 and 0.4
    // gives 1. Once the rounded figure reaches the core count, "of your" is dropped, so 7.5 of 8
    // reads as 8 alone.
    const Case cases[] = {
        {2.5, 10, "about 3 of your 10 processor cores"},
        {0.3, 1, "about 1 processor core"},
        {12, 8, "about 12 processor cores"},
        {0.4, 8, "about 1 of your 8 processor cores"},
        {7.5, 8, "about 8 processor cores"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HeatWarning::busy(c.cores, c.of), c.phrase) << c.cores << " of " << c.of;
}

TEST(HeatWarningTest, SwitchDropsOnlyHeatIssues)
{
    // Declared before the store so that it is destroyed after it; the folder is removed when this
    // object goes out of scope.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SettingsStore defaults(QStringLiteral("com.korvane.mac"), folder.path());
    const std::vector<StabilityIssue> issues = {
        HeatWarning::issue(false, std::nullopt, 8, std::nullopt),
        StabilityIssue(StabilityKind::lidClosedWork, false, "h", "d", "a"),
    };

    // Nothing has been stored yet, so this pins the default: warnings are on until the setting is
    // explicitly false.
    EXPECT_TRUE(HeatWarning::enabled(defaults));
    EXPECT_EQ(HeatWarning::wanted(issues, defaults), issues);

    ASSERT_TRUE(defaults.setBool(HeatWarning::key, false));
    EXPECT_FALSE(HeatWarning::enabled(defaults));
    EXPECT_EQ(HeatWarning::wanted(issues, defaults), std::vector<StabilityIssue>{issues[1]});

    // Anything but a Boolean leaves warnings on.
    ASSERT_TRUE(defaults.setText(HeatWarning::key, "off"));
    EXPECT_TRUE(HeatWarning::enabled(defaults));
    EXPECT_EQ(HeatWarning::wanted(issues, defaults).size(), 2u);
}

} // namespace
} // namespace korvane
