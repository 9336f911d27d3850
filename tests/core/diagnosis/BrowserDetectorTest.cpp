/*
 * Checks the two findings BrowserDetector can make for a browser that holds much memory: an offer
 * to install the companion extension, and, once tabs are reported, an offer to unload idle ones.
 * Processes are matched to a browser by the folder they run from, and their footprints add up to
 * its total. Whether the sidecars hold a tab report for the browser decides between the two paths,
 * and an empty report already rules out the offer. The tests go through the memory limit, the
 * offer, which tabs are idle, the estimate, and the Linux install folders with the order of the
 * results.
 */
#include "core/diagnosis/BrowserDetector.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// The bundle folder is kept apart from the program path because the fixes are measured on the
// folder, while processes are recognised by paths inside it.
const QString chromeApp = QStringLiteral("/Applications/Google Chrome.app");
const QString chromeExe = chromeApp + QStringLiteral("/Contents/MacOS/Google Chrome");

ProcessRecord proc(int32_t pid, const QString &path, uint64_t footprint, uint32_t uid = me)
{
    ProcessRecord r = test::process(pid, 1, path);
    r.uid = uid;
    // Linux keeps at most 15 characters of a process's command name, so the records carry no
    // longer name than a real reading would.
    r.name = r.name.left(15);
    r.footprint = footprint;
    return r;
}

Snapshot snapshot(QList<ProcessRecord> processes, Sidecars sidecars)
{
    Sample sample = test::plainSample(now);
    return Snapshot{std::move(processes), sample, {}, now, 999, me, std::move(sidecars)};
}

// A tab looked at `idleSeconds` ago that may be unloaded.
TabInfo tab(int64_t id, double idleSeconds)
{
    TabInfo t;
    t.id = id;
    t.host = QStringLiteral("example.com");
    // Works in milliseconds so that half a second survives: 1800.5 becomes 1'800'500 ms, which the
    // test of the idle limit needs.
    t.lastAccessed = now.addMSecs(-qint64(idleSeconds * 1000));
    return t;
}

QList<TabInfo> idleTabs(int count, int64_t firstID = 1)
{
    QList<TabInfo> tabs;
    // An hour is well past the 30 minute limit, and the ids run on from firstID, so a test can
    // predict which ids the unload action must contain.
    for (int i = 0; i < count; ++i)
        tabs.append(tab(firstID + i, 3600));
    return tabs;
}

const BrowserDetector detector;

const QString companionExplanation = QStringLiteral(
    "Most of this is tabs in the background. The free Korvane Companion extension lets Korvane unload the ones you "
    "aren't using.");

} // namespace

