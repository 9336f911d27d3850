/*
 * Checks which processes would be started again after being stopped, and how a finding that offers
 * to stop them is corrected to match. Snapshots are built by hand from process records, whose
 * parent pids form a tree, plus sets of pids for services and kept-alive jobs.
 * Respawn::comingBack() picks the returning targets and names what restarts them;
 * Respawn::honest() takes a finding and a snapshot and leaves the finding alone, narrows it to
 * what stays stopped, or withdraws its fix. Whole findings are often compared, so a field changed
 * by mistake fails too.
 */
#include "core/fixes/Respawn.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QString sampleAgent = QStringLiteral("/Applications/Sample.app/Contents/MacOS/agent");

// The parent pid is what ties a process to a service that might restart it. A ppid of 1 puts it
// directly under the first process, with no service of the test in between.
ProcessRecord process(int32_t pid, int32_t ppid, const QString &path = QStringLiteral("/usr/bin/helper"))
{
    return test::process(pid, ppid, path, 7000);
}

// Identity is copied from the record, so the target matches its process in the snapshot. The
// footprint is passed separately, because the narrowing cases add it up to get the new estimate.
Target target(const ProcessRecord &r, uint64_t footprint)
{
    return Target(r.id(), r.pid, r.startSec, r.startUsec, r.uid, r.path, r.name, footprint,
                  r.path + QLatin1Char('\t'));
}

// The two sets mean different things: services are pids whose children may be restarted, keepAlive
// holds pids that are restarted themselves. The memory sample is the same for each snapshot, since
// the results here turn on the process tree and the pid sets.
Snapshot snapshotOf(QList<ProcessRecord> processes, QSet<int32_t> services, QSet<int32_t> keepAlive = {})
{
    const Sample sample(now, std::nullopt, std::nullopt, Pressure::normal, 16384 * MiB, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        Sample::thermalNormal, 0, 0, 0.0, std::nullopt, std::nullopt);
    Snapshot s{std::move(processes), sample, {}, now, 99, 1000, Sidecars()};
    s.sidecars.servicePIDs = std::move(services);
    s.sidecars.keepAlivePIDs = std::move(keepAlive);
    return s;
}

// The targets go into three places: the finding, the Terminate action and, as ids, the measuring
// scope. Narrowing has to change them together, or the fix would stop one set of processes and
// measure another. Texts, steps and agentsWorking are filled in so that losing one shows in a
// comparison.
Finding stopFinding(const QList<Target> &targets, uint64_t estimate)
{
    QStringList ids;
    for (const Target &t : targets)
        ids.append(t.processID);
    Finding f;
    f.id = QStringLiteral("leftovers.orphan-mcp");
    f.detectorID = f.id;
    f.pack = Pack::leftovers;
    f.title = QStringLiteral("Stop leftover helpers");
    f.explanation = QStringLiteral("These helpers outlived their app.");
    f.appName = QStringLiteral("Sample");
    f.targets = targets;
    f.estimate = Estimate{estimate, Confidence::measured};
    f.fix = Fix{QStringLiteral("Stop helpers"), QStringLiteral("Stops them."), QStringLiteral("Careful."),
                FixAction::Terminate{targets}, MeasureScope::Processes{ids}, false};
    f.severity = Severity::suggest;
    f.steps = {QStringLiteral("Review the list.")};
    f.agentsWorking = {QStringLiteral("Codex")};
    return f;
}

// Follows the restarter's name, as in "Quit Sample" plus this text, which is why it begins with a
// space.
const QString quitStep =
    QStringLiteral(" itself if you don't need it running (from its tray icon or its own Quit "
                   "command). That is what stops these for good; it starts again when you next open "
                   "it or log in.");

} // namespace

TEST(Respawn, EverythingComesBackSoTheFixGoes)
{
    const ProcessRecord job = process(70, 1);
    const Finding old = stopFinding({target(job, 900 * MiB)}, 900 * MiB);
    // Pid 70 is in the keep-alive set but not among the services, so that set is enough by itself.
    // No app stands behind the restart, and the text speaks of the service manager instead.
    const Finding result = Respawn::honest(old, snapshotOf({job}, {}, {70}));

    // Begins as a copy of the old finding, so what isn't changed below has to stay, the targets
    // among it. The new step goes in front of the existing one.
    Finding expected = old;
    expected.explanation = QStringLiteral("These helpers outlived their app. Stopping them would free "
                                          "almost nothing for long: the service manager starts them again "
                                          "within seconds.");
    expected.steps = {QStringLiteral("Stop the service that runs these if you don't need it (systemctl --user stop, "
                                     "then disable it so it doesn't start at login). That is what stops these for "
                                     "good."),
                      QStringLiteral("Review the list.")};
    expected.estimate = Estimate{0, Confidence::possible};
    expected.severity = Severity::info;
    expected.needsConfirmation = true;
    expected.fix.reset();
    EXPECT_EQ(result, expected);
}

