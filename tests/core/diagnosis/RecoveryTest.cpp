/*
 * Checks what becomes of detector findings on their way to the user: which are dropped for held or
 * shared processes, how the rest are ordered, summed and batched, and when one may still be acted
 * on later. The first tests feed fixed findings through fake detectors into Recovery, over a small
 * set of processes whose ids depend on the pid alone, so that findings, held sets and snapshots
 * agree. The last two run the real detectors on a made-up machine and its changed next readings,
 * and require recognitions carried between readings to give the results of a fresh diagnosis.
 */
#include "core/diagnosis/Recovery.h"

#include "core/diagnosis/AgentSessions.h"
#include "core/editor/EditorWindowsDetector.h"
#include "core/fixes/HoldCandidates.h"
#include "core/sampling/ProcessTree.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
// A fixed time instead of the clock, so that ages at the edge of a window, such as exactly 60
// seconds, come out the same on each run.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Only the date and the swap-in rate vary; without a rate the sample carries none, which is
// different from a rate of zero. The arguments go by position, so a field added to Sample has to
// be added here in the right place.
Sample sampleAt(const QDateTime &date, std::optional<double> swapInRate = std::nullopt)
{
    return Sample(date, std::nullopt, std::nullopt, Pressure::normal, 16 * GiB, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, swapInRate, std::nullopt, std::nullopt, Sample::thermalNormal, 0, 0,
                  0.0, std::nullopt, std::nullopt);
}

// The start time is the same for each process, so two calls with one pid give the same id whatever
// parent or footprint they name. key() and targetsOf() rely on this: they build pid 11 under
// parent 1, while the snapshot has it under 10.
ProcessRecord process(int32_t pid, int32_t ppid, uint64_t footprint = 100 * MiB)
{
    ProcessRecord r = test::process(pid, ppid, QStringLiteral("/usr/bin/worker"), 5000);
    r.startUsec = 250;
    r.footprint = footprint;
    return r;
}

QString key(int32_t pid)
{
    return process(pid, 1).id();
}

// 10 <- 11 <- 12 is one chain under the service manager; 20..23 stand alone.
QList<ProcessRecord> standardProcesses()
{
    return {process(10, 1), process(11, 10), process(12, 11), process(20, 1),
            process(21, 1), process(22, 1), process(23, 1)};
}

// The held set takes process ids as key() makes them, not pids.
Snapshot snapshotOf(QList<ProcessRecord> processes, QSet<QString> held = {})
{
    Snapshot s{std::move(processes), sampleAt(now), {}, now, 99, 1000, Sidecars()};
    s.sidecars.heldProcessIDs = std::move(held);
    return s;
}

// Each target gets the default footprint of 100 MiB, whatever estimate its finding is given. The
// expected sums in the tests below rest on that number unless a test sets the footprint itself.
QList<Target> targetsOf(const QList<int32_t> &pids)
{
    QList<Target> targets;
    for (int32_t pid : pids) {
        const ProcessRecord r = process(pid, 1);
        targets.append(Target(r.id(), r.pid, r.startSec, r.startUsec, r.uid, r.path, r.name,
                              r.footprint.value_or(0), r.path + QLatin1Char('\t')));
    }
    return targets;
}

// The id also serves as detector id and title. The estimate is independent of the targets'
// footprints, so a finding may claim more than its processes hold. Without an action it has no fix
// at all; with one, the fix measures the same processes that the finding targets.
Finding finding(const QString &id, Severity severity, uint64_t bytes, const QList<int32_t> &pids,
                std::optional<FixAction> action)
{
    Finding f;
    f.id = id;
    f.detectorID = id;
    f.pack = Pack::leftovers;
    f.title = id;
    f.explanation = QStringLiteral("Found.");
    f.targets = targetsOf(pids);
    f.estimate = Estimate{bytes, Confidence::measured};
    f.severity = severity;
    if (action) {
        QStringList ids;
        for (const Target &t : f.targets)
            ids.append(t.processID);
        f.fix = Fix{QStringLiteral("Stop"), QStringLiteral("Stops them."), std::nullopt, *action,
                    MeasureScope::Processes{ids}, false};
    }
    return f;
}

// The processes to terminate are the targets shown; the test of revalidation breaks this on
// purpose to get an action that goes beyond them.
Finding stop(const QString &id, Severity severity, uint64_t bytes, const QList<int32_t> &pids)
{
    return finding(id, severity, bytes, pids, FixAction::Terminate{targetsOf(pids)});
}

