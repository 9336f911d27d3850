/*
 * Checks which running apps AppsDetector reports for their memory, whether it offers a restart or
 * a plain quit, and how LinuxAppIds links desktop entries to the app identifiers the detector
 * uses. A test lists apps in the sidecars and processes in the snapshot; the two meet through the
 * app's folder, since the processes below it supply the memory. The first test covers the choice
 * of apps, the next two cover texts, growth and which processes count, and another covers the
 * order. The last two hold the identifier table and the detector's lists in step with each other.
 */
#include "core/diagnosis/AppsDetector.h"

#include "core/diagnosis/LinuxAppIds.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <algorithm>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
// Goes into each snapshot as the id of this program, which is what the case "this program" has to
// match.
constexpr int32_t ownPID = 999;

ProcessRecord proc(int32_t pid, const QString &path, uint64_t footprint, std::optional<int64_t> growth = {})
{
    ProcessRecord r = test::process(pid, 1, path);
    r.footprint = footprint;
    // An empty value means there is no growth reading, which is different from a growth of zero;
    // the tests that don't care about growth leave it so.
    r.growth = growth;
    return r;
}

Snapshot snapshot(QList<ProcessRecord> processes, Sidecars sidecars)
{
    Sample sample = test::plainSample(now);
    return Snapshot{std::move(processes), sample, {}, now, ownPID, me, std::move(sidecars)};
}

RunningApp app(const QString &bundleID, const QString &name, const QString &path, int32_t pid = 500)
{
    // The last two values make the app inactive and regular, so by default nothing but its
    // identifier, size or folder can keep it from being reported. The tests flip them by name
    // where they matter.
    return RunningApp{bundleID, name, path, pid, false, true};
}

using test::pids;

// The size is a template parameter so that one helper takes each of the detector's lists, whatever
// its length. The comparison is exact, including upper and lower case.
template <std::size_t N>
bool listed(const QString &id, const std::array<const char *, N> &list)
{
    return std::any_of(list.begin(), list.end(), [&](const char *entry) { return id == QLatin1String(entry); });
}

const AppsDetector detector;
// Serves as the folder of nearly all apps in the first test, whatever their name, so a difference
// between two cases cannot come from the path.
const QString slackPath = QStringLiteral("/usr/lib/slack");
const QString notesPath = QStringLiteral("/opt/notes/Notes");

} // namespace

