// Value rules of the watcher: its time gates, the crash-report evidence, the
// restart notice, the notice texts and the hand-off's small decisions.
#include "KorvaneWatch/CrashReports.h"
#include "KorvaneWatch/MainAppHandOff.h"
#include "KorvaneWatch/PreviousBoot.h"
#include "KorvaneWatch/Watch.h"
#include "KorvaneWatch/WatchGate.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A fixed whole second in UTC keeps the expected values independent of the machine's clock and
// zone. Its digits reappear in the notice identifier tested below.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

TEST(WatchGate, DueAfterTheIntervalOrWhenTheClockWentBack)
{
    struct Case {
        double lastOffset; // seconds of `last` relative to now
        bool due;
    };
    // With an interval of 300 s, exactly 300 s ago is due and 299.9 s ago is not. A last time up
    // to 60 s ahead of now is tolerated as clock jitter; from 61 s ahead the gate opens, so a
    // clock set back cannot hold it shut until the old time comes round again.
    const Case cases[] = {
        {-300, true}, {-299.9, false}, {0, false}, {59, false}, {60, false}, {61, true}, {86400, true},
    };
    for (const Case &c : cases) {
        // Going through milliseconds keeps the fraction, so -299.9 lands just short of the
        // interval.
        const QDateTime last = t0.addMSecs(qint64(c.lastOffset * 1000));
        EXPECT_EQ(WatchGate::due(t0, last, 300), c.due) << c.lastOffset;
    }
    EXPECT_TRUE(WatchGate::due(t0, QDateTime(), 300)) << "never is the distant past";
}

TEST(WatchGate, HistoryKeepsTwentyMinutesAndDropsReadingsFromTheFuture)
{
    QList<Sample> history;
    for (int s : {0, 100, 1000})
        WatchGate::keepRecent(history, test::plainSample(t0.addSecs(s)), 1200);
    // The reading at 0 is now exactly 1200 s old, and the limit is inclusive.
    WatchGate::keepRecent(history, test::plainSample(t0.addSecs(1200)), 1200);
    ASSERT_EQ(history.size(), 4) << "a reading exactly 1200 s old stays";
    // One second later the first reading is 1201 s old and goes, which leaves 100, 1000, 1200 and
    // 1201.
    WatchGate::keepRecent(history, test::plainSample(t0.addSecs(1201)), 1200);
    EXPECT_EQ(history.first().date, t0.addSecs(100));

    // The clock went back ten minutes: everything dated after the new reading goes.
    WatchGate::keepRecent(history, test::plainSample(t0.addSecs(601)), 1200);
    QList<QDateTime> dates;
    for (const Sample &s : history)
        dates << s.date;
    // The readings at 1000, 1200 and 1201 lie after 601 and are dropped. The one at 100 is 501 s
    // old and stays, so the dates remain in ascending order.
    EXPECT_EQ(dates, (QList<QDateTime>{t0.addSecs(100), t0.addSecs(601)}));

    // The reading at 601 is now 4399 s old. The new reading is kept whatever happens to the
    // others, so the history does not end up empty.
    WatchGate::keepRecent(history, test::plainSample(t0.addSecs(5000)), 1200);
    EXPECT_EQ(history.size(), 1) << "far after every kept reading leaves only itself";
}

TEST(CrashReports, ListingRulesAndNearness)
{
    const QDateTime d = t0;
    // One entry for each rule: a forced reset, a panic, a hidden name, an unrelated suffix, and a
    // forced reset whose date could not be read.
    const CrashReports reports = CrashReports::fromListing({
        {"forceReset-2026-12-01.diag", d.addSecs(-500)},
        {"Kernel-2026.panic", d.addSecs(-100)},
        {".hidden.panic", d.addSecs(-50)},
        {"other.crash", d},
        {"forceResetUnreadable", QDateTime()},
    });
    // The undated report still counts in the list, which makes two, but it has no time to be near
    // or since anything.
    EXPECT_EQ(reports.forcedResets.size(), 2);
    EXPECT_EQ(reports.panics.size(), 1) << "a hidden name is not a panic report";
    EXPECT_TRUE(reports.forcedResetNear(d)) << "500 s before";
    EXPECT_TRUE(reports.panicNear(d));
    // The dated report is 500 s older than d, so it is not since d. Asking from its own time finds
    // it, as that bound is inclusive.
    EXPECT_FALSE(reports.forcedResetSince(d));
    EXPECT_TRUE(reports.forcedResetSince(d.addSecs(-500)));

    // 700 s before is too early to be near, while 500 s before was accepted above.
    const CrashReports far = CrashReports::fromListing({{"forceReset-a", d.addSecs(-700)}});
    EXPECT_FALSE(far.forcedResetNear(d));
    // The report at -500 s would be near on its own. The one at +2000 s turns the answer to no.
    const CrashReports later = CrashReports::fromListing(
        {{"forceReset-a", d.addSecs(-500)}, {"forceReset-b", d.addSecs(2000)}});
    EXPECT_FALSE(later.forcedResetNear(d)) << "a report after the window belongs to a later restart";
}

