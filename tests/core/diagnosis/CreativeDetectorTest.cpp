/*
 * Exercises the detector that looks for Adobe background processes still holding memory while no
 * regular Adobe app is open. Small builders make process records, and quietSidecars() and
 * snapshot() wrap them into the input that detect() reads; each test changes a piece of that input
 * and checks the findings that come back. The tests pin down the memory limit, the choice and
 * order of processes to stop, and the conditions that decide whether the user is asked first.
 * Nothing here reads the live system: processes, running apps and clock are all fixed values.
 */
#include "core/diagnosis/CreativeDetector.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The user ID that snapshot() hands to the detector as the current user. A record with another
// uid, such as me + 1, belongs to someone else.
constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
// A fixed clock keeps the one-second edges exact: sidecar times are written as offsets from it, so
// the results don't depend on when the tests run.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

const QString ccPath = QStringLiteral("/Applications/Utilities/Adobe Creative Cloud/ACC/Creative Cloud.app/Contents/"
                                      "MacOS/Creative Cloud");
const QString support = QStringLiteral("/Library/Application Support/Adobe/");

ProcessRecord proc(int32_t pid, int32_t ppid, const QString &name, const QString &path, uint64_t footprint = 50 * MiB)
{
    // The shared builder fills in the rest of the record. The readings set below lie under both
    // activity limits, so a process counts as quiet until a test raises or clears one of them.
    ProcessRecord r = test::process(pid, ppid, path);
    r.name = name;
    r.footprint = footprint;
    r.cpu = 0.5;
    r.writeRate = 0;
    return r;
}

ProcessRecord helper(int32_t pid, const QString &name, uint64_t footprint = 50 * MiB, int32_t ppid = 1)
{
    // The name serves as both folder and executable, so CCXProcess gets /Library/Application
    // Support/Adobe/CCXProcess/CCXProcess. With the default parent 1 a helper sits outside the
    // Creative Cloud app's tree.
    return proc(pid, ppid, name, support + name + QStringLiteral("/") + name, footprint);
}

ProcessRecord ccApp(int32_t pid = 400, uint64_t footprint = 100 * MiB)
{
    return proc(pid, 1, QStringLiteral("Creative Cloud"), ccPath, footprint);
}

// Observed for 10 minutes, nothing active in that time: quiet by default.
Sidecars quietSidecars()
{
    Sidecars s;
    // Exactly 600 seconds is the shortest observation that still counts as quiet; the case with
    // 599 seconds below makes the detector ask. Shortening this offset would turn every default
    // snapshot into one that needs confirmation.
    s.observingSince = now.addSecs(-600);
    return s;
}

// The default argument is built anew for each call, so a test that edits its own sidecars can't
// affect another one.
Snapshot snapshot(QList<ProcessRecord> processes, Sidecars sidecars = quietSidecars())
{
    Sample sample = test::plainSample(now);
    return Snapshot{std::move(processes), sample, {}, now, 999, me, std::move(sidecars)};
}

using test::pids;

const CreativeDetector detector;

// The caution expected when helpers alone need confirmation. With the Creative Cloud app among the
// targets a longer text is expected instead, spelled out in that test.
const QString askCaution = QStringLiteral("If Creative Cloud is installing or updating an app, let it finish first.");

} // namespace

