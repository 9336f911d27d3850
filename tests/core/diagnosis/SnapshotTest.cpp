/*
 * Exercises the snapshot data model: the defaults of a new Sidecars, the footprint sum over a list
 * of records, the index by pid, and the conversion of a browser tab report into TabInfo. Small
 * builders fill in plain records and a plain sample, so a test states just the values it is about.
 * A fixed instant stands in for the clock, which keeps the date comparisons independent of when
 * the tests run. The tests share no changing state and can run in any order.
 */
#include "core/diagnosis/Snapshot.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// A nullopt footprint means that no reading exists, which is different from a reading of 0. Start
// time is a parameter because two records may share a pid and then differ in when they started.
ProcessRecord process(int32_t pid, uint64_t startSec, std::optional<uint64_t> footprint)
{
    ProcessRecord r;
    r.pid = pid;
    r.ppid = 1;
    r.uid = 501;
    r.startSec = startSec;
    r.name = QStringLiteral("worker");
    r.path = QStringLiteral("/usr/bin/worker");
    r.footprint = footprint;
    return r;
}

Snapshot snapshot(QList<ProcessRecord> processes)
{
    // Built before the return statement because it reads processes.size(), and the list is moved
    // from there. Folding it into the return after the move would count an emptied list.
    const Sample sample(now, std::nullopt, std::nullopt, Pressure::normal, 16ull << 30, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        Sample::thermalNormal, int(processes.size()), 0, 0.0, std::nullopt,
                        std::nullopt);
    return Snapshot{std::move(processes), sample, {}, now, 99, 501, Sidecars()};
}

// The shape of one tab as the browser companion reports it.
struct TabReport {
    int64_t tabId = 7;
    QString host = QStringLiteral("example.com");
    // Milliseconds since the epoch, kept as a double so that a row can also supply NaN or
    // infinity. The odd 123 at the end shows up a conversion that drops to whole seconds.
    double lastAccessed = 1'700'000'000'123.0;
    bool active = false;
    bool pinned = false;
    bool audible = false;
    bool discarded = false;
    bool autoDiscardable = true;
    bool dirty = false;
};

} // namespace

TEST(Snapshot, FreshSidecarsHoldTheDefaults)
{
    const Sidecars sidecars;
    // Observation has not begun: no "observed for at least N seconds" test can pass.
    EXPECT_GT(sidecars.observingSince, now.addYears(100));
    // Adding to the far-off default must not overflow into an early date, so an hour is added and
    // the sum still has to lie after now.
    EXPECT_FALSE(sidecars.observingSince.addSecs(3600) <= now);
    EXPECT_EQ(sidecars.observingSince, Sidecars::distantFuture());

    EXPECT_TRUE(sidecars.runningApps.isEmpty());
    EXPECT_TRUE(sidecars.ollamaModels.isEmpty());
    EXPECT_TRUE(sidecars.browserTabs.isEmpty());
    EXPECT_FALSE(sidecars.companionInstallable);
    EXPECT_FALSE(sidecars.mediaInUse);
    EXPECT_FALSE(sidecars.lastWorked.has_value());
    EXPECT_FALSE(sidecars.workObservedSince.has_value());
    EXPECT_FALSE(sidecars.lastInput.has_value());
    EXPECT_TRUE(sidecars.lastActive.isEmpty() && sidecars.busySince.isEmpty()
                && sidecars.editorSettingsNeedingExcludes.isEmpty()
                && sidecars.editorWorkspaceUsed.isEmpty() && sidecars.responsiblePIDs.isEmpty()
                && sidecars.unitPIDs.isEmpty() && sidecars.servicePIDs.isEmpty()
                && sidecars.keepAlivePIDs.isEmpty() && sidecars.heldProcessIDs.isEmpty()
                && sidecars.pastClients.isEmpty());
    EXPECT_EQ(sidecars, Sidecars());
}