TEST(PreviousBoot, NoticeTitleAndBody)
{
    // Without any evidence, the body has to come from the cause alone, which is set by hand on the
    // next line.
    UnexpectedRestart restart(t0, t0.addSecs(-60), std::nullopt, false, false, 0);
    restart.cause = RestartCause::memory;
    ASSERT_TRUE(restart.evidence().isEmpty());
    const PreviousBoot::Text one = PreviousBoot::notice(restart, 1);
    EXPECT_EQ(one.title, "Your computer restarted unexpectedly");
    EXPECT_EQ(one.body, "Most likely memory ran out. Keep fewer heavy apps and editor windows open, and free disk "
                        "space so Linux can swap. Korvane's freeze warnings will now tell you before it happens.");
    // One restart gets the plain title; from the count of 3 the title gives the number.
    EXPECT_EQ(PreviousBoot::notice(restart, 3).title, "3 unexpected restarts in 2 days");
    // The identifier is built from the time in whole seconds, so the same restart yields the same
    // identifier again.
    EXPECT_EQ(PreviousBoot::noticeID(t0), "restart-1800000000");
}

TEST(PreviousBoot, FirstUseSeedsBeforeOpeningTheSessionAndReadsThePowerLogOnce)
{
    // The counters show how often examine() asks for the boot history and the power log, which are
    // handed in as functions so that they can be fetched on demand.
    int histories = 0;
    int powerLogs = 0;
    PreviousBoot::Evidence evidence;
    evidence.timeZone = QTimeZone::utc();
    evidence.reports = [] { return CrashReports{}; };
    evidence.bootHistory = [&](const QTimeZone &) {
        ++histories;
        return QString();
    };
    evidence.powerLog = [&](const QDateTime &) {
        ++powerLogs;
        return QString();
    };
    // An empty log means first use: the boot history is asked for once, this boot's session is
    // opened, and no restart is reported because there is no earlier session to judge.
    const PreviousBoot::Result first = PreviousBoot::examine(StabilityLog{}, t0, t0.addSecs(30), evidence);
    EXPECT_EQ(histories, 1);
    ASSERT_EQ(first.log.sessions.size(), 1);
    EXPECT_FALSE(first.restart);

    // A later boot whose previous session never ended: a restart, without seeding.
    StabilityLog open = first.log;
    // The session opened at t0 was left unended, so a boot 7200 s later counts as a restart and
    // adds a second session. The history count stays at 1 because the log is no longer empty.
    const PreviousBoot::Result second =
        PreviousBoot::examine(open, t0.addSecs(7200), t0.addSecs(7230), evidence);
    EXPECT_EQ(histories, 1);
    // The bound covers both examinations together.
    EXPECT_LE(powerLogs, 1);
    ASSERT_TRUE(second.restart);
    EXPECT_EQ(second.log.sessions.size(), 2);
}

TEST(WatchTexts, FreezeWarningNamesTheAmountOnlyAbove256MiB)
{
    MemoryForecast forecast;
    forecast.risk = MemoryRisk::warning;
    forecast.headline = "Heading for a freeze";
    forecast.detail = "Swap is filling.";
    // 268435456 bytes is exactly 256 MiB (256 * 1024 * 1024). The amount has to be larger than
    // that to be named, so here the general sentence is used.
    const auto at = Watch::freezeWarning(forecast, 268435456);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->body, "Swap is filling. Open Korvane to see what is holding memory.");
    EXPECT_FALSE(at->critical);
    EXPECT_EQ(at->threadId, "korvane-shield");
    ASSERT_EQ(at->actions.size(), 1);
    EXPECT_EQ(at->actions[0].key, "rescue");
    EXPECT_EQ(at->actions[0].label, "Free memory now");
    // One byte more switches the sentence, and the amount still reads 256 MiB after rounding.
    const auto above = Watch::freezeWarning(forecast, 268435457);
    EXPECT_EQ(above->body, "Swap is filling. Korvane can free 256 MiB right now.");
    forecast.risk = MemoryRisk::critical;
    // The critical flag follows the risk and not the amount: with nothing to free, a critical
    // forecast still warns. At the lower watch risk no notice is returned.
    EXPECT_TRUE(Watch::freezeWarning(forecast, 0)->critical);
    forecast.risk = MemoryRisk::watch;
    EXPECT_FALSE(Watch::freezeWarning(forecast, 0));
}