// Quits share one bundle unless a case names another, and that is what makes two of them
// duplicates.
Finding quit(const QString &id, Severity severity, uint64_t bytes, const QList<int32_t> &pids,
             const QString &bundle = QStringLiteral("/Applications/Sample.app"), bool relaunch = false)
{
    return finding(id, severity, bytes, pids, FixAction::QuitApp{bundle, relaunch});
}

// The action names a model and no process, so the targets alone tie this finding to processes.
Finding unload(const QString &id, Severity severity, uint64_t bytes, const QList<int32_t> &pids)
{
    return finding(id, severity, bytes, pids, FixAction::OllamaUnload{{QStringLiteral("llama")}});
}

Finding plain(const QString &id, Severity severity, uint64_t bytes, const QList<int32_t> &pids)
{
    return finding(id, severity, bytes, pids, std::nullopt);
}

// Returns its fixed findings whatever the snapshot holds, so differences between what goes in and
// what comes out are Recovery's doing.
class FakeDetector final : public Detector {
public:
    FakeDetector(QString name, QList<Finding> findings)
        : Detector(std::move(name), Pack::leftovers), m_findings(std::move(findings)) {}
    QList<Finding> detect(const Snapshot &) const override { return m_findings; }

private:
    QList<Finding> m_findings;
};

// One detector for each inner list, in the given order; that order decides between findings that
// are equal in severity and estimate.
DetectorList detectorsOf(const QList<QList<Finding>> &perDetector)
{
    DetectorList list;
    int n = 0;
    for (const QList<Finding> &findings : perDetector)
        list.append(std::make_shared<const FakeDetector>(QStringLiteral("fake%1").arg(n++), findings));
    return list;
}

// Keeps the order, so comparing the result checks the sorting as well as the selection.
QStringList idsOf(const QList<Finding> &findings)
{
    QStringList ids;
    for (const Finding &f : findings)
        ids.append(f.id);
    return ids;
}

QSet<QString> keys(const QList<int32_t> &pids)
{
    QSet<QString> result;
    for (int32_t pid : pids)
        result.insert(key(pid));
    return result;
}

} // namespace

TEST(Recovery, AncestorsOfHeldProcesses)
{
    struct Case {
        const char *name;
        QList<ProcessRecord> processes;
        QList<int32_t> held;
        QList<int32_t> expected;
    };
    // 70 processes, each the child of the next: 100 under 101 and so on up to 169, which is under
    // pid 1. From 100 there are 69 ancestors, more than the 64 the walk may take.
    QList<ProcessRecord> deep;
    for (int32_t i = 0; i < 70; ++i)
        deep.append(process(100 + i, i == 69 ? 1 : 101 + i));
    // The parents nearest to 100, which are 101 to 164; 165 to 169 lie beyond the limit.
    QList<int32_t> first64;
    for (int32_t i = 1; i <= 64; ++i)
        first64.append(100 + i);

    // In the loop 30, 31, 32 the walk from 30 collects 31 and 32 and stops on meeting 30 again,
    // which is not added. From 42 it collects 40 but not 41, which 40 names as its parent though
    // the snapshot lacks it. With 11 and 12 both held, 11 is in the result only because it is
    // above 12.
    const Case cases[] = {
        {"nothing held", standardProcesses(), {}, {}},
        {"parent is the service manager", standardProcesses(), {20}, {}},
        {"whole chain above, never pid 1", standardProcesses(), {12}, {10, 11}},
        {"a held parent is an ancestor of its held child", standardProcesses(), {11, 12}, {10, 11}},
        {"held process itself is not included", standardProcesses(), {11}, {10}},
        {"parent missing from the snapshot", {process(40, 41), process(42, 40)}, {42}, {40}},
        {"loop ends at the first repeated pid",
         {process(30, 31), process(31, 32), process(32, 30)}, {30}, {31, 32}},
        {"deep chain cut after 64 parents", deep, {100}, first64},
    };
    for (const Case &c : cases) {
        const Snapshot s = snapshotOf(c.processes, keys(c.held));
        EXPECT_EQ(Recovery::ancestorsOfHeld(s), keys(c.expected)) << c.name;
    }
}