TEST(CreativeDetector, AnOpenAdobeAppOrTooLittleMemoryMakesNoFinding)
{
    // Together these hold 200 MiB, well above the limit, so in the cases that use them only the
    // list of running apps can decide the result.
    const QList<ProcessRecord> helpers{helper(300, QStringLiteral("CCXProcess"), 100 * MiB),
                                       helper(301, QStringLiteral("AdobeIPCBroker"), 100 * MiB)};
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QList<RunningApp> apps;
        bool finding;
    };
    // Differs from photoshopAgent only in the last flag, which marks a regular app. Photoshop with
    // the flag set suppresses the finding; without it the helpers are still reported.
    const RunningApp photoshop{QStringLiteral("com.adobe.Photoshop"), QStringLiteral("Photoshop"),
                               QStringLiteral("/Applications/Photoshop.app"), 500, false, true};
    const RunningApp photoshopAgent{QStringLiteral("com.adobe.Photoshop"), QStringLiteral("Photoshop"),
                                    QStringLiteral("/Applications/Photoshop.app"), 500, false, false};
    const RunningApp ccRegular{QStringLiteral("com.adobe.acc.AdobeCreativeCloud"), QStringLiteral("Creative Cloud"),
                               QStringLiteral("/Applications/Creative Cloud.app"), 400, false, true};
    // Has a different bundle ID from the main Creative Cloud app, yet must be ignored in the same
    // way: both are regular apps from Adobe, and neither counts as an Adobe app being open.
    const RunningApp ccOther{QStringLiteral("com.adobe.CreativeCloudInstaller"), QStringLiteral("Installer"),
                             QStringLiteral("/Applications/CC.app"), 401, false, true};
    // The limit is exclusive: 100 + 50 MiB is exactly 150 MiB and gives nothing, one more byte
    // gives a finding. In the last case CoreSync and AdobeGCClient hold 1 GiB each but are left
    // out of the sum, so the remaining 100 MiB stays below the limit.
    const Case cases[] = {
        {"helpers alone", helpers, {}, true},
        {"a regular Adobe app open", helpers, {photoshop}, false},
        {"an Adobe app that is not regular", helpers, {photoshopAgent}, true},
        {"only Creative Cloud's own apps", helpers, {ccRegular, ccOther}, true},
        {"150 MiB exactly",
         {helper(300, QStringLiteral("CCXProcess"), 100 * MiB), helper(301, QStringLiteral("CCLibrary"), 50 * MiB)},
         {},
         false},
        {"one byte above 150 MiB",
         {helper(300, QStringLiteral("CCXProcess"), 100 * MiB), helper(301, QStringLiteral("CCLibrary"), 50 * MiB + 1)},
         {},
         true},
        {"kept processes count for nothing",
         {helper(300, QStringLiteral("CoreSync"), GiB), helper(301, QStringLiteral("AdobeGCClient"), GiB),
          helper(302, QStringLiteral("CCLibrary"), 100 * MiB)},
         {},
         false},
    };
    for (const Case &c : cases) {
        Sidecars sidecars = quietSidecars();
        sidecars.runningApps = c.apps;
        // Comparing the count also catches a second, unwanted finding. EXPECT lets the remaining
        // cases run after a mismatch, and the case text says which one failed.
        EXPECT_EQ(detector.detect(snapshot(c.processes, sidecars)).size(), c.finding ? 1 : 0) << c.what;
    }
}