TEST(Snapshot, FootprintSkipsRecordsWithoutOne)
{
    // The last row adds 8 GiB twice. The total of 16 GiB does not fit in 32 bits, so a narrower
    // sum would fail here.
    struct Case {
        QList<std::optional<uint64_t>> footprints;
        uint64_t expected;
    };
    const Case cases[] = {
        {{}, 0},
        {{std::nullopt, std::nullopt}, 0},
        {{uint64_t(100), std::nullopt, uint64_t(23)}, 123},
        {{uint64_t(8) << 30, uint64_t(8) << 30}, uint64_t(16) << 30},
    };
    for (const auto &c : cases) {
        // Pids run upward from 200 as the list grows, so no two records in a row share one.
        QList<ProcessRecord> records;
        for (const auto &footprint : c.footprints)
            records.append(process(200 + int32_t(records.size()), 1000, footprint));
        // Any list counts, not only the snapshot's own processes.
        EXPECT_EQ(snapshot({}).footprint(records), c.expected);
    }
}

TEST(Snapshot, ByPidKeepsTheFirstRecordOfARepeatedPid)
{
    // Pid 300 comes twice, with start times 1000 and 2000. The index has to hold two entries, and
    // 300 must still map to the one that started at 1000.
    const auto s = snapshot({process(300, 1000, 1), process(301, 1000, 2), process(300, 2000, 3)});
    const auto index = s.byPID();
    ASSERT_EQ(index.size(), 2);
    EXPECT_EQ(index.value(300).startSec, 1000u);
    EXPECT_EQ(index.value(301).footprint, uint64_t(2));
    EXPECT_TRUE(snapshot({}).byPID().isEmpty());
}

TEST(Snapshot, TabInfoFromACompanionReport)
{
    struct Case {
        const char *what;
        TabReport report;
        std::optional<qint64> lastAccessedMSecs;
        bool isProtected;
    };
    // Starts from the default report and applies one change, so a row differs from the plain one
    // in a single field and a failure points at that field.
    auto with = [](auto change) {
        TabReport report;
        change(report);
        return report;
    };
    // Each of audible, active, pinned, not discardable and unsaved input is enough by itself to
    // protect a tab, while being discarded is not. A time that is zero, negative, NaN or infinite
    // has to end up as no time at all, not as an odd date.
    const Case cases[] = {
        {"plain", TabReport(), 1'700'000'000'123, false},
        {"never accessed", with([](TabReport &t) { t.lastAccessed = 0; }), std::nullopt, false},
        {"negative time", with([](TabReport &t) { t.lastAccessed = -5; }), std::nullopt, false},
        {"not a number", with([](TabReport &t) { t.lastAccessed = std::nan(""); }), std::nullopt, false},
        {"beyond any date",
         with([](TabReport &t) { t.lastAccessed = std::numeric_limits<double>::infinity(); }),
         std::nullopt, false},
        {"audible", with([](TabReport &t) { t.audible = true; }), 1'700'000'000'123, true},
        {"active", with([](TabReport &t) { t.active = true; }), 1'700'000'000'123, true},
        {"pinned", with([](TabReport &t) { t.pinned = true; }), 1'700'000'000'123, true},
        {"not discardable", with([](TabReport &t) { t.autoDiscardable = false; }), 1'700'000'000'123, true},
        {"unsaved input", with([](TabReport &t) { t.dirty = true; }), 1'700'000'000'123, true},
        {"already discarded", with([](TabReport &t) { t.discarded = true; }), 1'700'000'000'123, false},
    };
    for (const auto &c : cases) {
        // TabReport is local to this test, so fromReport has to accept any type with suitable
        // members. Renaming a member here breaks the build or the match with what it reads.
        const TabInfo tab = TabInfo::fromReport(c.report);
        EXPECT_EQ(tab.id, 7) << c.what;
        EXPECT_EQ(tab.host, QStringLiteral("example.com")) << c.what;
        EXPECT_EQ(tab.isProtected, c.isProtected) << c.what;
        EXPECT_EQ(tab.discarded, c.report.discarded) << c.what;
        EXPECT_EQ(tab.audible, c.report.audible) << c.what;
        // An assertion that ends the test, because going on to read lastAccessed when it is empty
        // would be undefined. The rows after a failing one are then not run.
        ASSERT_EQ(tab.lastAccessed.has_value(), c.lastAccessedMSecs.has_value()) << c.what;
        if (c.lastAccessedMSecs) {
            EXPECT_EQ(tab.lastAccessed->toMSecsSinceEpoch(), *c.lastAccessedMSecs) << c.what;
        }
    }
}