TEST(Respawn, ServiceParentsThatAreTargetsRestartNothing)
{
    const ProcessRecord parent = process(60, 1, QStringLiteral("/usr/lib/sync/syncd"));
    const ProcessRecord a = process(61, 60);
    const ProcessRecord b = process(62, 60);
    const QList<Target> targets{target(parent, 100 * MiB), target(a, 100 * MiB), target(b, 100 * MiB)};

    // Pid 60 is a service and the parent of 61 and 62, but it is on the list itself. Once it is
    // stopped nothing is left to restart its children, and being a service doesn't bring it back
    // by itself.
    const Snapshot alone = snapshotOf({parent, a, b}, {60});
    EXPECT_EQ(Respawn::comingBack(targets, alone), Respawn::ComingBack{});
    const Finding old = stopFinding(targets, 300 * MiB);
    EXPECT_EQ(Respawn::honest(old, alone), old);

    // A service above the parent that is not being stopped brings all three back.
    const ProcessRecord above = process(50, 1, sampleAgent);
    QList<ProcessRecord> processes{above, parent, a, b};
    // Changes the snapshot's copy alone. The targets built from the earlier records still fit,
    // because a target isn't given a parent pid.
    processes[1].ppid = 50;
    const Snapshot underService = snapshotOf(processes, {50, 60});
    // 61 and 62 lie two levels below 50, so the search has to go on past 60, a service that is
    // being stopped. The name comes from 50 as well: Sample, not syncd.
    EXPECT_EQ(Respawn::comingBack(targets, underService), (Respawn::ComingBack{targets, QStringLiteral("Sample")}));
    const Finding result = Respawn::honest(old, underService);
    EXPECT_FALSE(result.fix);
    EXPECT_TRUE(result.explanation.endsWith(QStringLiteral(": Sample starts them again within seconds.")));
    EXPECT_EQ(result.steps.first(), QStringLiteral("Quit Sample") + quitStep);
    // Withdrawing the fix leaves the targets in place, so the finding still shows which processes
    // it is about.
    EXPECT_EQ(result.targets, targets);
}

TEST(Respawn, NarrowsToWhatStaysStopped)
{
    const ProcessRecord service = process(50, 1, sampleAgent);
    const ProcessRecord back1 = process(80, 50);
    // Its parent is 80, not the service. It comes back all the same, because the service is
    // further up its line of parents.
    const ProcessRecord back2 = process(81, 80);
    const ProcessRecord stay = process(90, 1);
    const ProcessRecord stay2 = process(91, 1);
    const Snapshot s = snapshotOf({service, back1, back2, stay, stay2}, {50});

    struct Case {
        const char *name;
        QList<Target> targets;
        uint64_t estimate;
        bool keepsFix;
        uint64_t newEstimate;
        QString explanationTail;
    };
    // The new estimate is the smaller of the old one and the sum of what stays: 250 + 250 = 500
    // MiB replaces 600 MiB, but an old 400 MiB is kept. The fix survives with exactly 150 MiB
    // staying; with 149 MiB it goes, the estimate drops to 0 and the text is the one used when
    // everything comes back.
    const Case cases[] = {
        {"600 MiB, 100 MiB returns",
         {target(back1, 100 * MiB), target(stay, 250 * MiB), target(stay2, 250 * MiB)}, 600 * MiB, true,
         500 * MiB, " 1 of them would be started again by Sample and is left alone."},
        {"the old estimate is kept when smaller",
         {target(back1, 100 * MiB), target(stay, 250 * MiB), target(stay2, 250 * MiB)}, 400 * MiB, true,
         400 * MiB, " 1 of them would be started again by Sample and is left alone."},
        {"two return", {target(back1, 10 * MiB), target(back2, 10 * MiB), target(stay, 150 * MiB)},
         170 * MiB, true, 150 * MiB, " 2 of them would be started again by Sample and are left alone."},
        {"exactly 150 MiB stays: narrowed", {target(back1, 1 * MiB), target(stay, 150 * MiB)}, 151 * MiB,
         true, 150 * MiB, " 1 of them would be started again by Sample and is left alone."},
        {"149 MiB stays: no fix", {target(back1, 1 * MiB), target(stay, 149 * MiB)}, 150 * MiB, false, 0,
         " Stopping them would free almost nothing for long: Sample starts them again within seconds."},
    };
    for (const Case &c : cases) {
        const Finding old = stopFinding(c.targets, c.estimate);
        const Finding result = Respawn::honest(old, s);
        EXPECT_EQ(result.explanation, old.explanation + c.explanationTail) << c.name;
        EXPECT_EQ(result.estimate.bytes, c.newEstimate) << c.name;
        ASSERT_EQ(result.fix.has_value(), c.keepsFix) << c.name;
        if (!c.keepsFix)
            continue;
        QList<Target> kept;
        QStringList keptIDs;
        for (const Target &t : c.targets) {
            // Pids 90 and 91 are the ones that stay stopped; 80 and 81 come back.
            if (t.pid >= 90) {
                kept.append(t);
                keptIDs.append(t.processID);
            }
        }
        Finding expected = old;
        // Taken from the result because it was compared above. Confidence, severity and steps have
        // to match the old finding, so narrowing doesn't downgrade what is left.
        expected.explanation = result.explanation;
        expected.estimate.bytes = c.newEstimate;
        expected.targets = kept;
        expected.fix->action = FixAction::Terminate{kept};
        expected.fix->scope = MeasureScope::Processes{keptIDs};
        EXPECT_EQ(result, expected) << c.name;
    }
}