TEST(WatchTexts, IssueNoticeIdentifiersAndPages)
{
    // An issue without a subject is identified by its kind alone. With one, the subject is
    // appended, so growth in two different programs gives two identifiers.
    const StabilityIssue disk(StabilityKind::lowDisk, false, "h", "d", "a");
    const StabilityIssue growth(StabilityKind::growth, false, "h", "d", "a", QStringLiteral("Browser"));
    EXPECT_EQ(Watch::issueNoticeID(disk), "issue-lowDisk");
    EXPECT_EQ(Watch::issuePage(disk), "Storage");
    EXPECT_EQ(Watch::issueNoticeID(growth), "issue-growth:Browser");
    EXPECT_EQ(Watch::issuePage(growth), "Your Mac");
}

TEST(WatchScanRules, BusiestWorkloadsAndAgentFootprints)
{
    auto workload = [](const QString &name, double cpu) {
        Workload w;
        w.name = name;
        // The pid is derived from the name and falls between 100 and 30099, clear of the parent
        // pid 1.
        ProcessRecord p = test::process(int32_t(qHash(name) % 30000) + 100, 1, "/usr/bin/" + name);
        p.cpu = cpu;
        w.processes = {p};
        return w;
    };
    const QList<Workload> workloads{workload("a", 20), workload("b", 14.9), workload("c", 30), workload("d", 20),
                                    workload("e", 16)};
    // Three names come back, highest load first. The tie at 20 keeps a before d, as in the input,
    // and e at 16 falls outside the three.
    EXPECT_EQ(Watch::busiestWorkloads(workloads), (QStringList{"c", "a", "d"}));

    // The second number is the parent's pid: node and git run under the agent, python3 does not.
    ProcessRecord agent = test::process(200, 100, "/home/u/.local/bin/claude");
    ProcessRecord tool = test::process(201, 200, "/usr/bin/node");
    tool.footprint = 300;
    ProcessRecord unmeasured = test::process(202, 200, "/usr/bin/git");
    ProcessRecord stranger = test::process(300, 1, "/usr/bin/python3");
    stranger.footprint = 999;
    agent.footprint = 100;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Snapshot snapshot{{agent, tool, unmeasured, stranger}, test::plainSample(now), {}, now, 0, 0, {}};
    const QMap<QString, uint64_t> totals = Watch::agentFootprints(SnapshotFacts(snapshot));
    ASSERT_EQ(totals.size(), 1);
    // The agent's 100 and its helper's 300 make 400. The git process was given no footprint and
    // adds nothing, and the 999 outside the agent's tree is left out.
    EXPECT_EQ(totals.first(), 400u);
}

