/*
 * Turns a history of readings and a log of restarts into issues: lasting heat, a processor kept
 * flat out, low disk space and repeated restarts. Those tests go through one helper that fixes the
 * time and the core count, and most then pick out a single kind so that each rule is seen apart
 * from the others. Counting thermal emergency lines and naming the busiest apps are checked on
 * their own, without that helper. Readings and restarts are placed relative to one fixed time,
 * which makes the window edges exact.
 */
#include "core/stability/StabilityAnalyzer.h"

#include "core/diagnosis/Recovery.h"
#include "core/sampling/AgentRecognition.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
constexpr uint64_t GiB = 1ULL << 30;

// The defaults leave the disk figures out, and without them no disk issue can arise, so the heat
// and processor cases are not disturbed by it.
Sample reading(double ago, std::optional<double> cpu, const QString &thermal = Sample::thermalNormal,
               std::optional<uint64_t> freeDisk = {}, std::optional<uint64_t> totalDisk = {})
{
    return Sample(now.addMSecs(qint64(-ago * 1000)), cpu, std::nullopt, Pressure::normal, 16 * GiB, {}, {}, {}, {}, {},
                  {}, {}, {}, freeDisk, totalDisk, thermal, 500, 3, 6.5, {}, {});
}

QList<Sample> samples(std::initializer_list<Sample> readings)
{
    return QList<Sample>(readings.begin(), readings.end());
}

// Passes the fixed time and 8 as the core count, the figure that turns up in the heat text. The
// lid state comes last here because few cases set it, while issues takes it third.
std::vector<StabilityIssue> analyze(const QList<Sample> &history, const QStringList &busiest = {},
                                    const StabilityLog &log = {}, const std::optional<HeatCause> &cause = {},
                                    std::optional<bool> lidClosed = {})
{
    return StabilityAnalyzer::issues(history, busiest, lidClosed, log, now, cause, 8);
}

// Also checks that a kind appears no more than once. A second issue of the same kind fails the
// test but does not stop it, and the later one is returned.
std::optional<StabilityIssue> only(const std::vector<StabilityIssue> &issues, StabilityKind kind)
{
    std::optional<StabilityIssue> found;
    for (const StabilityIssue &issue : issues) {
        if (issue.kind == kind) {
            EXPECT_FALSE(found.has_value()) << "two issues of kind " << rawValue(kind).toStdString();
            found = issue;
        }
    }
    return found;
}

TEST(StabilityAnalyzerTest, Heat)
{
    struct Case {
        const char *name;
        QList<Sample> history;
        std::optional<bool> severe; // absent: no heat issue
    };
    // Every reading in the window has to be Serious or Critical, and there must be at least three
    // of them. Only the last one decides severity, so an earlier Critical does not count towards
    // it. A state of Unavailable breaks the run just as Warm does. A first reading 115 seconds
    // back is early enough and one 100 seconds back is not. In the last case the reading at 150 is
    // needed to make three, while the Normal one at 200 lies outside.
    const Case cases[] = {
        {"three serious readings",
         samples({reading(115, {}, "Serious"), reading(60, {}, "Serious"), reading(5, {}, "Serious")}), false},
        {"the last one critical",
         samples({reading(115, {}, "Serious"), reading(60, {}, "Serious"), reading(5, {}, "Critical")}), true},
        {"an earlier one critical",
         samples({reading(115, {}, "Critical"), reading(60, {}, "Serious"), reading(5, {}, "Serious")}), false},
        {"two readings", samples({reading(115, {}, "Serious"), reading(5, {}, "Serious")}), std::nullopt},
        {"a window starting 100 seconds back",
         samples({reading(100, {}, "Serious"), reading(60, {}, "Serious"), reading(5, {}, "Serious")}), std::nullopt},
        {"one warm reading", samples({reading(115, {}, "Serious"), reading(60, {}, "Warm"), reading(5, {}, "Serious")}),
         std::nullopt},
        {"thermal state unreadable",
         samples({reading(115, {}, "Unavailable"), reading(60, {}, "Serious"), reading(5, {}, "Serious")}),
         std::nullopt},
        {"a cool reading before the window",
         samples({reading(200, {}, "Normal"), reading(150, {}, "Serious"), reading(60, {}, "Serious"),
                  reading(5, {}, "Serious")}),
         false},
    };
    for (const Case &c : cases) {
        const auto issue = only(analyze(c.history), StabilityKind::heat);
        // Has to stop the test on a mismatch, because the next step reads the expected severity
        // and that is absent in the cases without an issue.
        ASSERT_EQ(issue.has_value(), c.severe.has_value()) << c.name;
        if (issue) {
            // The expected issue is built by HeatWarning itself, so this compares the whole issue
            // but does not fix its wording.
            EXPECT_EQ(*issue, HeatWarning::issue(*c.severe, std::nullopt, 8, std::nullopt)) << c.name;
        }
    }

    // The cause, cores and lid state reach the heat warning's texts.
    const HeatCause cause{"Builder", 3.2};
    // Reuses the first, non-severe history. The 3.2 cores come out as "about 3" in the text.
    const auto issue = only(analyze(cases[0].history, {}, {}, cause, true), StabilityKind::heat);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->detail,
              "Builder is the cause: it has kept about 3 of your 8 processor cores busy, with the lid closed.");
}