TEST(Respawn, FindingsThatPassUnchanged)
{
    const ProcessRecord job = process(70, 1);
    // Pid 70 comes back in this snapshot, so the three findings below pass because of their kind
    // of fix, or the lack of one, and not because nothing is restarted.
    const Snapshot keptAlive = snapshotOf({job}, {70}, {70});
    const Finding stop = stopFinding({target(job, 900 * MiB)}, 900 * MiB);

    Finding restarts = stop;
    restarts.fix->restarts = true;
    Finding quits = stop;
    quits.fix->action = FixAction::QuitApp{QStringLiteral("/Applications/Sample.app"), false};
    Finding noFix = stop;
    noFix.fix.reset();

    for (const Finding &f : {restarts, quits, noFix})
        EXPECT_EQ(Respawn::honest(f, keptAlive), f);
    // Before the first job table arrives nothing is known to come back.
    EXPECT_EQ(Respawn::honest(stop, snapshotOf({job}, {}, {})), stop);
}

TEST(Respawn, NamesTheFirstRestarter)
{
    struct Case {
        const char *name;
        QString servicePath;
        QString expected;
    };
    // A path with an .app folder gives that folder's name without the suffix, whether the program
    // lies inside it or the path ends there. Other paths give their last part.
    const Case cases[] = {
        {"inside an app bundle", sampleAgent, "Sample"},
        {"an app bundle itself", QStringLiteral("/Applications/Tool.app"), "Tool"},
        {"a plain program", QStringLiteral("/usr/local/bin/syncd"), "syncd"},
    };
    for (const Case &c : cases) {
        const ProcessRecord service = process(50, 1, c.servicePath);
        const ProcessRecord child = process(80, 50);
        const Snapshot s = snapshotOf({service, child}, {50});
        // One byte is enough as a footprint: comingBack() reports who returns without a size
        // limit, unlike the 150 MiB that honest() asks for.
        EXPECT_EQ(Respawn::comingBack({target(child, 1)}, s).by, c.expected) << c.name;
    }

    // Target order decides: a keep-alive job first names the service manager.
    const ProcessRecord service = process(50, 1, sampleAgent);
    const ProcessRecord child = process(80, 50);
    const ProcessRecord job = process(70, 1);
    // Both targets come back for different reasons, 70 through the keep-alive set and 80 through
    // service 50, but the result has room for one name.
    const Snapshot s = snapshotOf({service, child, job}, {50, 70}, {70});
    const Respawn::ComingBack back = Respawn::comingBack({target(job, 1), target(child, 1)}, s);
    EXPECT_EQ(back.targets.size(), 2);
    EXPECT_EQ(back.by, QStringLiteral("the service manager"));
}

TEST(Respawn, ADesktopLauncherRestartsNothing)
{
    // The desktop shell runs as a service and starts applications as its own
    // children; a service's own workers do come back.
    const ProcessRecord shell = process(1700, 1, QStringLiteral("/usr/bin/gnome-shell"));
    const ProcessRecord editor = process(4390, 1700, QStringLiteral("/usr/share/code/code"));
    const ProcessRecord server = process(4400, 4390, QStringLiteral("/usr/bin/node"));
    const ProcessRecord audio = process(1502, 1, QStringLiteral("/usr/bin/pipewire"));
    const ProcessRecord worker = process(1510, 1502, QStringLiteral("/usr/libexec/worker"));
    Snapshot s = snapshotOf({shell, editor, server, audio, worker}, {1700, 1502});
    // The editor is listed here and the worker isn't. Both are direct children of a service, 1700
    // and 1502, yet the worker alone is expected back. The server below the editor stays stopped
    // as well, although 1700 is further up its line of parents.
    s.sidecars.unitPIDs = {1700, 4390, 1502};

    // Two targets that don't come back stand in front of the worker, so the expected name also
    // shows that they have no say in it.
    const QList<Target> targets{target(server, 1), target(editor, 1), target(worker, 1)};
    EXPECT_EQ(Respawn::comingBack(targets, s),
              (Respawn::ComingBack{{target(worker, 1)}, QStringLiteral("pipewire")}));
}