// Two orders are at work. Findings claim their processes by severity, then estimate, then detector
// order, and one that meets a claimed process is dropped whole. What is left is then sorted by
// estimate alone.
TEST(Recovery, DiagnoseFiltersAndOrders)
{
    struct Case {
        const char *name;
        QList<QList<Finding>> perDetector;
        // Pids here; keys() turns them into the ids that the snapshot stores.
        QList<int32_t> held;
        QStringList expected;
    };
    // In the case where other actions claim too, "a" goes first as important and claims 20. Then
    // "b" with 3 GiB claims 21, "c" loses over 20, and "d" comes last and loses over 21. Sorted by
    // estimate, "b" with 3 GiB stands before "a" with 1 GiB. Quits differ: "q2" beats "q1" on
    // severity because they share a bundle, yet "t" stays although it stops the process that "q2"
    // targets.
    const Case cases[] = {
        {"final order is by estimate alone",
         {{stop("a", Severity::important, 1 * GiB, {20})}, {plain("b", Severity::info, 2 * GiB, {21})}},
         {},
         {"b", "a"}},
        {"terminate of a held process is dropped",
         {{stop("a", Severity::important, 1 * GiB, {20}), stop("b", Severity::suggest, 1 * GiB, {21})}},
         {20},
         {"b"}},
        {"terminate of a held process's ancestor is dropped",
         {{stop("a", Severity::important, 1 * GiB, {11}), stop("b", Severity::suggest, 1 * GiB, {21})}},
         {12},
         {"b"}},
        {"quit whose own target is held is kept",
         {{quit("a", Severity::suggest, 1 * GiB, {20})}},
         {20},
         {"a"}},
        {"quit whose target is above a held process is dropped",
         {{quit("a", Severity::suggest, 1 * GiB, {10}), stop("b", Severity::suggest, 1 * GiB, {21})}},
         {12},
         {"b"}},
        {"second quit of one bundle is dropped; quits claim nothing",
         {{quit("q1", Severity::suggest, 1 * GiB, {20})},
          {quit("q2", Severity::important, 500 * MiB, {20}), stop("t", Severity::suggest, 300 * MiB, {20})}},
         {},
         {"q2", "t"}},
        {"quits of different bundles both stay",
         {{quit("q1", Severity::suggest, 1 * GiB, {20}),
           quit("q2", Severity::suggest, 1 * GiB, {21}, QStringLiteral("/Applications/Other.app"))}},
         {},
         {"q1", "q2"}},
        {"shared process: higher severity beats larger estimate",
         {{stop("a", Severity::suggest, 2 * GiB, {20, 21})}, {stop("b", Severity::important, 1 * GiB, {21, 22})}},
         {},
         {"b"}},
        {"shared process, equal severity: larger estimate wins",
         {{stop("a", Severity::suggest, 1 * GiB, {20})}, {stop("b", Severity::suggest, 2 * GiB, {20})}},
         {},
         {"b"}},
        {"shared process, all equal: earlier detector wins",
         {{stop("a", Severity::suggest, 1 * GiB, {20})}, {stop("b", Severity::suggest, 1 * GiB, {20})}},
         {},
         {"a"}},
        {"other actions and findings without a fix claim too",
         {{unload("a", Severity::important, 1 * GiB, {20}), plain("b", Severity::suggest, 3 * GiB, {21})},
          {stop("c", Severity::suggest, 2 * GiB, {20}), stop("d", Severity::info, 2 * GiB, {21, 22})}},
         {},
         {"b", "a"}},
        {"findings without targets are always kept",
         {{unload("a", Severity::suggest, 1 * GiB, {})}, {unload("b", Severity::suggest, 1 * GiB, {})}},
         {},
         {"a", "b"}},
    };
    for (const Case &c : cases) {
        const Snapshot s = snapshotOf(standardProcesses(), keys(c.held));
        EXPECT_EQ(idsOf(Recovery::diagnose(s, detectorsOf(c.perDetector))), c.expected) << c.name;
    }
}

