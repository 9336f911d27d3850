/*
 * Checks the app's decisions about its watch helper. WatchSupervisor is the only part with state:
 * hung() is called repeatedly and remembers in staleSince when the present run of stale checks
 * began, so the order and spacing of the calls matter. WarningRoute works out from the permissions
 * of the helper and the app who can show a warning and what to ask the user for next. WakeExit
 * decides whether a launch made for a wake may end the program again.
 */
#include "core/alerts/WatcherSupervision.h"

#include <gtest/gtest.h>

using namespace korvane;
using WatchContract::NoticePermission;
using WarningRoute::AppPermission;
using WarningRoute::Step;

namespace {

const QDateTime base = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The offsets (seconds after base) at which hung() reported true.
std::vector<int> reports(const std::vector<int> &checks)
{
    WatchSupervisor supervisor;
    std::vector<int> hits;
    for (int at : checks) {
        if (supervisor.hung(true, std::nullopt, base.addSecs(at)))
            hits.push_back(at);
    }
    return hits;
}

TEST(WatchSupervisor, ReportsAHungWatcherAfterTheWholePatience)
{
    std::vector<int> everyTen;
    for (int at = 0; at <= 640; at += 10)
        everyTen.push_back(at);
    // The first report comes at 300 and ends that count. The next check, at 310, starts a new one,
    // which is full at 610.
    EXPECT_EQ(reports(everyTen), (std::vector<int>{300, 610}));

    // One gap of 61 s between 100 and 161 restarts the count at 161.
    std::vector<int> withGap;
    for (int at = 0; at <= 100; at += 10)
        withGap.push_back(at);
    for (int at = 161; at <= 471; at += 10)
        withGap.push_back(at);
    // The count from 161 is full at 461. Had the gap been ignored, the check at 301 would have
    // reported already.
    EXPECT_EQ(reports(withGap), (std::vector<int>{461}));

    // A gap of exactly 60 s does not.
    EXPECT_EQ(reports({0, 60, 120, 180, 240, 300}), (std::vector<int>{300}));
}

TEST(WatchSupervisor, HealthyWatchersAreNeverHung)
{
    struct Case {
        const char *what;
        bool running;
        // Age at the moment of each check, so the heartbeat moves along with the time instead of
        // growing older.
        std::optional<int> heartbeatAge;
        bool healthy;
    };
    const Case cases[] = {
        {"179 s old", true, 179, true},
        {"180 s old", true, 180, false},
        {"from the future", true, -600, true},
        {"not running, no heartbeat", false, std::nullopt, true},
        {"not running, stale heartbeat", false, 10000, true},
    };
    for (const Case &c : cases) {
        WatchSupervisor supervisor;
        bool anyHung = false;
        // Runs for twice the patience of 300 s, long enough for a stale watcher to be reported.
        for (int at = 0; at <= 600; at += 10) {
            const QDateTime now = base.addSecs(at);
            std::optional<QDateTime> heartbeat;
            if (c.heartbeatAge)
                heartbeat = now.addSecs(-*c.heartbeatAge);
            // hung() stands on the left so that it runs on every pass. With anyHung first, the ||
            // would skip the call after the first report and the supervisor would miss checks.
            anyHung = supervisor.hung(c.running, heartbeat, now) || anyHung;
        }
        EXPECT_EQ(!anyHung, c.healthy) << c.what;
        // A healthy watcher must leave no count behind. For the other row staleSince is not
        // checked, since a new count has begun by the end.
        if (c.healthy) {
            EXPECT_FALSE(supervisor.staleSince) << c.what;
        }
    }

    // A healthy check in between starts the count again.
    WatchSupervisor supervisor;
    EXPECT_FALSE(supervisor.hung(true, std::nullopt, base));
    EXPECT_FALSE(supervisor.hung(true, base.addSecs(250), base.addSecs(250)));
    EXPECT_FALSE(supervisor.hung(true, std::nullopt, base.addSecs(300)));
    // The run that began at base is forgotten. The new one starts at 300, so the earliest report
    // would now come at 600.
    EXPECT_EQ(supervisor.staleSince, base.addSecs(300));
}

// Warnings can reach the user when the helper is both enabled and allowed, or when the app is
// allowed. A helper that is allowed but switched off does not count, as the first two rows show.
TEST(WarningRoute, EnableStepAndReachability)
{
    struct Case {
        bool watchEnabled;
        NoticePermission watch;
        AppPermission app;
        // With the helper enabled, its own permission is settled first. If that was denied, the
        // app is asked when it has not been asked yet; otherwise the helper's settings are opened,
        // even in the last row, where the app can already warn.
        Step step;
        bool reachable;
    };
    const Case cases[] = {
        {false, NoticePermission::allowed, AppPermission::notAsked, Step::askApp, false},
        {false, NoticePermission::allowed, AppPermission::denied, Step::openAppSettings, false},
        {false, NoticePermission::notAsked, AppPermission::allowed, Step::nothing, true},
        {true, NoticePermission::notAsked, AppPermission::denied, Step::askWatch, false},
        {true, NoticePermission::allowed, AppPermission::denied, Step::nothing, true},
        {true, NoticePermission::denied, AppPermission::notAsked, Step::askApp, false},
        {true, NoticePermission::denied, AppPermission::denied, Step::openWatchSettings, false},
        {true, NoticePermission::denied, AppPermission::allowed, Step::openWatchSettings, true},
    };
    for (const Case &c : cases) {
        // The values are cast to int so that a failure message shows which row it belongs to.
        const auto label = ::testing::Message() << c.watchEnabled << '/' << int(c.watch) << '/'
                                                << int(c.app);
        EXPECT_EQ(WarningRoute::enableStep(c.watchEnabled, c.watch, c.app), c.step) << label;
        EXPECT_EQ(WarningRoute::reachable(c.watchEnabled, c.watch, c.app), c.reachable) << label;
    }
}

TEST(WarningRoute, QuitOnCloseAndTheWatchOffSentence)
{
    // The first argument must be true. After that a true second argument is enough, and with a
    // false one the third has to be false as well.
    EXPECT_TRUE(WarningRoute::mayQuitOnClose(true, true, true));
    EXPECT_TRUE(WarningRoute::mayQuitOnClose(true, false, false));
    EXPECT_FALSE(WarningRoute::mayQuitOnClose(true, false, true));
    EXPECT_FALSE(WarningRoute::mayQuitOnClose(false, false, false));

    // The full sentences are compared, so a change of wording has to be made here too. Each
    // permission state has its own text, because the user can do something different in each.
    EXPECT_EQ(WarningRoute::watchOffMessage(AppPermission::notAsked),
              "Korvane Watch is off, and no notification service is running on this desktop, so "
              "Korvane can warn you only in its own window while it is open.");
    EXPECT_EQ(WarningRoute::watchOffMessage(AppPermission::denied),
              "Korvane Watch is off, and the desktop is not showing notifications from Korvane, so "
              "nothing can warn you. Allow them in your desktop's notification settings.");
    EXPECT_EQ(WarningRoute::watchOffMessage(AppPermission::allowed),
              "Korvane Watch is off. Korvane warns you itself while it is open.");
}

TEST(WakeExit, QuitsOnlyAfterAnUnattendedWakeLaunch)
{
    // A launch counts as made for a wake below 45 s, with 45 itself already too late. A true
    // second argument makes the time irrelevant, as 3600 shows.
    EXPECT_TRUE(WakeExit::launchedForWake(44.9, false));
    EXPECT_FALSE(WakeExit::launchedForWake(45, false));
    EXPECT_TRUE(WakeExit::launchedForWake(3600, true));

    // The only combination here that may quit. Each line below flips one argument, so every
    // condition is shown to be able to prevent quitting by itself.
    EXPECT_TRUE(WakeExit::mayQuit(true, false, false, true));
    EXPECT_FALSE(WakeExit::mayQuit(false, false, false, true));
    EXPECT_FALSE(WakeExit::mayQuit(true, true, false, true));
    EXPECT_FALSE(WakeExit::mayQuit(true, false, true, true));
    EXPECT_FALSE(WakeExit::mayQuit(true, false, false, false));
}

} // namespace