TEST(AppsDetector, ChoosesWhichAppsToReport)
{
    struct Case {
        const char *what;
        RunningApp app;
        uint64_t bytes;
        bool mediaInUse;
        QString detectorID; // empty: not reported
        // Compared only when a finding is expected; in the other rows the value has no effect.
        Severity severity;
    };
    const RunningApp slack = app(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), slackPath);
    const RunningApp spotify = app(QStringLiteral("com.spotify.client"), QStringLiteral("Spotify"), slackPath);
    const RunningApp notes = app(QStringLiteral("org.example.notes"), QStringLiteral("Notes"), slackPath);
    // This copy and the two after it differ from the ordinary app in one property each. They run
    // at 3 GiB, far above the 1.5 GiB limit, so only that property can explain a missing finding.
    RunningApp front = notes;
    front.isActive = true;
    RunningApp accessory = notes;
    accessory.isRegular = false;
    RunningApp self = notes;
    // The id is set on the app and not on the process, which stays 600 in the loop below. The
    // exclusion must therefore go by the running app's own id.
    self.pid = ownPID;
    const QString relaunch = QStringLiteral("apps.relaunch");
    const QString quit = QStringLiteral("apps.quit");
    // A relaunchable app is reported from 1 GiB on, an ordinary one from 1.5 GiB, which is
    // 1'610'612'736 bytes; both limits are inclusive. Severity rises only above 2 GiB, so 2 GiB
    // exactly is still a suggestion. With media in use, Slack is dropped while Spotify is still
    // reported, which shows that being relaunchable and being left alone in calls are separate
    // properties.
    const Case cases[] = {
        {"relaunchable just under 1 GiB", slack, GiB - 1, false, {}, Severity::suggest},
        {"relaunchable at 1 GiB exactly", slack, GiB, false, relaunch, Severity::suggest},
        {"ordinary at 1 GiB", notes, GiB, false, {}, Severity::suggest},
        {"ordinary just under 1.5 GiB", notes, GiB + GiB / 2 - 1, false, {}, Severity::suggest},
        {"ordinary at 1.5 GiB exactly", notes, GiB + GiB / 2, false, quit, Severity::suggest},
        {"2 GiB exactly", notes, 2 * GiB, false, quit, Severity::suggest},
        {"one byte above 2 GiB", notes, 2 * GiB + 1, false, quit, Severity::important},
        {"the front app", front, 3 * GiB, false, {}, Severity::suggest},
        {"an accessory app", accessory, 3 * GiB, false, {}, Severity::suggest},
        {"this program", self, 3 * GiB, false, {}, Severity::suggest},
        {"an Adobe app", app(QStringLiteral("com.adobe.Photoshop"), QStringLiteral("Photoshop"), slackPath), 3 * GiB,
         false, {}, Severity::suggest},
        {"a browser", app(QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome"), slackPath), 3 * GiB, false,
         {}, Severity::suggest},
        {"Chromium on Linux", app(QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium"), slackPath),
         3 * GiB, false, {}, Severity::suggest},
        {"an editor", app(QStringLiteral("com.microsoft.VSCode"), QStringLiteral("Code"), slackPath), 3 * GiB, false,
         {}, Severity::suggest},
        {"the desktop's file manager", app(QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), slackPath),
         3 * GiB, false, {}, Severity::suggest},
        {"the desktop's settings", app(QStringLiteral("systemsettings"), QStringLiteral("System Settings"), slackPath),
         3 * GiB, false, {}, Severity::suggest},
        {"a call app during a call", slack, 3 * GiB, true, {}, Severity::suggest},
        {"a relaunchable non-call app during a call", spotify, 3 * GiB, true, relaunch, Severity::important},
        {"an ordinary app during a call", notes, 3 * GiB, true, quit, Severity::important},
        {"an app without a folder", app(QStringLiteral("org.example.x"), QStringLiteral("X"), QString()), 3 * GiB,
         false, {}, Severity::suggest},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        sidecars.runningApps = {c.app};
        sidecars.mediaInUse = c.mediaInUse;
        // The process id differs from the app's 500, so the memory has to be found by the path
        // below the app's folder and not by the id.
        const QList<ProcessRecord> processes{proc(600, slackPath + QStringLiteral("/slack"), c.bytes)};
        const QList<Finding> found = detector.detect(snapshot(processes, sidecars));
        if (c.detectorID.isEmpty()) {
            EXPECT_TRUE(found.isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.what;
        EXPECT_EQ(found.first().detectorID, c.detectorID) << c.what;
        // The finding's id names the app, while detectorID names the kind of advice, so two apps
        // with the same advice still get different ids.
        EXPECT_EQ(found.first().id, QStringLiteral("apps.") + c.app.bundleID) << c.what;
        EXPECT_EQ(found.first().severity, c.severity) << c.what;
    }
}

TEST(AppsDetector, RelaunchTextsAndGrowth)
{
    struct Case {
        const char *what;
        std::optional<int64_t> firstGrowth;
        std::optional<int64_t> secondGrowth;
        bool growing;
    };
    // The readings of all processes are added up, and the sum must exceed 200 MiB. So 300 - 1 =
    // 299 MiB counts as growing although one process shrinks, and 250 - 100 = 150 MiB does not
    // although one process alone is above the limit. The casts matter: MiB is unsigned, and
    // negating it without one would give a huge positive number.
    const Case cases[] = {
        {"no growth readings", std::nullopt, std::nullopt, false},
        {"200 MiB exactly", 150 * int64_t(MiB), 50 * int64_t(MiB), false},
        {"one byte above 200 MiB", 150 * int64_t(MiB), 50 * int64_t(MiB) + 1, true},
        {"one process shrinking", 300 * int64_t(MiB), -int64_t(MiB), true},
        {"shrinking overall", 250 * int64_t(MiB), -100 * int64_t(MiB), false},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        sidecars.runningApps = {app(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), slackPath)};
        // Together 1 GiB + 0.5 GiB, which gives the "1.5 GiB" of the title. The helper with
        // another program name counts too, because it lies in the same folder.
        const QList<ProcessRecord> processes{proc(600, slackPath + QStringLiteral("/slack"), GiB, c.firstGrowth),
                                             proc(601, slackPath + QStringLiteral("/chrome_crashpad"), GiB / 2,
                                                  c.secondGrowth)};
        const QList<Finding> found = detector.detect(snapshot(processes, sidecars));
        ASSERT_EQ(found.size(), 1) << c.what;
        const Finding &f = found.first();
        EXPECT_EQ(f.title, QStringLiteral("Slack is holding 1.5 GiB")) << c.what;
        // Growth only adds a clause in the middle; the rest of the sentence and the severity limit
        // do not depend on it.
        EXPECT_EQ(f.explanation, QStringLiteral("Slack grows the longer it stays open")
                                     + (c.growing ? QStringLiteral(", and it is still growing") : QString())
                                     + QStringLiteral(". A fresh start gives the memory back and keeps your conversations."))
            << c.what;
        EXPECT_EQ(f.appName, QStringLiteral("Slack")) << c.what;
        // With two processes the sum is only an upper bound, hence `upTo`; the next test shows
        // that a single process gives a measured value.
        EXPECT_EQ(f.estimate, (Estimate{GiB + GiB / 2, Confidence::upTo})) << c.what;
        EXPECT_TRUE(f.needsConfirmation) << c.what;
        EXPECT_EQ(f.pack, Pack::apps) << c.what;
        // The app is addressed by its folder, both for quitting and for measuring. The flag in
        // QuitApp is true for a restart and false for the plain quit in the next test.
        EXPECT_EQ(f.fix, (Fix{QStringLiteral("Restart Slack"), QStringLiteral("Slack quits normally and reopens."),
                              QStringLiteral("If you're on a call, sharing your screen or playing something in Slack, "
                                             "it stops for a moment."),
                              FixAction::QuitApp{slackPath, true}, MeasureScope::Bundle{slackPath}, true}))
            << c.what;
    }
}

TEST(AppsDetector, QuitTextsAndWhichProcessesCount)
{
    ProcessRecord othersProcess = proc(603, notesPath + QStringLiteral("/notes"), 4 * GiB);
    othersProcess.uid = me + 1;
    const ProcessRecord held = proc(604, notesPath + QStringLiteral("/notes"), 4 * GiB);
    // Each process that must not count weighs 4 GiB, so a single mistake would lift the total from
    // 2.5 to 6.5 GiB and change the title, the estimate and the targets. What remains is 600 with
    // 2 GiB and 605 with 0.5 GiB.
    const QList<ProcessRecord> processes{
        proc(600, notesPath + QStringLiteral("/notes"), 2 * GiB),
        proc(601, notesPath, 4 * GiB),                            // the folder path itself: not inside
        proc(602, QStringLiteral("/opt/notes/NotesHelper/x"), 4 * GiB), // a sibling folder sharing the prefix
        othersProcess,
        held,
        proc(605, notesPath + QStringLiteral("/renderer"), GiB / 2),
    };
    Sidecars sidecars;
    sidecars.runningApps = {app(QStringLiteral("org.example.notes"), QStringLiteral("Notes"), notesPath)};
    // A held process is left out of the sum as well as the targets. The id is taken from the same
    // record that is in the list, so the two must match.
    sidecars.heldProcessIDs = {held.id()};
    const QList<Finding> found = detector.detect(snapshot(processes, sidecars));
    ASSERT_EQ(found.size(), 1);
    const Finding &f = found.first();
    EXPECT_EQ(pids(f.targets), (QList<int32_t>{600, 605}));
    EXPECT_EQ(f.title, QStringLiteral("Notes is holding 2.5 GiB"));
    EXPECT_EQ(f.explanation,
              QStringLiteral("Notes is in the background but using a lot of memory. Quit it if you are not using it right now."));
    EXPECT_EQ(f.estimate, (Estimate{2 * GiB + GiB / 2, Confidence::upTo}));
    EXPECT_EQ(f.severity, Severity::important);
    EXPECT_EQ(f.fix, (Fix{QStringLiteral("Quit Notes"), QStringLiteral("Notes quits normally and can save its work."),
                          QStringLiteral("Unsaved work in Notes will be offered for saving."),
                          FixAction::QuitApp{notesPath, false}, MeasureScope::Bundle{notesPath}, false}));

    // A single process is a measured estimate.
    const QList<Finding> single = detector.detect(snapshot({processes[0]}, sidecars));
    ASSERT_EQ(single.size(), 1);
    EXPECT_EQ(single.first().estimate, (Estimate{2 * GiB, Confidence::measured}));
}

TEST(AppsDetector, ReportsInTheRunningAppsOrder)
{
    Sidecars sidecars;
    // Apps are listed B then A, processes A then B, and both hold 2 GiB. Neither size, name nor
    // process order can give the expected result, only the order of this list.
    sidecars.runningApps = {app(QStringLiteral("org.example.b"), QStringLiteral("B"), QStringLiteral("/opt/b/B")),
                            app(QStringLiteral("org.example.a"), QStringLiteral("A"), QStringLiteral("/opt/a/A"))};
    const QList<ProcessRecord> processes{proc(600, QStringLiteral("/opt/a/A/a"), 2 * GiB),
                                         proc(601, QStringLiteral("/opt/b/B/b"), 2 * GiB)};
    QStringList ids;
    for (const Finding &f : detector.detect(snapshot(processes, sidecars)))
        ids << f.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("apps.org.example.b"), QStringLiteral("apps.org.example.a")}));
}