// Each scan hands its recognitions to the next: over readings where
// processes start, end, change their figures or path, and a pid comes back
// as another process, the agents' footprints are those worked out afresh.
TEST(WatchScanRules, AgentFootprintsWithCarriedRecognitionsAreTheFreshOnes)
{
    // Takes the record by value, so the base records below stay unchanged from step to step.
    const auto with = [](ProcessRecord record, uint64_t footprint) {
        record.footprint = footprint;
        return record;
    };
    const ProcessRecord agent = test::process(200, 100, "/home/u/.local/bin/claude");
    const ProcessRecord node = test::process(201, 200, "/usr/bin/node");
    const ProcessRecord git = test::process(202, 200, "/usr/bin/git");
    const ProcessRecord stranger = test::process(300, 1, "/usr/bin/python3");
    // Same pid, later start: a different process. back uses pid 200 a third time with yet another
    // start, so a recognition remembered by pid alone would be wrong for both.
    ProcessRecord reused = test::process(200, 100, "/usr/bin/python3");
    reused.startSec += 100;
    ProcessRecord back = agent;
    back.startSec += 200;
    // The opposite case: pid and start stay the same while the path changes, as after an exec.
    // Identity alone is therefore not enough to reuse a recognition.
    ProcessRecord moved = stranger;
    moved.path = "/home/u/.local/bin/claude";
    moved.name = "claude";
    struct Step {
        const char *what;
        QList<ProcessRecord> processes;
        uint64_t agentsTotal;
    };
    // The totals are sums over the agent's tree, such as 100 + 300 = 400 and 120 + 70 + 2000 =
    // 2190. In the third step pid 200 is no agent, so git beneath it stops counting and the total
    // is 0.
    const QList<Step> steps{
        {"an agent with a helper, and a stranger",
         {with(agent, 100), with(node, 300), with(stranger, 999)}, 400},
        {"the helper ended, another started, the stranger grew",
         {with(agent, 100), with(git, 50), with(stranger, 2000)}, 150},
        {"the agent's pid came back as another program", {with(reused, 10), with(git, 50), with(stranger, 2000)}, 0},
        {"the agent is back under that pid", {with(back, 120), with(git, 70), with(stranger, 2000)}, 190},
        {"the stranger now runs the agent's program",
         {with(back, 120), with(git, 70), with(moved, 2000)}, 2190},
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Lives outside the loop so that what one step recognised is there for the next.
    SnapshotFacts::Carried carried;
    for (const Step &step : steps) {
        const Snapshot snapshot{step.processes, test::plainSample(now), {}, now, 0, 0, {}};
        QMap<QString, uint64_t> carriedTotals;
        {
            // The block ends the life of facts before the fresh calculation, and before the next
            // step uses carried again.
            const SnapshotFacts facts(snapshot, &carried);
            carriedTotals = Watch::agentFootprints(facts);
        }
        // The right-hand side is worked out without carried and serves as the reference.
        EXPECT_EQ(carriedTotals, Watch::agentFootprints(SnapshotFacts(snapshot))) << step.what;
        uint64_t total = 0;
        for (const uint64_t bytes : std::as_const(carriedTotals))
            total += bytes;
        EXPECT_EQ(total, step.agentsTotal) << step.what;
    }
    // Without this check the test would also pass if nothing were ever carried over, since both
    // sides would then be computed afresh.
    EXPECT_GT(carried.reused(), 0);
}

TEST(WatchScanRules, PidLookupKeepsTheFirstRecordAndStampsNameTheirProcess)
{
    ProcessRecord first = test::process(300, 1, "/usr/bin/a");
    ProcessRecord again = test::process(300, 1, "/usr/bin/b");
    again.startSec = first.startSec + 5;
    const QList<ProcessRecord> processes{test::process(100, 1, "/usr/bin/c"), first, again};
    // Pid 300 stands at positions 1 and 2, and the first one wins.
    const Watch::PidPositions positions = Watch::pidPositions(processes);
    // The size matters for the last check below: value() also gives 0 for an absent pid, which is
    // the position expected for pid 100.
    EXPECT_EQ(positions.size(), 2);
    EXPECT_EQ(positions.value(300), 1);
    EXPECT_EQ(positions.value(100), 0);

    EXPECT_EQ(Watch::identityKey(first.id()), first.key());
    // The largest 32-bit pid, the largest unsigned 64-bit second and the last microsecond must
    // survive the trip through text without overflow.
    ProcessRecord large = first;
    large.pid = 2147483647;
    large.startSec = 18446744073709551615ull;
    large.startUsec = 999999;
    EXPECT_EQ(Watch::identityKey(large.formatID()), large.key());
    // Exactly three numeric parts are accepted. Too few, too many, empty or non-numeric parts give
    // no key at all, not one filled with zeros.
    for (const char *text : {"", "300", "300:1", "x:1:2", "300:1:2:3", "300::2", "-:1:2", "300:1:y"})
        EXPECT_EQ(Watch::identityKey(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST(MainAppHandOff, TidewellNeed)
{
    // The ull suffix keeps the products in 64 bits; 45 GiB would not fit in 32.
    const uint64_t gib = 1ull << 30;
    // An unknown amount yields the full 50. Otherwise the result is what is missing to 50 GiB, in
    // whole GiB: 50 - 12 = 38.
    EXPECT_EQ(MainAppHandOff::tidewellNeed(std::nullopt), 50);
    EXPECT_EQ(MainAppHandOff::tidewellNeed(12 * gib), 38);
    // 39.5 GiB leaves 10.5 missing, which is given as 11, so a fraction does not make the need too
    // small.
    EXPECT_EQ(MainAppHandOff::tidewellNeed(39 * gib + gib / 2), 11);
    EXPECT_EQ(MainAppHandOff::tidewellNeed(45 * gib), 5) << "raised to 10 only when the cleaner is there";
}

} // namespace
} // namespace korvane