TEST(CreativeDetector, WithTheCreativeCloudAppItsTreeIsQuitWithTheHelpers)
{
    // Process 400 is the parent of 401 and 402, and 401 is the parent of 403. The node process has
    // no helper name and can be found only through its parent, while CCXProcess qualifies both by
    // name and by parent. Process 300 comes first in the list, so input order can't explain the
    // expected target order.
    const QList<ProcessRecord> processes{
        helper(300, QStringLiteral("AdobeIPCBroker"), 60 * MiB),
        ccApp(400, 100 * MiB),
        proc(401, 400, QStringLiteral("CCXProcess"), QStringLiteral("/x/CCXProcess.app/Contents/MacOS/CCXProcess"),
             40 * MiB),
        proc(402, 400, QStringLiteral("CoreSync"), QStringLiteral("/x/CoreSync.app/Contents/MacOS/CoreSync"), GiB),
        proc(403, 401, QStringLiteral("node"), QStringLiteral("/x/CCXProcess.app/Contents/MacOS/node"), 30 * MiB),
        helper(404, QStringLiteral("Adobe Desktop Service"), 70 * MiB),
    };
    Sidecars sidecars = quietSidecars();
    sidecars.runningApps = {{QStringLiteral("com.adobe.acc.AdobeCreativeCloud"), QStringLiteral("Creative Cloud"),
                             QStringLiteral("/x/Creative Cloud.app"), 400, false, true}};
    const QList<Finding> found = detector.detect(snapshot(processes, sidecars));
    ASSERT_EQ(found.size(), 1);
    const Finding &f = found.first();

    // Tree first (the app, its helper and that helper's child), then the
    // other helpers; the helper inside the tree once, CoreSync never.
    EXPECT_EQ(pids(f.targets), (QList<int32_t>{400, 401, 403, 300, 404}));
    EXPECT_EQ(f.id, QStringLiteral("creative.adobe"));
    EXPECT_EQ(f.detectorID, QStringLiteral("creative.adobe"));
    EXPECT_EQ(f.pack, Pack::creative);
    EXPECT_EQ(f.title, QStringLiteral("Creative Cloud and its helpers are holding 300 MiB"));
    // The 4 helpers are the five targets less the app itself: 401, 403, 300 and 404.
    EXPECT_EQ(f.explanation,
              QStringLiteral("No Adobe app is open, but Creative Cloud is running in the background with 4 helpers. "
                             "Stopping only the helpers frees nothing for long: Creative Cloud starts them again within "
                             "seconds, so it is quit with them. It starts again when you open an Adobe app or log in."));
    EXPECT_EQ(f.appName, QStringLiteral("Adobe Creative Cloud"));
    // The sum over the targets: 100 + 40 + 30 + 60 + 70 = 300 MiB. Counting CoreSync would add
    // another 1024 MiB.
    EXPECT_EQ(f.estimate, (Estimate{300 * MiB, Confidence::measured}));
    EXPECT_EQ(f.severity, Severity::suggest);
    // Quiet as it is, the app's presence alone asks first.
    EXPECT_TRUE(f.needsConfirmation);
    ASSERT_TRUE(f.fix);
    // Comparing the whole Fix means a change to any text, to the action or to the scope shows up
    // here. The scope lists nine names: the eight used for helpers alone, plus Creative Cloud,
    // because the app is quit too.
    EXPECT_EQ(*f.fix,
              (Fix{QStringLiteral("Quit Creative Cloud and its helpers"),
                   QStringLiteral("File sync and installers are left alone."),
                   QStringLiteral("Creative Cloud's tray app closes. Adobe Fonts and update checks pause until it "
                                  "runs again. If it is installing or updating an app, let it finish first."),
                   FixAction::Terminate{f.targets},
                   MeasureScope::Names{{QStringLiteral("CCXProcess"), QStringLiteral("CCLibrary"),
                                        QStringLiteral("AdobeIPCBroker"), QStringLiteral("Creative Cloud UI Helper"),
                                        QStringLiteral("Adobe Desktop Service"), QStringLiteral("Adobe CEF Helper"),
                                        QStringLiteral("AdobeCRDaemon"), QStringLiteral("Adobe Crash Handler"),
                                        QStringLiteral("Creative Cloud")}},
                   false}));
    EXPECT_TRUE(f.steps.isEmpty());
}