TEST(Recovery, DiagnoseSortsTheHonestFindings)
{
    // Process 20 comes straight back, so "a" loses its fix and becomes
    // informational before the order is taken: "b" then claims process 20.
    Snapshot s = snapshotOf(standardProcesses());
    // Marks 20 as a process that is started again after it ends. Had the order been taken from the
    // original severities, the important "a" would have claimed 20 and "b" would be missing.
    s.sidecars.keepAlivePIDs = {20};
    const DetectorList detectors =
        detectorsOf({{stop("a", Severity::important, 1 * GiB, {20})},
                     {plain("b", Severity::suggest, 500 * MiB, {20})}});
    const QList<Finding> result = Recovery::diagnose(s, detectors);
    ASSERT_EQ(idsOf(result), QStringList{"b"});

    // Same detectors without the mark: "a" stays important, claims 20 first, and "b" is the one
    // dropped.
    s.sidecars.keepAlivePIDs.clear();
    const QList<Finding> unchanged = Recovery::diagnose(s, detectors);
    ASSERT_EQ(idsOf(unchanged), QStringList{"a"});
    // Compares the whole finding, so a diagnosis that altered one it had no reason to touch would
    // fail here.
    EXPECT_EQ(unchanged.first(), stop("a", Severity::important, 1 * GiB, {20}));
}