TEST(LinuxAppIds, MapsDesktopIdsOntoTheIdentifiersTheDetectorsKnow)
{
    EXPECT_EQ(LinuxAppIds::bundleID(QStringLiteral("google-chrome")), QStringLiteral("com.google.Chrome"));
    // A ".desktop" ending is accepted, but the lookup keeps upper and lower case apart, so "Code"
    // on the next line finds nothing. An unknown id gives an empty optional, not an empty string.
    EXPECT_EQ(LinuxAppIds::bundleID(QStringLiteral("code.desktop")), QStringLiteral("com.microsoft.VSCode"));
    EXPECT_EQ(LinuxAppIds::bundleID(QStringLiteral("Code")), std::nullopt);
    EXPECT_EQ(LinuxAppIds::bundleID(QStringLiteral("firefox-esr")), std::nullopt);

    // Every mapped app is one the apps detector treats specially: kept out,
    // restarted, or left alone during calls.
    for (auto it = LinuxAppIds::table().cbegin(); it != LinuxAppIds::table().cend(); ++it) {
        const bool known = listed(*it, AppsDetector::skip) || listed(*it, AppsDetector::relaunchable)
            || listed(*it, AppsDetector::communication);
        EXPECT_TRUE(known) << it.key().toStdString();
    }
}

