/*
 * Reads a listing of power assertions to find which processes keep the computer awake, and decides
 * from recent readings whether heavy work is running with the lid closed. The blockers found by
 * the first step are an input to the second, which names them in its text when no busy apps are
 * given. Readings are placed in seconds before one fixed time, so the edges of the time window can
 * be hit exactly.
 */
#include "core/stability/SleepBlockers.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Counts back from now, so a negative secondsAgo gives a reading dated after now. An empty cpu
// stands for a reading taken without a processor figure.
Sample reading(double secondsAgo, std::optional<double> cpu, const QString &thermal = Sample::thermalNormal)
{
    return Sample(now.addMSecs(qint64(-secondsAgo * 1000)), cpu, std::nullopt, Pressure::normal, 16ULL << 30, {}, {},
                  {}, {}, {}, {}, {}, {}, {}, {}, thermal, 400, 0, 4.0, {}, {});
}

TEST(SleepGuardTest, BlockersFromAnAssertionList)
{
    // The summary at the top uses the same kind names but has no pid, so it must give nothing.
    // Player holds only a display assertion, which does not keep the system awake, and pid 77 has
    // no name in brackets. The kernel section at the end must be passed over as well.
    const QString output = QStringLiteral(
        "Assertion status system-wide:\n"
        "   BackgroundTask                 0\n"
        "   PreventUserIdleDisplaySleep    1\n"
        "   PreventSystemSleep             1\n"
        "   PreventUserIdleSystemSleep     1\n"
        "Listed by owning process:\n"
        "   pid 123(gnome-session-b): [0x0000a1b200019b3c] 00:12:45 PreventUserIdleSystemSleep named: "
        "\"Playing audio\"\n"
        "   pid 98(gsd-power): [0x0000a1b20009a2c4] 00:00:00 PreventSystemSleep named: "
        "\"External monitor attached or configuration changed recently\"\n"
        "   pid 6001(Player): [0x0000a1b20009a2c5] 00:03:10 PreventUserIdleDisplaySleep named: \"Video playback\"\n"
        "   pid 5121(caffeinate): [0x0000a1b20009a2c6] 00:03:10 PreventUserIdleSystemSleep named: "
        "\"caffeinate command-line tool\"\n"
        "   pid 7002(backupd): [0x0000a1b20009a2c7] 00:01:00 PreventSystemSleep named: \"Backup in progress\n"
        "   pid 7003(sharingd): [0x0000a1b20009a2c8] 00:01:00 NoIdleSleepAssertion\n"
        "   pid 77 holds nothing\n"
        "\n"
        "Kernel Assertions: 0x4=USB\n"
        "   id=503  level=255 0x4=USB mod=12/15/26, 9:41 AM description=com.apple.usb.externaldevice.14500000\n");
    // Results keep the order of the listing. A blocker without a readable reason is still
    // reported, with an empty one.
    const QList<SleepBlocker> expected = {
        {"gnome-session-b", "PreventUserIdleSystemSleep", "Playing audio"},
        {"caffeinate", "PreventUserIdleSystemSleep", "caffeinate command-line tool"},
        // No closing quote: no reason.
        {"backupd", "PreventSystemSleep", ""},
        {"sharingd", "NoIdleSleepAssertion", ""},
    };
    EXPECT_EQ(SleepGuard::blockers(output), expected);
}

TEST(SleepGuardTest, SingleLines)
{
    struct Case {
        const char *line;
        std::optional<SleepBlocker> blocker;
    };
    // A line gives at most one blocker: the Builder line with two kinds is reported once, as
    // PreventSystemSleep. The line for pid 57 never closes its bracket, so it has no name and is
    // dropped although a kind and a reason follow.
    const Case cases[] = {
        // The desktops' power managers act on the lid and keys by the user's
        // settings, whatever they give as the reason; a similar name is someone else.
        {"pid 412(gsd-power): PreventSystemSleep named: \"External monitor attached\"", std::nullopt},
        {"pid 413(org_kde_powerde): PreventSystemSleep named: \"KDE handles power events\"", std::nullopt},
        {"pid 414(xfce4-power-man): PreventSystemSleep named: \"xfce4-power-manager handles these events\"",
         std::nullopt},
        {"pid 415(gsd-power-helper): PreventSystemSleep named: \"Screen sharing\"",
         SleepBlocker{"gsd-power-helper", "PreventSystemSleep", "Screen sharing"}},
        {"pid 55(Builder): [0x1] 00:00:10 PreventSystemSleep PreventUserIdleSystemSleep named: \"two\"",
         SleepBlocker{"Builder", "PreventSystemSleep", "two"}},
        // Kinds are looked for after the name only.
        {"pid 56(PreventSystemSleep): [0x1] 00:00:10 UserIsActive named: \"x\"", std::nullopt},
        {"pid 57(Builder: PreventSystemSleep named: \"x\"", std::nullopt},
        {"Listed by owning process: PreventSystemSleep", std::nullopt},
    };
    for (const Case &c : cases) {
        const QList<SleepBlocker> found = SleepGuard::blockers(QString::fromUtf8(c.line));
        // Putting the optional into a list lets one comparison cover both outcomes, and a second,
        // unwanted blocker would fail it too.
        EXPECT_EQ(found, c.blocker ? QList<SleepBlocker>{*c.blocker} : QList<SleepBlocker>{}) << c.line;
    }
}