// The findings differ from a plain stop in one respect each, so that each reason for leaving one
// out is tested by itself. A low severity is no such reason: "upto" is only informational and
// still counts.
TEST(Recovery, RescuableAndBatching)
{
    Finding possible = stop("possible", Severity::suggest, 1 * GiB, {20});
    possible.estimate.confidence = Confidence::possible;
    const Finding zero = stop("zero", Severity::suggest, 0, {21});
    const Finding noFix = plain("nofix", Severity::suggest, 1 * GiB, {22});
    // Has a fix and a 1 GiB estimate, but the fix only installs something, so it counts neither as
    // rescuable nor as fit for a batch.
    const Finding companion = finding("companion", Severity::suggest, 1 * GiB, {},
                                      FixAction::InstallCompanion{QStringLiteral("Chrome")});
    const Finding small = stop("small", Severity::important, 200 * MiB, {23});
    Finding upTo = unload("upto", Severity::info, 700 * MiB, {});
    // An upper bound is still counted, unlike an estimate that is merely possible.
    upTo.estimate.confidence = Confidence::upTo;
    // Shares process 23 with "small": counted once, by the larger finding.
    const Finding shared = stop("shared", Severity::suggest, 500 * MiB, {23, 10});

    const QList<Finding> all{possible, zero, noFix, companion, small, upTo, shared};
    EXPECT_EQ(idsOf(Recovery::rescuable(all)), (QStringList{"upto", "shared", "small"}));
    // "shared" counts its process 23; "small" then adds only the part of its
    // estimate that no process accounts for.
    EXPECT_EQ(Recovery::rescuableBytes(all), 700 * MiB + 500 * MiB + 100 * MiB);

    Finding confirm = stop("confirm", Severity::suggest, 1 * GiB, {20});
    // The only difference from the first case below, which may be batched.
    confirm.needsConfirmation = true;
    struct Case {
        Finding finding;
        bool expected;
    };
    // A batch runs without asking about each finding, so a case must have a fix that frees memory
    // by itself, an estimate above zero that is more than possible, and no need for confirmation.
    // Quitting an app and changing editor settings stay out whatever their estimate.
    const Case cases[] = {
        {stop("stop", Severity::suggest, 1 * GiB, {20}), true},
        {unload("unload", Severity::suggest, 1 * GiB, {}), true},
        {finding("tabs", Severity::suggest, 1 * GiB, {},
                 FixAction::BrowserDiscard{QStringLiteral("Chrome"), {1, 2}}), true},
        {quit("quit", Severity::suggest, 1 * GiB, {20}), false},
        {finding("settings", Severity::suggest, 1 * GiB, {},
                 FixAction::EditorSettings{QStringLiteral("/home/u/settings.json")}), false},
        {companion, false},
        {confirm, false},
        {possible, false},
        {zero, false},
        {noFix, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Recovery::safeToBatch(c.finding), c.expected) << c.finding.id.toStdString();
}

TEST(Recovery, RecoverableCountsSharedProcessesOnce)
{
    // 800 MiB and 500 MiB findings share one 300 MiB process; each also names
    // one process of its own holding the rest of its estimate.
    Finding big = stop("big", Severity::suggest, 800 * MiB, {});
    Finding other = stop("other", Severity::suggest, 500 * MiB, {});
    Target sharedTarget = targetsOf({20}).first();
    // Replaces the default 100 MiB, so that each finding's targets add up exactly to its estimate:
    // 500 + 300 for "big" and 300 + 200 for "other".
    sharedTarget.footprint = 300 * MiB;
    Target bigOwn = targetsOf({21}).first();
    bigOwn.footprint = 500 * MiB;
    Target otherOwn = targetsOf({22}).first();
    otherOwn.footprint = 200 * MiB;
    // Sets the targets only. The actions were built from an empty list and still name no process,
    // which does not matter to the sum.
    big.targets = {bigOwn, sharedTarget};
    other.targets = {sharedTarget, otherOwn};
    // Passed smaller first on purpose: the larger finding must still be counted first, with 800
    // MiB, and "other" then adds its 500 less the shared 300. The plain sum would be 1300 MiB
    // instead of 1000.
    EXPECT_EQ(Recovery::recoverable({other, big}), 800 * MiB + 200 * MiB);
}

TEST(Recovery, RecentSwapInIsTheUpperMedianOfTheWindow)
{
    struct Case {
        const char *name;
        QList<Sample> samples;
        std::optional<double> expected;
    };
    // The first case has the rates 1, 3, 5 and 9, whose upper middle is 5; an average of the
    // middle two would be 4. It also fixes the edge of the window: were the sample exactly 60
    // seconds old left out, 1, 3 and 5 would give 3. One second older is outside. With no usable
    // rate the result is absent, not zero.
    const Case cases[] = {
        {"upper median of four",
         {sampleAt(now, 1), sampleAt(now.addSecs(-10), 5), sampleAt(now.addSecs(-20), 3),
          sampleAt(now.addSecs(-60), 9)},
         5},
        {"a single rate", {sampleAt(now, 7)}, 7},
        {"older samples and absent rates are ignored",
         {sampleAt(now.addSecs(-61), 100), sampleAt(now.addSecs(-5)), sampleAt(now, 2)},
         2},
        {"later samples count as recent", {sampleAt(now.addSecs(30), 4)}, 4},
        {"nothing in the window", {sampleAt(now.addSecs(-120), 4)}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Recovery::recentSwapIn(c.samples, 60, now), c.expected) << c.name;
}

TEST(Recovery, Registry)
{
    const DetectorList &registry = Recovery::detectors();
    // Compares addresses: each call must return the same list, not a new one built alike.
    EXPECT_EQ(&registry, &Recovery::detectors());
    ASSERT_FALSE(registry.isEmpty());
    EXPECT_EQ(registry.first()->id(), QStringLiteral("agents"));
    EXPECT_EQ(registry.first()->pack(), Pack::leftovers);
    for (const auto &detector : registry)
        EXPECT_NE(detector->pack(), Pack::core) << detector->id().toStdString();

    Finding window = stop("editor.Code.window.1", Severity::suggest, 1 * GiB, {20});
    // The helper set the detector id to the finding's id; this one needs the id of the detector
    // that makes window findings, since the choice of detectors is checked on it.
    window.detectorID = QStringLiteral("editor.window");
    // A window finding is re-run only by the per-window editor detector.
    ASSERT_EQ(Recovery::detectors(window).size(), 1);
    EXPECT_EQ(Recovery::detectors(window).first()->id(), QStringLiteral("editor.window"));
    // The standard processes include no editor window, so the detector finds nothing and the old
    // finding is not confirmed.
    EXPECT_EQ(Recovery::revalidate(window, snapshotOf(standardProcesses()),
                                   Recovery::detectors(window)),
              std::nullopt);
    // Other findings are checked against the full registry, because a finding from another
    // detector may claim their processes first.
    EXPECT_EQ(Recovery::detectors(stop("a", Severity::suggest, 1, {20})), registry);
}

// Runs the diagnosis again and accepts the fresh finding only if it asks for no more than the old
// one did. Fewer processes or a confirmation no longer needed are fine; a new process, a new
// confirmation or another action is not.
TEST(Recovery, RevalidateAcceptsOnlyWhatTheUserSaw)
{
    Finding old = stop("x", Severity::suggest, 300 * MiB, {20, 21, 22});

    Finding needsConfirmation = old;
    needsConfirmation.needsConfirmation = true;
    Finding agentsNow = old;
    agentsNow.agentsWorking = {QStringLiteral("Claude Code")};
    Finding noTargets = stop("x", Severity::suggest, 300 * MiB, {});
    Finding hiddenTarget = old;
    // The targets shown stay 20, 21 and 22 while the action would also stop 23. Comparing targets
    // alone would let this through, so the action's own list has to be checked too.
    hiddenTarget.fix->action = FixAction::Terminate{targetsOf({20, 23})};

    struct Case {
        const char *name;
        Finding old;
        QList<QList<Finding>> fresh;
        bool accepted;
    };
    // With one of three processes gone, 20 and 21 are still among those shown, so the smaller
    // finding passes. With 23 in place of 22 it fails, although the number of processes is the
    // same. In the last case "x" is found again, but the important "other" claims 21 first, so the
    // diagnosis drops "x" whole.
    const Case cases[] = {
        {"no longer found", old, {{stop("y", Severity::suggest, 1 * GiB, {20})}}, false},
        {"found without targets", old, {{noTargets}}, false},
        {"one of three exited", old, {{stop("x", Severity::suggest, 200 * MiB, {20, 21})}}, true},
        {"a new process among the targets", old,
         {{stop("x", Severity::suggest, 300 * MiB, {20, 21, 23})}}, false},
        {"the action would stop a process not shown", old, {{hiddenTarget}}, false},
        {"now needs confirmation", old, {{needsConfirmation}}, false},
        {"no longer needs confirmation", needsConfirmation, {{old}}, true},
        {"an agent now works there", old, {{agentsNow}}, false},
        {"agents worked there before and still do", agentsNow, {{agentsNow}}, true},
        {"fresh finding without a fix", old, {{plain("x", Severity::suggest, 300 * MiB, {20})}}, false},
        {"old finding without a fix", plain("x", Severity::suggest, 300 * MiB, {20, 21}), {{old}}, false},
        {"both without targets", noTargets, {{noTargets}}, true},
        {"action case changed", old, {{quit("x", Severity::suggest, 300 * MiB, {20})}}, false},
        {"quit unchanged", quit("x", Severity::suggest, 1 * GiB, {20}),
         {{quit("x", Severity::suggest, 900 * MiB, {20})}}, true},
        {"quit relaunch flag changed", quit("x", Severity::suggest, 1 * GiB, {20}),
         {{quit("x", Severity::suggest, 1 * GiB, {20}, QStringLiteral("/Applications/Sample.app"), true)}},
         false},
        {"quit bundle changed", quit("x", Severity::suggest, 1 * GiB, {20}),
         {{quit("x", Severity::suggest, 1 * GiB, {20}, QStringLiteral("/Applications/Other.app"))}},
         false},
        {"claimed by a stronger finding", old,
         {{stop("other", Severity::important, 100 * MiB, {21})}, {old}}, false},
    };
    for (const Case &c : cases) {
        const DetectorList detectors = detectorsOf(c.fresh);
        const std::optional<Finding> result =
            Recovery::revalidate(c.old, snapshotOf(standardProcesses()), detectors);
        ASSERT_EQ(result.has_value(), c.accepted) << c.name;
        if (result) {
            // The fresh finding is returned, never the old one.
            const QList<Finding> fresh = Recovery::diagnose(snapshotOf(standardProcesses()), detectors);
            // The accepted cases each feed in a single finding, so the first one of a new
            // diagnosis is the one to expect.
            EXPECT_EQ(*result, fresh.first()) << c.name;
        }
    }
}

namespace {

// A coding agent with MCP servers (one left behind by a closed client, two
// copies of another), an idle dev server, a language server left running and
// some plain processes.
Snapshot carriedMachine()
{
    // Sets the signature by hand, since recognition reads it, and a CPU use of zero, so that the
    // machine is idle.
    const auto record = [](int32_t pid, int32_t ppid, const QString &path, const QString &signature,
                           uint64_t footprint) {
        ProcessRecord r = test::process(pid, ppid, path, 5000);
        r.footprint = footprint;
        r.cpu = 0.0;
        r.signature = signature;
        return r;
    };
    const QString node = QStringLiteral("/usr/bin/node");
    const QString mcp = QStringLiteral("node server-filesystem mcp");
    // carriedCases() changes these by position: 1 is pid 301, 3 is pid 500 and 4 is pid 540. A
    // record added or moved among them would shift those changes to other processes, so new ones
    // belong at the end.
    QList<ProcessRecord> processes{
        record(300, 1, QStringLiteral("/home/u/.local/bin/claude"), QStringLiteral("claude"), 200 * MiB),
        record(301, 300, node, mcp, 300 * MiB),
        record(302, 300, node, mcp, 300 * MiB),
        record(500, 1, node, QStringLiteral("node server-github mcp"), 400 * MiB),
        record(540, 1, node, QStringLiteral("node vite dev"), 600 * MiB),
    };
    // Forty processes with plain texts, 600 to 639, which are there to be taken over unchanged in
    // each of the later readings.
    for (int32_t pid = 600; pid < 640; ++pid)
        processes.append(record(pid, 1, QStringLiteral("/usr/bin/worker"), QStringLiteral("worker"), 20 * MiB));
    // An editor window: its extension host with an agent below it.
    const QString cursor = QStringLiteral("/Applications/Cursor.app");
    processes.append(record(700, 1, cursor + QStringLiteral("/Contents/MacOS/Cursor"), QStringLiteral("Cursor"),
                            100 * MiB));
    processes.append(record(701, 700,
                            cursor + QStringLiteral("/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/"
                                                    "Cursor Helper (Plugin)"),
                            QStringLiteral("helper extension-host:user:app:1"), 300 * MiB));
    processes.append(record(702, 701, QStringLiteral("/home/u/.local/bin/codex"), QStringLiteral("codex"), 50 * MiB));
    // A language server whose editor has gone.
    processes.append(record(560, 1, QStringLiteral("/usr/bin/gopls"), QStringLiteral("gopls serve"), 250 * MiB));
    Snapshot s = snapshotOf(processes);
    // The client 450 is not among the processes; only the memory of past clients still knows it as
    // Claude. That is what makes server 500 one left behind by a closed client.
    s.sidecars.responsiblePIDs.insert(500, 450);
    s.sidecars.pastClients.insert(450, ClientMemory::Seen{5000, 0, QStringLiteral("Claude"), now});
    s.sidecars.observingSince = now.addSecs(-3600);
    return s;
}

struct CarriedCase {
    const char *what;
    Snapshot after;
    // True when the same processes are there with the same path, name and signature, whatever
    // their readings. It decides whether as much must be taken over as when nothing changed, or
    // less.
    bool sameTexts;
};

// The next readings of carriedMachine(), each with one kind of change.
QList<CarriedCase> carriedCases(const Snapshot &before)
{
    // Copies the first reading, moves its time on by 5 seconds and applies one change to the copy,
    // so the cases do not affect each other.
    const auto changed = [&](const std::function<void(Snapshot &)> &change) {
        Snapshot s = before;
        s.now = now.addSecs(5);
        change(s);
        return s;
    };
    return {
        {"nothing changed", changed([](Snapshot &) {}), true},
        {"readings moved", changed([](Snapshot &s) {
             // The footprint may be dereferenced because record() sets one for each process.
             for (ProcessRecord &p : s.processes) {
                 p.footprint = *p.footprint + MiB;
                 p.cpu = 1.0;
             }
         }), true},
        // Same process, another program: it must be recognised afresh.
        {"the dev server became an agent", changed([](Snapshot &s) {
             // Pid and start time stay, so the process id does too. A recognition looked up by id
             // alone would still call this a dev server.
             s.processes[4].path = QStringLiteral("/home/u/.local/bin/claude");
             s.processes[4].name = QStringLiteral("claude");
             s.processes[4].signature = QStringLiteral("claude");
         }), false},
        {"an agent's arguments changed", changed([](Snapshot &s) {
             s.processes[1].signature = QStringLiteral("node vite dev");
         }), false},
        {"a server ended", changed([](Snapshot &s) { s.processes.remove(3); }), false},
        {"a pid came back as another process", changed([](Snapshot &s) {
             // Here the pid stays and the start time differs, as when a number is used again. The
             // sidecars still name 450 as responsible for pid 500.
             s.processes[3].startSec += 100;
             s.processes[3].signature = QStringLiteral("node vite dev");
         }), false},
    };
}

} // namespace

TEST(Recovery, CarriedRecognitionsGiveTheFindingsOfAFreshDiagnosis)
{
    const DetectorList &registry = Recovery::detectors();
    const Snapshot before = carriedMachine();
    const QList<Finding> first = Recovery::diagnose(before, registry);
    ASSERT_FALSE(first.isEmpty());

    for (const CarriedCase &c : carriedCases(before)) {
        // New for each case, so that nothing recognised for one case is taken over in the next.
        SnapshotFacts::Carried carried;
        EXPECT_EQ(Recovery::diagnose(before, registry, carried), first) << c.what;
        // The first reading has nothing to take over, so passing the carried store must change
        // neither the findings nor the count.
        EXPECT_EQ(carried.reused(), 0) << c.what;
        const QList<Finding> fresh = Recovery::diagnose(c.after, registry);
        EXPECT_EQ(Recovery::diagnose(c.after, registry, carried), fresh) << c.what;
        // What did not change was taken over, not recognised again.
        EXPECT_GT(carried.reused(), 0) << c.what;
        // The measure for comparison: how much is taken over when the very same reading comes
        // twice. Changed texts, or a process less, must give a lower count, while moved readings
        // alone must give the same one.
        SnapshotFacts::Carried again;
        Recovery::diagnose(before, registry, again);
        Recovery::diagnose(before, registry, again);
        if (c.sameTexts)
            EXPECT_EQ(carried.reused(), again.reused()) << c.what;
        else
            EXPECT_LT(carried.reused(), again.reused()) << c.what;
        // A third reading like the second takes over all the second
        // recognised, the changed processes' new recognitions included.
        SnapshotFacts::Carried twice;
        Recovery::diagnose(c.after, registry, twice);
        Recovery::diagnose(c.after, registry, twice);
        EXPECT_EQ(Recovery::diagnose(c.after, registry, carried), fresh) << c.what;
        // The counts can only match if reused() speaks of the latest reading and is not a running
        // total: carried has been through three readings by now, twice through two.
        EXPECT_EQ(carried.reused(), twice.reused()) << c.what;
    }
}

// What a reading's other work takes from the facts its diagnosis shares (with
// recognitions carried from the reading before) is what it works out afresh.
TEST(Recovery, SharedFactsGiveWhatFreshOnesGive)
{
    const DetectorList &registry = Recovery::detectors();
    const Snapshot before = carriedMachine();
    // The fixture has something for each: an agent session, a hold candidate
    // (the agent's tree) and an editor window.
    ASSERT_FALSE(AgentSessions::sessions(before, {}, std::nullopt).isEmpty());
    ASSERT_FALSE(Hold::candidates(before, {}, Hold::minimumBytes).isEmpty());
    ASSERT_FALSE(EditorWindows::rows(before).isEmpty());

    for (const CarriedCase &c : carriedCases(before)) {
        SnapshotFacts::Carried carried;
        {
            // These facts end with the block, before the next ones are built on the same store;
            // carried is declared outside because it has to outlive both.
            const SnapshotFacts facts(before, &carried);
            Recovery::diagnose(facts, registry);
        }
        const SnapshotFacts facts(c.after, &carried);
        // The calls from here on use one facts object in turn, so a result that spoiled what it
        // shares with the next would show up as a difference from the fresh one.
        EXPECT_EQ(Recovery::diagnose(facts, registry), Recovery::diagnose(c.after, registry)) << c.what;
        EXPECT_EQ(EditorWindows::rows(facts), EditorWindows::rows(c.after)) << c.what;
        EXPECT_EQ(Hold::candidates(facts, {}, Hold::minimumBytes), Hold::candidates(c.after, {}, Hold::minimumBytes))
            << c.what;
        EXPECT_EQ(AgentSessions::sessions(facts, {}, std::nullopt), AgentSessions::sessions(c.after, {}, std::nullopt))
            << c.what;
        for (const ProcessRecord &p : c.after.processes) {
            // The functions called without a context are expected to agree with the shared facts
            // asked with the system's context.
            EXPECT_EQ(facts.clientName(p, ProcessNaming::Context::system()), clientName(p)) << c.what << " " << p.pid;
            EXPECT_EQ(facts.isDeveloper(p, ProcessNaming::Context::system()), p.isDeveloper())
                << c.what << " " << p.pid;
            EXPECT_EQ(facts.isAgent(p, ProcessNaming::Context::system()), p.isAgent()) << c.what << " " << p.pid;
            EXPECT_EQ(facts.isMCPServer(p), isMCPServer(p)) << c.what << " " << p.pid;
            EXPECT_EQ(facts.isLanguageServer(p), isLanguageServer(p)) << c.what << " " << p.pid;
            EXPECT_EQ(facts.isDevServer(p), isDevServer(p)) << c.what << " " << p.pid;
        }
        // Without this, facts that recognised each process anew would pass the comparisons above
        // and the carrying would go untested.
        EXPECT_GT(carried.reused(), 0) << c.what;
    }
}