TEST(LinuxAppIds, ChatAndMediaAppsAreTheOnesWithALinuxBuild)
{
    const struct {
        // The spelling matters: "Zoom" is looked up with its capital letter, the others in lower
        // case.
        const char *desktopID;
        bool relaunched;
        bool leftAloneDuringCalls;
    } cases[] = {
        {"slack", true, true},
        {"discord", true, true},
        {"spotify", true, false},
        {"Zoom", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desktopID);
        const std::optional<QString> id = LinuxAppIds::bundleID(QLatin1String(c.desktopID));
        // Ends the test if the id is missing, because the optional is dereferenced right below.
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(listed(*id, AppsDetector::relaunchable), c.relaunched);
        EXPECT_EQ(listed(*id, AppsDetector::communication), c.leftAloneDuringCalls);
    }

    // Every listed app is reached from a desktop entry: an app without a
    // Linux build has no row.
    const QList<QString> mapped = LinuxAppIds::table().values();
    // Checks the opposite direction of the test above: there each table row must be in a list,
    // here each entry of these two lists must have a row. Adding an app to one of them therefore
    // needs a table row as well. The skip list has no such check, so it may hold identifiers that
    // no desktop entry maps to.
    for (const char *id : AppsDetector::relaunchable)
        EXPECT_TRUE(mapped.contains(QLatin1String(id))) << id;
    for (const char *id : AppsDetector::communication)
        EXPECT_TRUE(mapped.contains(QLatin1String(id))) << id;
}