TEST(CreativeDetector, HelpersAloneRunWithoutAskingOnlyWhenQuiet)
{
    // Title and explanation are the same for all cases, since the changes affect only whether to
    // ask. The two helpers of 100 MiB each give the 200 MiB.
    const QString title = QStringLiteral("Adobe background helpers are holding 200 MiB");
    const QString explanation = QStringLiteral("No Adobe app is open, but 2 Adobe helpers are still running. They start "
                                               "again when you open an Adobe app.");
    struct Case {
        const char *what;
        // Edits a fresh quiet setup in place, so each case states just its difference from quiet.
        std::function<void(QList<ProcessRecord> &, Sidecars &)> change;
        bool asks;
    };
    // Each limit is tested from both sides. Exactly 1.0 % CPU is still quiet, but 262,144 bytes/s
    // of writing is already too much. A missing CPU or write reading counts as not quiet, and so
    // does an observation start in the distant future, as no time has been observed yet.
    const Case cases[] = {
        {"quiet", [](auto &, auto &) {}, false},
        {"observed 599 seconds", [](auto &, Sidecars &s) { s.observingSince = now.addSecs(-599); }, true},
        {"never observed", [](auto &, Sidecars &s) { s.observingSince = Sidecars::distantFuture(); }, true},
        {"active 600 seconds ago",
         [](QList<ProcessRecord> &p, Sidecars &s) { s.lastActive.insert(p[1].id(), now.addSecs(-600)); }, false},
        {"active 599 seconds ago",
         [](QList<ProcessRecord> &p, Sidecars &s) {
             // The other helper was last active an hour ago, so one recently active helper is
             // enough to make the detector ask for the whole group.
             s.lastActive.insert(p[0].id(), now.addSecs(-3600));
             s.lastActive.insert(p[1].id(), now.addSecs(-599));
         },
         true},
        {"1.0 % CPU", [](QList<ProcessRecord> &p, auto &) { p[0].cpu = 1.0; }, false},
        {"1.1 % CPU", [](QList<ProcessRecord> &p, auto &) { p[0].cpu = 1.1; }, true},
        {"no CPU reading", [](QList<ProcessRecord> &p, auto &) { p[0].cpu.reset(); }, true},
        {"writing 262,143 bytes/s", [](QList<ProcessRecord> &p, auto &) { p[1].writeRate = 262'143; }, false},
        {"writing 262,144 bytes/s", [](QList<ProcessRecord> &p, auto &) { p[1].writeRate = 262'144; }, true},
        {"no write reading", [](QList<ProcessRecord> &p, auto &) { p[1].writeRate.reset(); }, true},
        {"an Adobe setup running, any user",
         [](QList<ProcessRecord> &p, auto &) {
             // Owned by uid 0 rather than the current user, and still enough to ask. The next case
             // has the same process name without Adobe in its path, so the path is what tells the
             // two apart.
             ProcessRecord setup = proc(900, 1, QStringLiteral("Setup"), QStringLiteral("/tmp/x/Adobe Setup/Setup"), 0);
             setup.uid = 0;
             p.append(setup);
         },
         true},
        {"a setup that is not Adobe's",
         [](QList<ProcessRecord> &p, auto &) { p.append(proc(900, 1, QStringLiteral("Setup"), QStringLiteral("/tmp/Setup"), 0)); },
         false},
        {"Creative Cloud in front",
         [](auto &, Sidecars &s) {
             // The first flag, true here, puts the app in front. No process 400 is in the list, so
             // the finding still covers helpers alone and only the confirmation changes.
             s.runningApps = {{QStringLiteral("com.adobe.acc.AdobeCreativeCloud"), QStringLiteral("Creative Cloud"),
                               QStringLiteral("/x/Creative Cloud.app"), 400, true, true}};
         },
         true},
    };
    for (const Case &c : cases) {
        QList<ProcessRecord> processes{helper(300, QStringLiteral("CCLibrary"), 100 * MiB),
                                       helper(301, QStringLiteral("AdobeCRDaemon"), 100 * MiB)};
        Sidecars sidecars = quietSidecars();
        c.change(processes, sidecars);
        const QList<Finding> found = detector.detect(snapshot(processes, sidecars));
        // Must stop the test on a mismatch, because first() below needs a non-empty list.
        ASSERT_EQ(found.size(), 1) << c.what;
        const Finding &f = found.first();
        EXPECT_EQ(f.needsConfirmation, c.asks) << c.what;
        ASSERT_TRUE(f.fix) << c.what;
        // The caution goes hand in hand with the confirmation: present when the detector asks,
        // absent when it doesn't. Wrapping the text in std::optional gives both branches a common
        // type.
        EXPECT_EQ(f.fix->caution, c.asks ? std::optional(askCaution) : std::nullopt) << c.what;
        EXPECT_EQ(f.fix->label, QStringLiteral("Stop Adobe helpers")) << c.what;
        EXPECT_EQ(f.fix->scope.as<MeasureScope::Names>()->fragments.size(), 8) << c.what;
        EXPECT_EQ(f.title, title) << c.what;
        EXPECT_EQ(f.explanation, explanation) << c.what;
        EXPECT_EQ(f.severity, Severity::suggest) << c.what;
        // The setup process 900 influences the confirmation but must not become a target.
        EXPECT_EQ(pids(f.targets), (QList<int32_t>{300, 301})) << c.what;
    }
}

TEST(CreativeDetector, HeldOrUnreachableHelpersAreNeitherCountedNorStopped)
{
    // The two excluded helpers hold 1 GiB each, so counting either by mistake would lift the
    // estimate from 200 MiB to at least 1224 MiB.
    ProcessRecord othersHelper = helper(302, QStringLiteral("CCLibrary"), GiB);
    othersHelper.uid = me + 1;
    const ProcessRecord held = helper(303, QStringLiteral("CCXProcess"), GiB);
    const QList<ProcessRecord> processes{helper(300, QStringLiteral("Adobe CEF Helper"), 100 * MiB),
                                         helper(301, QStringLiteral("Adobe Crash Handler"), 100 * MiB), othersHelper,
                                         held};
    Sidecars sidecars = quietSidecars();
    // Holding works on a process ID taken from the record, not on the name.
    sidecars.heldProcessIDs = {held.id()};
    const QList<Finding> found = detector.detect(snapshot(processes, sidecars));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(pids(found.first().targets), (QList<int32_t>{300, 301}));
    EXPECT_EQ(found.first().estimate.bytes, 200 * MiB);
}