// Spreads the readings evenly from span seconds ago up to now: 20 readings over 560 seconds are
// about 29.5 seconds apart. The oldest withoutFigure readings get no processor figure. It needs at
// least two readings, since the step is span divided by readings - 1.
QList<Sample> flatOut(int readings, double span, double cpu, int withoutFigure = 0)
{
    QList<Sample> history;
    for (int i = 0; i < readings; ++i) {
        const double ago = span - span * i / (readings - 1);
        history.append(reading(ago, i < withoutFigure ? std::nullopt : std::optional<double>(cpu)));
    }
    return history;
}

TEST(StabilityAnalyzerTest, FlatOut)
{
    struct Case {
        const char *name;
        QList<Sample> history;
        bool found;
    };
    QList<Sample> oneLow = flatOut(20, 560, 95, 5);
    // Index 10 comes after the five readings without a figure, so this replaces a real 95. The
    // fifteen figures still average about 94.7, so a rule based on the mean would wrongly report
    // an issue.
    oneLow[10].cpu = 89.9;
    QList<Sample> notANumber = flatOut(20, 560, 95);
    // The other 19 figures would be enough by themselves. A figure that is not a number therefore
    // blocks the issue, whereas a missing one is only skipped.
    notANumber[3].cpu = std::numeric_limits<double>::quiet_NaN();
    // An issue needs twenty readings in the window, fifteen of them with a figure, and every
    // figure at 90 or more. The readings must also reach far enough back: 560 seconds is enough
    // and 530 is not. In the last case the step is about 36.8 seconds, so the first three readings
    // are 700, 663 and 626 seconds old and fall outside ten minutes, which leaves 17.
    const Case cases[] = {
        {"fifteen figures of twenty", flatOut(20, 560, 95, 5), true},
        {"exactly 90 percent", flatOut(20, 560, 90), true},
        {"one figure of 89.9", oneLow, false},
        {"a figure that is not a number", notANumber, false},
        {"fourteen figures of twenty", flatOut(20, 560, 95, 6), false},
        {"nineteen readings", flatOut(19, 560, 95), false},
        {"a window starting 530 seconds back", flatOut(20, 530, 95), false},
        {"twenty readings over 700 seconds, 17 of them in the window", flatOut(20, 700, 95), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(only(analyze(c.history), StabilityKind::cpuSaturated).has_value(), c.found) << c.name;

    const QString advice = "If you aren't waiting on this work, quit it. Long stretches like this make the "
                           "computer hot and every app slower.";
    // The headline gives the length of the window, 10 minutes, although these readings span only
    // 560 seconds.
    EXPECT_EQ(only(analyze(flatOut(20, 560, 95)), StabilityKind::cpuSaturated),
              StabilityIssue(StabilityKind::cpuSaturated, false, "Your computer has been flat out for 10 minutes",
                             "All processor cores are close to fully busy.", advice));
    const auto named = only(analyze(flatOut(20, 560, 95), {"Builder", "node", "Chrome", "Mail"}),
                            StabilityKind::cpuSaturated);
    ASSERT_TRUE(named.has_value());
    // Names are added in the order given and stop after three, so Mail is missing.
    EXPECT_EQ(named->detail, "All processor cores are close to fully busy: Builder, node, Chrome.");
}

TEST(StabilityAnalyzerTest, LowDisk)
{
    // A decimal terabyte, while the free space limits are in GiB. The texts use decimal units too,
    // which is why 9 GiB free reads as 9.66 GB.
    const uint64_t terabyte = 1'000'000'000'000ULL;
    const QString almostFullAdvice = "Free space now. Tidewell can find what is safe to remove.";
    const QString lowAdvice = "Freeing disk space gives your computer room to swap. Tidewell can help.";
    struct Case {
        const char *name;
        QList<Sample> history;
        std::optional<StabilityIssue> issue;
    };
    // Two separate rules make a disk almost full, and the first two cases each meet just one. 12
    // GB is more than 10 GiB but below a fiftieth of a terabyte, 20 GB; 9 GiB is below 10 GiB but
    // above a fiftieth of 256 GB, about 5.1 GB. 25 GiB passes both and is merely low. The 30 GiB
    // limit is exclusive. Without a usable disk size nothing is reported, even with 1 GiB free.
    const Case cases[] = {
        {"under a fiftieth of the disk", samples({reading(0, {}, {}, 12'000'000'000ULL, terabyte)}),
         StabilityIssue(StabilityKind::lowDisk, true, "Your disk is almost full",
                        "Only 12 GB is free. Linux needs free space for swap, updates and apps to work.",
                        almostFullAdvice)},
        {"under 10 GiB of a small disk", samples({reading(0, {}, {}, 9 * GiB, 256'000'000'000ULL)}),
         StabilityIssue(StabilityKind::lowDisk, true, "Your disk is almost full",
                        "Only 9.66 GB is free. Linux needs free space for swap, updates and apps to work.",
                        almostFullAdvice)},
        {"under 30 GiB", samples({reading(0, {}, {}, 25 * GiB, terabyte)}),
         StabilityIssue(StabilityKind::lowDisk, false, "Disk space is running low",
                        "26.84 GB free. With little disk left, Linux can't add swap, so memory runs out sooner.",
                        lowAdvice)},
        {"40 GiB free", samples({reading(0, {}, {}, 40 * GiB, terabyte)}), std::nullopt},
        {"exactly 30 GiB free", samples({reading(0, {}, {}, 30 * GiB, terabyte)}), std::nullopt},
        {"no disk size", samples({reading(0, {}, {}, 1 * GiB, std::nullopt)}), std::nullopt},
        {"a disk size of zero", samples({reading(0, {}, {}, 1 * GiB, 0)}), std::nullopt},
        {"no free figure", samples({reading(0, {}, {}, std::nullopt, terabyte)}), std::nullopt},
        {"only the last reading counts",
         samples({reading(60, {}, {}, 1 * GiB, terabyte), reading(0, {}, {}, 40 * GiB, terabyte)}), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(only(analyze(c.history), StabilityKind::lowDisk), c.issue) << c.name;
    // An empty history has no last reading to look at, and that must not raise anything or fail.
    EXPECT_TRUE(analyze({}).empty());
}

// The cause is set directly after construction, so these tests do not depend on how a log works it
// out from resets, panics and heat.
UnexpectedRestart restart(double hoursAgo, RestartCause cause)
{
    const QDateTime boot = now.addSecs(qint64(-hoursAgo * 3600));
    UnexpectedRestart r(boot, boot, std::nullopt, false, false, 0);
    r.cause = cause;
    return r;
}

TEST(StabilityAnalyzerTest, RepeatedRestarts)
{
    using C = RestartCause;
    struct Case {
        const char *name;
        QList<UnexpectedRestart> restarts;
        const char *headline; // null: no issue
        const char *detail;
        C advice;
    };
    // At least two restarts within 48 hours are needed, and a restart exactly 48 hours old still
    // counts. The detail names the most frequent cause: "Each time" when all share it, otherwise a
    // count such as "2 of them". In a tie the order of the log does not matter: heat comes first
    // in it, yet memory is named. Heat in turn goes before unknown.
    const Case cases[] = {
        {"two from memory", {restart(30, C::memory), restart(2, C::memory)}, "2 unexpected restarts in 2 days",
         "Each time, memory ran out.", C::memory},
        {"two panics of three",
         {restart(40, C::kernelPanic), restart(20, C::heat), restart(1, C::kernelPanic)},
         "3 unexpected restarts in 2 days", "2 of them, Linux crashed (a kernel panic).", C::kernelPanic},
        {"two without a cause", {restart(10, C::unknown), restart(5, C::unknown)}, "2 unexpected restarts in 2 days",
         "Korvane couldn't record a cause for most of them.", C::unknown},
        {"both overheating while short of memory", {restart(10, C::memoryAndHeat), restart(5, C::memoryAndHeat)},
         "2 unexpected restarts in 2 days", "Each time, memory ran out while the computer was overheating.",
         C::memoryAndHeat},
        {"a tie goes to the cause listed first", {restart(10, C::heat), restart(5, C::memory)},
         "2 unexpected restarts in 2 days", "1 of them, memory ran out.", C::memory},
        {"a tie with heat", {restart(10, C::unknown), restart(5, C::heat)}, "2 unexpected restarts in 2 days",
         "1 of them, the computer was overheating.", C::heat},
        {"exactly two days back counts", {restart(48, C::memory), restart(1, C::memory)},
         "2 unexpected restarts in 2 days", "Each time, memory ran out.", C::memory},
        {"one restart", {restart(1, C::memory)}, nullptr, nullptr, C::memory},
        {"the other one three days back", {restart(72, C::memory), restart(1, C::memory)}, nullptr, nullptr, C::memory},
    };
    for (const Case &c : cases) {
        StabilityLog log;
        log.restarts = c.restarts;
        const auto issue = only(analyze({}, {}, log), StabilityKind::repeatedRestarts);
        if (!c.headline) {
            EXPECT_FALSE(issue.has_value()) << c.name;
            // These rows have no detail either, so the loop must move on before the texts are
            // used.
            continue;
        }
        EXPECT_EQ(issue, StabilityIssue(StabilityKind::repeatedRestarts, true, c.headline, c.detail,
                                        StabilityAnalyzer::advice(c.advice)))
            << c.name;
    }

    // The loop above compares the advice with the function's own result and so cannot notice a
    // change of wording; these checks do.
    EXPECT_EQ(StabilityAnalyzer::advice(C::heat),
              "Don't leave heavy work running with the lid closed, and keep the vents clear. If it overheats under "
              "light work, run your computer maker's hardware diagnostics.");
    EXPECT_EQ(StabilityAnalyzer::advice(C::kernelPanic),
              "Kernel panics point to a driver, accessory or hardware problem. Unplug accessories and check for "
              "system updates; if it repeats, contact your computer's maker.");
    EXPECT_EQ(StabilityAnalyzer::advice(C::unknown),
              "Korvane will record the readings before any further restart so the cause is clear next time.");
}

TEST(StabilityAnalyzerTest, IssuesComeInKindOrder)
{
    QList<Sample> history = flatOut(20, 560, 95);
    // Makes the same readings hot and short of disk as well, so all four kinds are raised by a
    // single call. 5 GiB of 500 GiB is one percent, which counts as almost full and makes that
    // issue severe.
    for (Sample &sample : history) {
        sample.thermal = Sample::thermalSerious;
        sample.freeDisk = 5 * GiB;
        sample.totalDisk = 500 * GiB;
    }
    StabilityLog log;
    log.restarts = {restart(3, RestartCause::heat), restart(1, RestartCause::heat)};
    QStringList ids;
    QList<double> cooldowns;
    for (const StabilityIssue &issue : analyze(history, {}, log)) {
        ids << issue.id();
        // Taken in the same loop as the ids, so the two lists line up. The restart issue is severe
        // too, yet its wait is the longest, so the kind matters and not just the severity.
        cooldowns << IssueNotices::cooldown(issue);
    }
    EXPECT_EQ(ids, QStringList({"heat", "cpuSaturated", "lowDisk", "repeatedRestarts"}));
    // Hot but not critical, flat out, almost full, restarts: repeated hourly,
    // hourly, every 20 minutes and daily.
    EXPECT_EQ(cooldowns, QList<double>({3600, 3600, 1200, 86400}));
}

TEST(StabilityAnalyzerTest, ThermalEmergencyLines)
{
    const QDateTime from = QDateTime::fromString("2026-12-15T08:00:00Z", Qt::ISODate);
    const QDateTime to = QDateTime::fromString("2026-12-15T08:30:00Z", Qt::ISODate);
    struct Case {
        const char *line;
        int64_t count;
    };
    // The offset has to be applied before comparing: 09:10 +0100 and 03:10 -0500 are both 08:10
    // UTC and count, while 09:41 +0100 is 08:41 and too late. Both ends of the range are
    // inclusive, to the second. The phrase counts in the category column as well as in the
    // message. A date with a T, a day 32 or an offset without a sign makes the line count as
    // nothing.
    const Case cases[] = {
        {"2026-12-15 09:41:07 +0100 Thermal Emergency  \tCPU power limited", 0},
        {"2026-12-15 09:10:00 +0100 Notification    \tThermal Emergency detected", 1},
        {"2026-12-15 08:10:00 +0000 Thermal Emergency", 1},
        {"2026-12-15 03:10:00 -0500 Thermal Emergency", 1},
        {"2026-12-15 07:59:59 +0000 Thermal Emergency", 0},
        {"2026-12-15 08:00:00 +0000 Thermal Emergency", 1},
        {"2026-12-15 08:30:00 +0000 Thermal Emergency", 1},
        {"2026-12-15 08:30:01 +0000 Thermal Emergency", 0},
        {"2026-12-15 08:10:00 +0000 Thermal warning level changed", 0},
        {"2026-12-15T08:10:00 +0000 Thermal Emergency", 0},
        {"2026-12-32 08:10:00 +0000 Thermal Emergency", 0},
        {"2026-12-15 08:10:00 0000 Thermal Emergency", 0},
        {"Thermal Emergency without any date at the front", 0},
        {"2026-12-15 08:10:00 +0000", 0},
    };
    // The lines are joined with blank lines between them and counted again. The total must still
    // be 5, so a line that can't be read must not end the search or hide the ones after it.
    QString all;
    int64_t total = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(StabilityAnalyzer::thermalEmergencies(QString::fromUtf8(c.line), from, to), c.count) << c.line;
        all += QString::fromUtf8(c.line) + "\n\n";
        total += c.count;
    }
    EXPECT_EQ(StabilityAnalyzer::thermalEmergencies(all, from, to), total);
}

ProcessRecord busy(int32_t pid, const QString &name, const QString &path, std::optional<double> cpu)
{
    return ProcessRecord{.pid = pid, .name = name, .path = path, .cpu = cpu};
}

TEST(RecoveryBusiestTest, NamesTheAppsUsingTheMostProcessor)
{
    // The helper app sits inside Browser.app, so its processor use has to be added to the outer
    // app.
    const QString browser = "/Applications/Browser.app/Contents/Frameworks/Browser Helper.app/Contents/MacOS/Helper";
    // The five Browser processes add up to 50 percent, although each one alone, at 10, would rank
    // below node. Then come kernel_task with 30 and node with 15, which pushes out lonely and
    // chrome at 14. If the process at 1 percent were added, chrome would reach 15 and tie with
    // node.
    const QList<ProcessRecord> processes = {
        busy(10, "Browser Helper", browser, 10),
        busy(11, "Browser Helper", browser, 10),
        busy(12, "Browser Helper", browser, 10),
        busy(13, "Browser Helper", browser, 10),
        busy(14, "Browser", "/Applications/Browser.app/Contents/MacOS/Browser", 10),
        busy(20, "lonely", "/usr/bin/lonely", 14),
        // A process at exactly 1 percent adds nothing, so this app stays at 14.
        busy(21, "chrome", "/opt/google/chrome/chrome", 14),
        busy(22, "chrome", "/opt/google/chrome/chrome", 1),
        busy(0, "kernel_task", "", 30),
        busy(30, "node", "/usr/bin/node", 15),
        busy(31, "idle", "/usr/bin/idle", std::nullopt),
    };
    const QList<RunningApp> apps = {RunningApp{"com.example.browser", "Browser", "/Applications/Browser.app", 14}};
    const QStringList expected = {"Browser", "kernel_task", "node"};
    EXPECT_EQ(Recovery::busiest(processes, apps, &test::fixtureNamingContext()), expected);
    // Without the list of running apps the bundle path alone leads to the same names.
    EXPECT_EQ(Recovery::busiest(processes, {}, &test::fixtureNamingContext()), expected);

    // Only three names, busiest first.
    const QList<ProcessRecord> more = {busy(40, "make", "", 20), busy(41, "rustc", "", 60), busy(42, "ld", "", 35),
                                       busy(43, "git", "", 16)};
    EXPECT_EQ(Recovery::busiest(more, {}, &test::fixtureNamingContext()), QStringList({"rustc", "ld", "make"}));
}

} // namespace
} // namespace korvane