TEST(SleepGuardTest, LidClosedHeavyWork)
{
    // Three readings over 120 seconds, all busy enough. The cases below take away one condition at
    // a time from this set.
    const QList<Sample> busy = {reading(120, 55), reading(60, 70), reading(0, 60)};
    // Mail is the fourth name and must not show up, since the text lists three at most.
    const QStringList names = {"Builder", "node", "Chrome", "Mail"};
    const QList<SleepBlocker> none;

    const auto issue = SleepGuard::lidClosedHeavyWork(busy, true, names, none, now);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(*issue, StabilityIssue(StabilityKind::lidClosedWork, false, "Heavy work is running with the lid closed",
                                     "The computer is closed but working hard: Builder, node, Chrome. Closed, it cools "
                                     "poorly; this is how it overheated before.",
                                     "Open the lid, or pause this work before closing the computer."));
    EXPECT_EQ(issue->id(), "lidClosedWork");

    struct Case {
        const char *name;
        QList<Sample> history;
        // An unknown lid state is treated like an open one: no issue.
        std::optional<bool> lidClosed;
        bool found;
        bool severe;
    };
    // Comparisons with NaN are false, so a check that only looks for figures below the limit would
    // let it through as busy.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only the newest reading makes the issue severe; an earlier Serious one does not. The window
    // reaches back at least 150 seconds but not 200: in the old idle case the reading at 150 is
    // needed to make three, while the 5 percent at 200 must not count. A reading without a figure
    // is skipped rather than taken as idle, but three figures have to remain. The reading dated
    // after now is needed in the same way, as only two would be left without it.
    const Case cases[] = {
        {"newest reading serious", {reading(120, 55), reading(60, 70), reading(0, 60, "Serious")}, true, true, true},
        {"newest reading critical", {reading(120, 55), reading(60, 70), reading(0, 60, "Critical")}, true, true, true},
        {"an earlier reading serious", {reading(120, 55, "Serious"), reading(60, 70), reading(0, 60)}, true, true,
         false},
        {"one reading at 45 percent", {reading(120, 55), reading(60, 45), reading(0, 60)}, true, false, false},
        {"lid open", busy, false, false, false},
        {"lid unknown", busy, std::nullopt, false, false},
        {"window spans under 110 seconds", {reading(100, 55), reading(50, 70), reading(0, 60)}, true, false, false},
        {"two readings", {reading(120, 55), reading(0, 60)}, true, false, false},
        {"an old idle reading is outside the window",
         {reading(200, 5), reading(150, 55), reading(60, 70), reading(0, 60)}, true, true, false},
        {"a reading without a figure among four",
         {reading(140, 55), reading(120, std::nullopt), reading(60, 70), reading(0, 60)}, true, true, false},
        {"only two figures", {reading(120, 55), reading(60, std::nullopt), reading(0, 60)}, true, false, false},
        {"a figure that is not a number", {reading(120, 55), reading(60, nan), reading(0, 60)}, true, false, false},
        {"a reading dated after now counts", {reading(130, 55), reading(60, 70), reading(-5, 60)}, true, true, false},
    };
    for (const Case &c : cases) {
        const auto found = SleepGuard::lidClosedHeavyWork(c.history, c.lidClosed, names, none, now);
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        // Severity has no meaning when nothing was found, so those rows just carry false.
        if (found) {
            EXPECT_EQ(found->severe, c.severe) << c.name;
        }
    }
}

TEST(SleepGuardTest, LidClosedNamesFallBackToBlockers)
{
    const QList<Sample> busy = {reading(120, 55), reading(60, 70), reading(0, 60)};
    // The repeated caffeinate is last, so the first case can cut it off with mid and the second
    // can keep it.
    const QList<SleepBlocker> blockers = {{"caffeinate", "PreventUserIdleSystemSleep", "caffeinate command-line tool"},
                                          {"backupd", "PreventSystemSleep", "Backup"},
                                          {"caffeinate", "PreventSystemSleep", "again"}};
    struct Case {
        QStringList busiest;
        QList<SleepBlocker> blockers;
        const char *detail;
    };
    // Blockers are used only when the list of busy apps is empty; with Builder given, none of them
    // is added. With neither, the sentence ends without a colon and names.
    const Case cases[] = {
        {{}, blockers.mid(0, 2),
         "The computer is closed but working hard: caffeinate, backupd. Closed, it cools poorly; this is how it "
         "overheated before."},
        // A process holding two assertions is named twice.
        {{}, blockers,
         "The computer is closed but working hard: caffeinate, backupd, caffeinate. Closed, it cools poorly; this "
         "is how it overheated before."},
        {{"Builder"}, blockers,
         "The computer is closed but working hard: Builder. Closed, it cools poorly; this is how it overheated "
         "before."},
        {{}, {}, "The computer is closed but working hard. Closed, it cools poorly; this is how it overheated before."},
    };
    for (const Case &c : cases) {
        const auto issue = SleepGuard::lidClosedHeavyWork(busy, true, c.busiest, c.blockers, now);
        ASSERT_TRUE(issue.has_value()) << c.detail;
        EXPECT_EQ(issue->detail, c.detail);
    }
}

} // namespace
} // namespace korvane