TEST(BrowserDetector, MemoryThresholdAndThisUsersProcessesOnly)
{
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QString title; // empty: no finding
    };
    // The total must be above 1 GiB, not equal to it. One byte more already gives a finding, whose
    // title still rounds to "1 GiB". In the case with other users, 2 GiB belongs to them and only
    // 0.5 GiB counts.
    const Case cases[] = {
        {"1 GiB exactly", {proc(500, chromeExe, GiB / 2), proc(501, chromeExe, GiB / 2)}, {}},
        {"one byte more", {proc(500, chromeExe, GiB / 2), proc(501, chromeExe, GiB / 2 + 1)},
         QStringLiteral("Chrome is holding 1 GiB across 2 processes")},
        {"a single process", {proc(500, chromeExe, 3 * GiB)}, QStringLiteral("Chrome is holding 3 GiB across 1 process")},
        {"another user's processes do not count",
         {proc(500, chromeExe, GiB / 2), proc(501, chromeExe, GiB, me + 1), proc(502, chromeExe, GiB, me + 1)}, {}},
        {"processes without a footprint add nothing",
         {proc(500, chromeExe, GiB), [] {
              ProcessRecord r = proc(501, chromeExe, 0);
              // The total stays at exactly 1 GiB, just below what is reported, so a missing
              // reading that counted as even one byte would show up as a finding.
              r.footprint.reset();
              return r;
          }()},
         {}},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        // Needed for the limit to be visible at all: with no tab report, the companion offer is
        // the only finding possible here.
        sidecars.companionInstallable = true;
        const QList<Finding> found = detector.detect(snapshot(c.processes, sidecars));
        if (c.title.isEmpty()) {
            EXPECT_TRUE(found.isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.what;
        EXPECT_EQ(found.first().title, c.title) << c.what;
    }
}

TEST(BrowserDetector, CompanionOffer)
{
    // The second process is a helper deeper in the same bundle. It has to count as Chrome, or the
    // title would say 2 GiB and 1 process.
    const QList<ProcessRecord> processes{proc(500, chromeExe, 2 * GiB),
                                         proc(501, chromeApp + QStringLiteral("/Contents/Frameworks/Helper"), GiB)};
    Sidecars sidecars;
    sidecars.companionInstallable = true;
    const QList<Finding> found = detector.detect(snapshot(processes, sidecars));
    ASSERT_EQ(found.size(), 1);
    const Finding &f = found.first();
    EXPECT_EQ(f.id, QStringLiteral("browser.Chrome.companion"));
    EXPECT_EQ(f.detectorID, QStringLiteral("browser.companion"));
    EXPECT_EQ(f.pack, Pack::browser);
    EXPECT_EQ(f.title, QStringLiteral("Chrome is holding 3 GiB across 2 processes"));
    EXPECT_EQ(f.explanation, companionExplanation);
    EXPECT_EQ(f.appName, QStringLiteral("Chrome"));
    // Nothing is to be stopped, so there are no targets and no confirmation is asked for, unlike
    // the findings that end processes.
    EXPECT_TRUE(f.targets.isEmpty());
    // Marked as merely possible and well below the 3 GiB held, since installing the extension
    // frees nothing by itself.
    EXPECT_EQ(f.estimate, (Estimate{GiB, Confidence::possible}));
    EXPECT_EQ(f.severity, Severity::info);
    EXPECT_FALSE(f.needsConfirmation);
    EXPECT_EQ(f.fix, (Fix{QStringLiteral("Set up Chrome Companion"),
                          QStringLiteral("Adds a small extension so idle tabs can be unloaded safely."), std::nullopt,
                          FixAction::InstallCompanion{QStringLiteral("Chrome")}, MeasureScope::Bundle{chromeApp},
                          false}));

    // Without the companion to offer, nothing.
    sidecars.companionInstallable = false;
    EXPECT_TRUE(detector.detect(snapshot(processes, sidecars)).isEmpty());
}

TEST(BrowserDetector, WhichTabsAreIdle)
{
    // Takes the tab by value and returns the changed copy, so each case can be written as one
    // expression that differs from an idle tab in a single property.
    const auto with = [](TabInfo t, auto change) {
        change(t);
        return t;
    };
    struct Case {
        const char *what;
        TabInfo candidate;
        bool idle;
    };
    // Idle starts strictly after 1800 s. The rows from "active" on use a tab last looked at an
    // hour ago, so only the changed flag can keep it out. A tab without an access time is not
    // idle, as its age is unknown.
    const Case cases[] = {
        {"looked at 1800 seconds ago", tab(9, 1800), false},
        {"looked at 1800.5 seconds ago", tab(9, 1800.5), true},
        {"active", with(tab(9, 3600), [](TabInfo &t) { t.active = true; }), false},
        {"pinned", with(tab(9, 3600), [](TabInfo &t) { t.pinned = true; }), false},
        {"audible", with(tab(9, 3600), [](TabInfo &t) { t.audible = true; }), false},
        {"discarded", with(tab(9, 3600), [](TabInfo &t) { t.discarded = true; }), false},
        {"protected", with(tab(9, 3600), [](TabInfo &t) { t.isProtected = true; }), false},
        {"never accessed", with(tab(9, 3600), [](TabInfo &t) { t.lastAccessed.reset(); }), false},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        // Set on purpose although no offer is expected: it shows that a missing idle tab does not
        // make the detector fall back to the offer.
        sidecars.companionInstallable = true;
        // Two idle tabs: the candidate decides whether there are three.
        sidecars.browserTabs.insert(QStringLiteral("Chrome"), idleTabs(2) << c.candidate);
        const QList<Finding> found = detector.detect(snapshot({proc(500, chromeExe, 4 * GiB)}, sidecars));
        if (!c.idle) {
            // A report exists, so no companion offer either.
            EXPECT_TRUE(found.isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.what;
        // Two idle tabs alone yield nothing, so the candidate with id 9 must be the third for a
        // finding to exist, and it must be in the list to unload.
        EXPECT_EQ(found.first().fix->action, FixAction(FixAction::BrowserDiscard{QStringLiteral("Chrome"), {1, 2, 9}}))
            << c.what;
    }

    // An empty report is a report: nothing is offered.
    Sidecars empty;
    empty.companionInstallable = true;
    // The key is present but its list is empty. That differs from having no key, as in the
    // companion test, where the offer is made for less memory than here.
    empty.browserTabs.insert(QStringLiteral("Chrome"), {});
    EXPECT_TRUE(detector.detect(snapshot({proc(500, chromeExe, 4 * GiB)}, empty)).isEmpty());
}

TEST(BrowserDetector, UnloadEstimateAndTexts)
{
    struct Case {
        const char *what;
        uint64_t total;
        int idle;
        int busy;
        int discarded;
        uint64_t estimate;
        Severity severity;
    };
    // The estimate is the browser's memory times the idle share of the live tabs times 0.8. In the
    // first row the two discarded tabs are not live, so the divisor is 10; with 12 the result
    // would be 858'993'459. Severity follows the estimate and not the total: 1'030'792'151 is
    // below 1 GiB and stays a suggestion, while 1'374'389'534 is above it and becomes important.
    const Case cases[] = {
        // 4 GiB x 3 / 10 x 0.8, truncated.
        {"three idle of ten live", 4 * GiB, 3, 7, 2, 1'030'792'151, Severity::suggest},
        {"four idle of ten live", 4 * GiB, 4, 6, 0, 1'374'389'534, Severity::important},
        {"all idle", 2 * GiB, 5, 0, 0, 1'717'986'918, Severity::important},
    };
    for (const Case &c : cases) {
        // Idle, busy and discarded tabs start at 100, 200 and 300, so an id in the action shows at
        // once which group it came from.
        QList<TabInfo> tabs = idleTabs(c.idle, 100);
        for (int i = 0; i < c.busy; ++i)
            tabs.append(tab(200 + i, 60));
        for (int i = 0; i < c.discarded; ++i) {
            // Last looked at two hours ago, so age alone would make it idle; only the discarded
            // flag keeps it out of the count and the ids.
            TabInfo t = tab(300 + i, 7200);
            t.discarded = true;
            tabs.append(t);
        }
        Sidecars sidecars;
        // Having the tab report is enough for this finding; nothing here says that the companion
        // can be installed.
        sidecars.browserTabs.insert(QStringLiteral("Chrome"), tabs);
        const QList<Finding> found = detector.detect(snapshot({proc(500, chromeExe, c.total)}, sidecars));
        ASSERT_EQ(found.size(), 1) << c.what;
        const Finding &f = found.first();
        // The ids are expected in the order of the report, because the action is compared as a
        // whole.
        QList<int64_t> ids;
        for (int i = 0; i < c.idle; ++i)
            ids.append(100 + i);
        EXPECT_EQ(f.id, QStringLiteral("browser.Chrome.idle")) << c.what;
        EXPECT_EQ(f.detectorID, QStringLiteral("browser.discard")) << c.what;
        EXPECT_EQ(f.title, QString::number(c.idle) + QStringLiteral(" Chrome tabs you haven't looked at in 30+ minutes"))
            << c.what;
        EXPECT_EQ(f.explanation, QStringLiteral("Unloaded tabs stay in place and reload when you click them. Pinned, "
                                                "playing and unsaved-form tabs are kept."))
            << c.what;
        EXPECT_EQ(f.appName, QStringLiteral("Chrome")) << c.what;
        EXPECT_TRUE(f.targets.isEmpty()) << c.what;
        EXPECT_EQ(f.estimate, (Estimate{c.estimate, Confidence::upTo})) << c.what;
        EXPECT_EQ(f.severity, c.severity) << c.what;
        EXPECT_FALSE(f.needsConfirmation) << c.what;
        EXPECT_EQ(f.fix, (Fix{QStringLiteral("Unload idle tabs"), QStringLiteral("Tabs stay open and reload when you click them."),
                              std::nullopt, FixAction::BrowserDiscard{QStringLiteral("Chrome"), ids},
                              MeasureScope::Bundle{chromeApp}, false}))
            << c.what;
    }
}

TEST(BrowserDetector, LinuxInstallsAndOrder)
{
    struct Case {
        const char *what;
        QString path;
        QString name; // empty: not a browser
        QString bundle;
    };
    // A browser is recognised by its install folder from the start of the path, and that folder is
    // also what is measured. The last two rows fail on this: one has the right folder further down
    // the path, the other has a longer folder name that merely begins the same. Both hold 2 GiB,
    // so memory is not what rules them out.
    const Case cases[] = {
        {"Chrome", QStringLiteral("/opt/google/chrome/chrome"), QStringLiteral("Chrome"), QStringLiteral("/opt/google/chrome")},
        {"Edge", QStringLiteral("/opt/microsoft/msedge/msedge"), QStringLiteral("Edge"), QStringLiteral("/opt/microsoft/msedge")},
        {"Brave", QStringLiteral("/opt/brave.com/brave/brave"), QStringLiteral("Brave"), QStringLiteral("/opt/brave.com/brave")},
        {"Chromium", QStringLiteral("/usr/lib/chromium/chromium"), QStringLiteral("Chromium"), QStringLiteral("/usr/lib/chromium")},
        {"a copy below a home folder", QStringLiteral("/home/u/opt/google/chrome/chrome"), {}, {}},
        {"a folder that only starts alike", QStringLiteral("/opt/google/chrome-beta/chrome"), {}, {}},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        sidecars.companionInstallable = true;
        const QList<Finding> found = detector.detect(snapshot({proc(500, c.path, 2 * GiB)}, sidecars));
        if (c.name.isEmpty()) {
            EXPECT_TRUE(found.isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.what;
        EXPECT_EQ(found.first().appName, c.name) << c.what;
        EXPECT_EQ(found.first().fix->scope, MeasureScope(MeasureScope::Bundle{c.bundle})) << c.what;
        EXPECT_EQ(found.first().fix->action, FixAction(FixAction::InstallCompanion{c.name})) << c.what;
    }

    // One finding per browser, in the browsers' order; a browser without a
    // Linux build is none.
    Sidecars sidecars;
    sidecars.companionInstallable = true;
    // The processes are listed in a different order from the expected findings, and each browser
    // is above the limit with a single process. Chrome appears twice, once per kind of install
    // path, and must still give one finding.
    const QList<ProcessRecord> all{proc(500, QStringLiteral("/usr/lib/chromium/chromium"), 2 * GiB),
                                   proc(501, QStringLiteral("/Applications/Arc.app/Contents/MacOS/Arc"), 2 * GiB),
                                   proc(502, QStringLiteral("/opt/brave.com/brave/brave"), 2 * GiB),
                                   proc(503, chromeExe, 2 * GiB),
                                   proc(504, QStringLiteral("/opt/google/chrome/chrome"), 2 * GiB)};
    QStringList ids;
    for (const Finding &f : detector.detect(snapshot(all, sidecars)))
        ids << f.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("browser.Chrome.companion"), QStringLiteral("browser.Brave.companion"),
                                QStringLiteral("browser.Chromium.companion")}));
}
