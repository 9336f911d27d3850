/*
 * Covers the path from a process snapshot to the offer of closing idle agent sessions. Hand-made
 * process tables go through AgentSessionsDetector::detect, which groups agents with their helpers
 * and yields up to two findings here, and through AgentSessions, which lists sessions, builds a
 * close finding for one and revalidates it against a newer snapshot. The last test repeats this
 * with a real child process. Time is passed in through the snapshot, so hours of idleness need no
 * waiting.
 */
#include "core/diagnosis/AgentSessionsDetector.h"

#include "core/diagnosis/AgentSessions.h"
#include "core/diagnosis/Recovery.h"
#include "core/sampling/Collector.h"
#include "core/sampling/ProcessTree.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Handed to each table snapshot as the user it belongs to. Processes with another uid must not
// become targets.
constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
// This is 100,000 seconds, almost 28 hours, after startBase. Quiet time can't reach back before
// observation began, so the gap has to exceed the longest idle time in the tables, four hours.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);
// Every process of the tables starts here plus its pid; observation began then too.
constexpr qint64 startBase = 1'700'000'000;

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

// Built on first use and shared by the table tests, which reach it through a const reference.
const AgentSessionsDetector &detector()
{
    static const AgentSessionsDetector instance(QStringLiteral("agents"), Pack::leftovers, naming());
    return instance;
}

// The working folder is the home folder itself, which gives a session no project name. The CPU
// reading is set to zero on purpose: a process without a reading keeps its whole tree from
// counting as idle.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, uint64_t footprint = 10 * MiB)
{
    ProcessRecord r = test::process(pid, ppid, path, startBase);
    r.cwd = QStringLiteral("/home/u");
    r.footprint = footprint;
    r.cpu = 0;
    return r;
}

// A project name puts the working folder below src, and titles then show that name. The parent,
// 300, is in none of the tables, so the agent stands on its own unless a test changes its parent.
// The default path is recognised as Claude Code but isn't enough for the long-idle finding.
ProcessRecord agent(int32_t pid, const QString &project = QString(), uint64_t footprint = 10 * MiB,
                    const QString &path = QStringLiteral("/home/u/.local/bin/claude"))
{
    ProcessRecord r = proc(pid, 300, path, footprint);
    if (!project.isEmpty())
        r.cwd = QStringLiteral("/home/u/src/") + project;
    return r;
}

ProcessRecord helper(int32_t pid, int32_t ppid, uint64_t footprint = 10 * MiB)
{
    return proc(pid, ppid, QStringLiteral("/usr/bin/node"), footprint);
}

// The signature is what sets it apart from a plain helper. An agent with such a child counts as
// confirmed and can reach the long-idle finding.
ProcessRecord mcpServer(int32_t pid, int32_t ppid, uint64_t footprint = 10 * MiB)
{
    ProcessRecord r = helper(pid, ppid, footprint);
    r.signature = QStringLiteral("node server-filesystem mcp");
    return r;
}

// A snapshot observed since startBase, in which each agent was last active
// `quiet` seconds before now (as given per pid).
Snapshot snapshot(QList<ProcessRecord> processes, const QHash<int32_t, double> &quiet = {},
                  QSet<QString> held = {})
{
    Sidecars sidecars;
    sidecars.observingSince = QDateTime::fromSecsSinceEpoch(startBase, Qt::UTC);
    sidecars.heldProcessIDs = std::move(held);
    // A process without an entry gets no activity time at all. A helper left out of `quiet`
    // therefore doesn't make its agent look busy; the agent's own entry decides. The loop has to
    // run before the list is moved into the snapshot below.
    for (const ProcessRecord &r : processes) {
        if (quiet.contains(r.pid))
            sidecars.lastActive.insert(r.id(), now.addMSecs(-qint64(quiet.value(r.pid) * 1000)));
    }
    // 999 is the pid of the program itself, which must never appear among the processes to close.
    return Snapshot{std::move(processes), test::plainSample(now), {}, now, 999, me, std::move(sidecars)};
}

using test::pids;

// Gives an empty list when there is no fix or the fix doesn't terminate anything, so callers can
// compare without checking first. Otherwise the reference points into the finding, which must
// outlive it.
const QList<Target> &terminated(const Finding &finding)
{
    static const QList<Target> none;
    if (!finding.fix)
        return none;
    const auto *terminate = finding.fix->action.as<FixAction::Terminate>();
    return terminate ? terminate->targets : none;
}

const QString idleID = QStringLiteral("agents.idle-sessions");
const QString longID = QStringLiteral("agents.long-idle-sessions");
// Used when every session in the finding is Claude Code; a mix of agents gets the general text
// below.
const QString claudeCaution = QStringLiteral("You can pick a conversation up again with claude --resume.");
const QString anyCaution =
    QStringLiteral("Most agents can pick a conversation up again (for example claude --resume or codex resume).");

} // namespace

TEST(AgentSessionsDetector, ReportsOnlyQuietSessionsHoldingEnoughMemory)
{
    const QString originPath = QStringLiteral("/home/u/.claude/local/claude");
    const QString plainPath = QStringLiteral("/home/u/.local/bin/claude");
    const double minute = 60;
    const double hour = 3600;
    struct Case {
        const char *what;
        double quiet;
        QString path;
        bool mcp;
        uint64_t bytes; // agent and helper together, split evenly
        std::optional<double> helperCPU;
        QString expectedID; // empty: no finding
        Severity severity;
    };
    // The limits differ in whether they include their own value. Thirty minutes of quiet is
    // enough, but memory must exceed 150 MiB, and severity rises above 1 GiB, not at it. CPU use
    // must stay below 5 %, and an unknown reading counts as busy. From three hours on, a session
    // moves to the long-idle finding if its install path or an MCP server confirms the agent; an
    // unconfirmed one stays in the ordinary finding however long it is quiet.
    const Case cases[] = {
        {"29 minutes", 29 * minute, plainPath, false, 200 * MiB, 0.0, {}, Severity::suggest},
        {"30 minutes", 30 * minute, plainPath, false, 200 * MiB, 0.0, idleID, Severity::suggest},
        {"150 MiB exactly", 30 * minute, plainPath, false, 150 * MiB, 0.0, {}, Severity::suggest},
        {"2 bytes above 150 MiB", 30 * minute, plainPath, false, 150 * MiB + 2, 0.0, idleID, Severity::suggest},
        {"1 GiB exactly", 30 * minute, plainPath, false, GiB, 0.0, idleID, Severity::suggest},
        {"above 1 GiB", 30 * minute, plainPath, false, GiB + 2, 0.0, idleID, Severity::important},
        {"a helper without a CPU reading", 4 * hour, plainPath, false, 200 * MiB, std::nullopt, {},
         Severity::suggest},
        {"5 % CPU in the tree", 4 * hour, plainPath, false, 200 * MiB, 5.0, {}, Severity::suggest},
        {"4.9 % CPU in the tree", 4 * hour, plainPath, false, 200 * MiB, 4.9, idleID, Severity::suggest},
        {"4 hours, unconfirmed agent", 4 * hour, plainPath, false, 200 * MiB, 0.0, idleID, Severity::suggest},
        {"4 hours, installed by its own installer", 4 * hour, originPath, false, 200 * MiB, 0.0, longID,
         Severity::suggest},
        {"4 hours, running an MCP server", 4 * hour, plainPath, true, 200 * MiB, 0.0, longID, Severity::suggest},
        {"3 hours exactly", 3 * hour, originPath, false, 200 * MiB, 0.0, longID, Severity::suggest},
        {"a second short of 3 hours", 3 * hour - 1, originPath, false, 200 * MiB, 0.0, idleID,
         Severity::suggest},
    };
    for (const Case &c : cases) {
        // Each process gets half, which is why the cases go above a limit by 2 bytes: half of 150
        // MiB + 1 would round down, and the two halves would add up to the limit again.
        const ProcessRecord a = agent(500, {}, c.bytes / 2, c.path);
        ProcessRecord h = c.mcp ? mcpServer(501, 500, c.bytes / 2) : helper(501, 500, c.bytes / 2);
        h.cpu = c.helperCPU;
        // The helper has no activity entry, so the agent's quiet time is the one that counts.
        const QList<Finding> findings = detector().detect(snapshot({a, h}, {{500, c.quiet}}));
        if (c.expectedID.isEmpty()) {
            EXPECT_TRUE(findings.isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(findings.size(), 1) << c.what;
        EXPECT_EQ(findings.first().id, c.expectedID) << c.what;
        EXPECT_EQ(findings.first().severity, c.severity) << c.what;
    }
}

TEST(AgentSessionsDetector, WritesTitlesExplanationsAndCautions)
{
    // Appends helpers with consecutive pids under one parent. The ranges of a case must not
    // overlap, since a pid stands for one process in a snapshot.
    const auto withHelpers = [](QList<ProcessRecord> &list, int32_t parent, int count, int32_t firstPID) {
        for (int i = 0; i < count; ++i)
            list.append(helper(firstPID + i, parent));
    };
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QString title;
        QString appName;
        QString explanation;
        QString caution;
    };
    QList<Case> cases;
    {
        QList<ProcessRecord> p{agent(500, {}, 200 * MiB)};
        withHelpers(p, 500, 3, 501);
        cases.append({"one session, three helpers", p, QStringLiteral("1 idle Claude Code session running 3 helpers"),
                      QStringLiteral("Claude Code"),
                      QStringLiteral("Each Claude Code session starts its own copy of every MCP server. These "
                                     "sessions haven't done anything for 30+ minutes."),
                      claudeCaution});
    }
    cases.append({"a lone session", {agent(500, {}, 200 * MiB)},
                  QStringLiteral("1 idle Claude Code session running 0 helpers"), QStringLiteral("Claude Code"),
                  QStringLiteral("Each Claude Code session starts its own copy of every MCP server. These sessions "
                                 "haven't done anything for 30+ minutes."),
                  claudeCaution});
    {
        // The memory limit applies to the sessions together. The second one holds 10 MiB plus
        // seven helpers of 10 MiB, 80 MiB in all, and is still counted, because both reach 250
        // MiB.
        QList<ProcessRecord> p{agent(500, QStringLiteral("api"), 100 * MiB), agent(600, QStringLiteral("web"))};
        withHelpers(p, 500, 7, 501);
        withHelpers(p, 600, 7, 601);
        cases.append({"two sessions in two projects", p,
                      QStringLiteral("2 idle Claude Code sessions in api, web running 14 helpers"),
                      QStringLiteral("Claude Code"),
                      QStringLiteral("Each Claude Code session starts its own copy of every MCP server. These "
                                     "sessions haven't done anything for 30+ minutes."),
                      claudeCaution});
    }
    {
        // Two sessions share a folder name, which must appear once while the count still says 2.
        QList<ProcessRecord> p{agent(500, QStringLiteral("api"), 100 * MiB), agent(600, QStringLiteral("api"), 100 * MiB)};
        cases.append({"a project named once", p, QStringLiteral("2 idle Claude Code sessions in api running 0 helpers"),
                      QStringLiteral("Claude Code"),
                      QStringLiteral("Each Claude Code session starts its own copy of every MCP server. These "
                                     "sessions haven't done anything for 30+ minutes."),
                      claudeCaution});
    }
    {
        // The executable's name makes the second session a different agent, so title, app name,
        // explanation and caution all switch to the general wording.
        QList<ProcessRecord> p{agent(500, {}, 100 * MiB),
                               agent(600, {}, 100 * MiB, QStringLiteral("/home/u/.local/bin/codex"))};
        cases.append({"two different agents", p, QStringLiteral("2 idle AI coding sessions running 0 helpers"),
                      QStringLiteral("AI agents"),
                      QStringLiteral("Each agent session starts its own copy of every MCP server. These sessions "
                                     "haven't done anything for 30+ minutes."),
                      anyCaution});
    }
    {
        QList<ProcessRecord> p;
        // Five sessions of 40 MiB make 200 MiB, enough for a finding. Three projects are named and
        // the remaining two are counted.
        for (int i = 0; i < 5; ++i)
            p.append(agent(500 + 10 * i, QStringLiteral("p%1").arg(i + 1), 40 * MiB));
        cases.append({"five projects", p,
                      QStringLiteral("5 idle Claude Code sessions in p1, p2, p3 and 2 more running 0 helpers"),
                      QStringLiteral("Claude Code"),
                      QStringLiteral("Each Claude Code session starts its own copy of every MCP server. These "
                                     "sessions haven't done anything for 30+ minutes."),
                      claudeCaution});
    }
    {
        // The agent is hung below the editor, so the explanation names Cursor as the place where
        // the sessions run. The title and app name still speak of the agent.
        ProcessRecord a = agent(500, {}, 200 * MiB);
        a.ppid = 301;
        const ProcessRecord cursor = proc(301, 1, QStringLiteral("/Applications/Cursor.app/Contents/MacOS/Cursor"));
        cases.append({"a session inside a client application", {cursor, a},
                      QStringLiteral("1 idle Claude Code session running 0 helpers"), QStringLiteral("Claude Code"),
                      QStringLiteral("Each Claude Code session in Cursor starts its own copy of every MCP server. "
                                     "These sessions haven't done anything for 30+ minutes."),
                      claudeCaution});
    }
    for (const Case &c : cases) {
        QHash<int32_t, double> quiet;
        // One hour lies between the 30 minutes needed and the three hours where long-idle begins,
        // so each case yields exactly one finding.
        for (const ProcessRecord &r : c.processes)
            quiet.insert(r.pid, 3600);
        const QList<Finding> findings = detector().detect(snapshot(c.processes, quiet));
        ASSERT_EQ(findings.size(), 1) << c.what;
        const Finding &f = findings.first();
        EXPECT_EQ(f.title, c.title) << c.what;
        EXPECT_EQ(f.appName, c.appName) << c.what;
        EXPECT_EQ(f.explanation, c.explanation) << c.what;
        ASSERT_TRUE(f.fix.has_value()) << c.what;
        EXPECT_EQ(f.fix->caution, c.caution) << c.what;
    }

    // The long-idle wording.
    const QList<Finding> findings = detector().detect(
        snapshot({agent(500, QStringLiteral("api"), 200 * MiB), mcpServer(501, 500)}, {{500, 4 * 3600}}));
    // Four hours and an MCP server put this session in the long-idle finding. Its single helper
    // also checks the singular form.
    ASSERT_EQ(findings.size(), 1);
    EXPECT_EQ(findings.first().title, QStringLiteral("1 Claude Code session in api idle for 3+ hours running 1 helper"));
    EXPECT_EQ(findings.first().explanation,
              QStringLiteral("Each Claude Code session starts its own copy of every MCP server. These sessions "
                             "haven't done anything for 3 hours or more."));
}

TEST(AgentSessionsDetector, BuildsBothFindingsWithTheirTargets)
{
    // 500 and 600 have been idle for an hour; 700 (confirmed by its MCP
    // server) for four.
    const ProcessRecord a = agent(500, {}, 100 * MiB);
    const ProcessRecord b = agent(600, {}, 100 * MiB);
    const ProcessRecord c = agent(700, {}, 300 * MiB);
    // The helpers of 500 are deliberately split around 600, so the expected orders below can't
    // come from the input order alone.
    const QList<ProcessRecord> processes{a, helper(501, 500), b, helper(502, 500), helper(601, 600),
                                         c, mcpServer(701, 700)};
    const QList<Finding> findings =
        detector().detect(snapshot(processes, {{500, 3600}, {600, 3600}, {700, 4 * 3600}}));
    ASSERT_EQ(findings.size(), 2);

    // The long-idle finding comes first and can be carried out without asking again; the ordinary
    // one needs a confirmation.
    const Finding &longIdle = findings[0];
    EXPECT_EQ(longIdle.id, longID);
    EXPECT_EQ(longIdle.detectorID, longID);
    EXPECT_FALSE(longIdle.needsConfirmation);
    EXPECT_EQ(pids(longIdle.targets), (QList<int32_t>{700, 701}));
    // 300 MiB for the agent and 10 MiB for its server.
    EXPECT_EQ(longIdle.estimate, (Estimate{310 * MiB, Confidence::measured}));

    const Finding &idle = findings[1];
    EXPECT_EQ(idle.id, idleID);
    EXPECT_EQ(idle.detectorID, idleID);
    EXPECT_EQ(idle.pack, Pack::leftovers);
    EXPECT_TRUE(idle.needsConfirmation);
    EXPECT_EQ(idle.severity, Severity::suggest);
    // Two agents of 100 MiB and three helpers of 10 MiB.
    EXPECT_EQ(idle.estimate, (Estimate{230 * MiB, Confidence::measured}));
    // Targets are grouped by session, each agent followed by its helpers. The fix below holds the
    // same processes in another order, so the two lists aren't interchangeable.
    EXPECT_EQ(pids(idle.targets), (QList<int32_t>{500, 501, 502, 600, 601}));
    ASSERT_TRUE(idle.fix.has_value());
    EXPECT_EQ(idle.fix->label, QStringLiteral("Close idle sessions"));
    EXPECT_EQ(idle.fix->detail, QStringLiteral("Ends those sessions and their helpers. Active sessions are left alone."));
    EXPECT_FALSE(idle.fix->restarts);
    // The agents are closed first.
    EXPECT_EQ(pids(terminated(idle)), (QList<int32_t>{500, 600, 501, 502, 601}));
    // The scope lists process ids in the order of the targets, not in the closing order of the
    // fix.
    QStringList ids;
    for (const Target &t : idle.targets)
        ids.append(t.processID);
    EXPECT_EQ(idle.fix->scope, MeasureScope(MeasureScope::Processes{ids}));
    EXPECT_TRUE(idle.steps.isEmpty() && idle.agentsWorking.isEmpty());

    // The finding belongs to the detector's pack.
    const AgentSessionsDetector other(QStringLiteral("agents"), Pack::apps, naming());
    EXPECT_EQ(other.detect(snapshot(processes, {{500, 3600}, {600, 3600}, {700, 4 * 3600}})).first().pack, Pack::apps);
}

TEST(AgentSessionsDetector, LeavesHeldAndForeignProcessesAlone)
{
    // One agent with five children, of which four must be spared for different reasons: held,
    // another user's, the program itself, and a system path. One ordinary helper remains to show
    // that the rest of the session is still offered.
    const ProcessRecord a = agent(500, {}, 200 * MiB);
    const ProcessRecord held = helper(501, 500, 100 * MiB);
    ProcessRecord foreign = helper(502, 500, 100 * MiB);
    foreign.uid = 0;
    const ProcessRecord own = proc(999, 500, QStringLiteral("/opt/korvane/Korvane"), 100 * MiB);
    const ProcessRecord system = proc(503, 500, QStringLiteral("/usr/sbin/cupsd"), 100 * MiB);
    const ProcessRecord kept = helper(504, 500);
    const QList<ProcessRecord> processes{a, held, foreign, own, system, kept};

    const QList<Finding> findings = detector().detect(snapshot(processes, {{500, 3600}}, {held.id()}));
    ASSERT_EQ(findings.size(), 1);
    EXPECT_EQ(pids(findings.first().targets), (QList<int32_t>{500, 504}));
    // The estimate covers just what would be closed: 200 MiB and 10 MiB. The four spared
    // processes, 400 MiB together, don't count.
    EXPECT_EQ(findings.first().estimate.bytes, 210 * MiB);

    // A held agent is no candidate at all.
    EXPECT_TRUE(detector().detect(snapshot(processes, {{500, 3600}}, {a.id()})).isEmpty());
}

TEST(AgentSessionsDetector, MeasuresQuietTime)
{
    const ProcessRecord p = agent(500);
    const ProcessRecord h = helper(501, 500);
    // The start time of process 500, since table processes start at startBase plus their pid. The
    // two later times are floors: quiet time is counted from them when nothing newer is known.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(startBase + 500, Qt::UTC);
    const QDateTime observing = start.addSecs(600);
    const QDateTime workObserving = start.addSecs(1200);
    struct Case {
        const char *what;
        QDateTime observingSince;
        QHash<QString, QDateTime> lastActive;
        // No value means that work isn't recorded, so activity decides. An empty table means that
        // it is recorded and none was seen, so activity is ignored.
        std::optional<QHash<QString, QDateTime>> lastWorked;
        std::optional<QDateTime> workObservedSince;
        std::optional<double> expected;
    };
    const double sinceObserving = double(observing.secsTo(now));
    // Quiet time runs from the latest known event, but from no earlier than the agent's start or
    // the beginning of observation. Observed from before the start, it is 99,500 seconds; observed
    // from 600 seconds after, it is 98,900. An event later than now gives 0, not a negative
    // number. Where work is recorded, activity one minute ago doesn't matter: work 2,000 seconds
    // ago gives 2,000. Work older than its own floor gives the time since that floor.
    const Case cases[] = {
        {"not observing yet", now.addSecs(1), {}, std::nullopt, std::nullopt, std::nullopt},
        {"observed since before the start", start.addSecs(-100), {}, std::nullopt, std::nullopt,
         double(start.secsTo(now))},
        {"no activity recorded", observing, {}, std::nullopt, std::nullopt, sinceObserving},
        {"latest activity in the tree", observing, {{p.id(), now.addSecs(-900)}, {h.id(), now.addSecs(-300)}},
         std::nullopt, std::nullopt, 300.0},
        {"activity after now", observing, {{h.id(), now.addSecs(10)}}, std::nullopt, std::nullopt, 0.0},
        {"recorded work wins over activity", observing, {{h.id(), now.addSecs(-60)}},
         QHash<QString, QDateTime>{{p.id(), now.addSecs(-2000)}}, workObserving, 2000.0},
        {"work before the work floor", observing, {{h.id(), now.addSecs(-60)}},
         QHash<QString, QDateTime>{{p.id(), workObserving.addSecs(-1)}}, workObserving,
         double(workObserving.secsTo(now))},
        {"no work recorded, work floor from observation", observing, {{h.id(), now.addSecs(-60)}},
         QHash<QString, QDateTime>{}, std::nullopt, sinceObserving},
    };
    for (const Case &c : cases) {
        // The helper's sidecar values are replaced completely, so each case states everything that
        // the result depends on.
        Snapshot s = snapshot({p, h});
        s.sidecars.observingSince = c.observingSince;
        s.sidecars.lastActive = c.lastActive;
        s.sidecars.lastWorked = c.lastWorked;
        s.sidecars.workObservedSince = c.workObservedSince;
        EXPECT_EQ(AgentSessionsDetector::quietFor(p, {p, h}, s), c.expected) << c.what;
    }
    // An empty tree has nothing busy in it.
    Snapshot s = snapshot({p});
    s.sidecars.observingSince = observing;
    EXPECT_EQ(AgentSessionsDetector::quietFor(p, {}, s), sinceObserving);
}

TEST(AgentSessionsClose, ClosesOneSessionAndWhatItStarted)
{
    const ProcessRecord a = agent(500, QStringLiteral("api"), 100 * MiB);
    const ProcessRecord h = helper(501, 500, 50 * MiB);
    const ProcessRecord system = proc(502, 500, QStringLiteral("/usr/sbin/cupsd"), 5 * MiB);
    const Snapshot s = snapshot({a, h, system});
    // No status records are passed, so the state can't be known to be finished, and the close
    // below asks for confirmation.
    const QList<AgentSession> sessions = AgentSessions::sessions(s, {}, std::nullopt, naming());
    ASSERT_EQ(sessions.size(), 1);

    const auto finding = AgentSessions::closeFinding(sessions.first(), s);
    ASSERT_TRUE(finding.has_value());
    // The id contains the agent's process id, which ties the finding to this one session.
    EXPECT_EQ(finding->id, QStringLiteral("agents.close.") + a.id());
    EXPECT_EQ(finding->detectorID, QStringLiteral("agents.close"));
    EXPECT_EQ(finding->pack, Pack::leftovers);
    EXPECT_EQ(finding->title, QStringLiteral("Claude Code session in api"));
    EXPECT_EQ(finding->explanation, QStringLiteral("Closes this session and everything it started."));
    EXPECT_EQ(finding->appName, QStringLiteral("Claude Code"));
    // The system process is part of the session but not a target, so it is left running.
    EXPECT_EQ(pids(finding->targets), (QList<int32_t>{500, 501}));
    EXPECT_EQ(pids(terminated(*finding)), (QList<int32_t>{500, 501}));
    EXPECT_EQ(finding->fix->scope, MeasureScope(MeasureScope::Processes{{a.id(), h.id()}}));
    // Here the estimate is the whole session, 100 + 50 + 5 MiB, although the system process isn't
    // closed. The detector's finding counts its targets alone.
    EXPECT_EQ(finding->estimate, (Estimate{155 * MiB, Confidence::measured}));
    EXPECT_EQ(finding->fix->label, QStringLiteral("Close session"));
    EXPECT_EQ(finding->fix->detail, QStringLiteral("Asks the session and what it started to quit. Nothing is forced."));
    EXPECT_FALSE(finding->fix->caution.has_value());
    EXPECT_FALSE(finding->fix->restarts);
    EXPECT_EQ(finding->severity, Severity::suggest);
    EXPECT_TRUE(finding->needsConfirmation);

    // Works on a copy, changed step by step. Without a project the title loses its "in" part, and
    // a finished session can be closed without confirmation.
    AgentSession session = sessions.first();
    session.project.reset();
    session.state = AgentState::finished;
    EXPECT_EQ(AgentSessions::closeFinding(session, s)->title, QStringLiteral("Claude Code session"));
    EXPECT_FALSE(AgentSessions::closeFinding(session, s)->needsConfirmation);

    // A blocked session yields no finding, even though it is finished and its processes could
    // otherwise be closed.
    session.blocked = QStringLiteral("This session is protected.");
    EXPECT_FALSE(AgentSessions::closeFinding(session, s).has_value());

    // The agent itself cannot be closed: its helpers alone are not closed either.
    AgentSession lowAgent = sessions.first();
    lowAgent.processes.first().pid = 1;
    // The session's id is taken again from the changed process, so the session and its first
    // process still agree.
    lowAgent.id = lowAgent.processes.first().id();
    EXPECT_FALSE(AgentSessions::closeFinding(lowAgent, s).has_value());
}

TEST(AgentSessionsClose, RevalidatesJustBeforeClosing)
{
    const ProcessRecord a = agent(500, QStringLiteral("api"), 100 * MiB);
    const ProcessRecord h = helper(501, 500, 50 * MiB);
    const ProcessRecord late = helper(502, 500, 70 * MiB);
    // Builds the status record for pid 500 with the agent's own start time, so the record fits
    // this process. The word is the one thing that varies: "idle" makes the session finished,
    // "waiting" makes it need the user.
    const auto status = [&](const QString &word) {
        return QHash<int32_t, AgentRecord>{
            {500, AgentRecord(500, QDateTime::fromSecsSinceEpoch(qint64(a.startSec), Qt::UTC), word,
                              now.addSecs(-600), std::nullopt, std::nullopt)}};
    };
    // Takes the first session and dereferences the result unchecked, so it fits only snapshots
    // that hold a session which can be closed.
    const auto approve = [&](const Snapshot &s, const QHash<int32_t, AgentRecord> &records) {
        return *AgentSessions::closeFinding(AgentSessions::sessions(s, records, std::nullopt, naming()).first(), s);
    };
    const auto revalidate = [&](const Finding &approved, const Snapshot &s, const QHash<int32_t, AgentRecord> &records) {
        return AgentSessions::revalidate(approved, s, records, std::nullopt, naming());
    };

    // Approved while finished and not in front: no confirmation was asked.
    const Finding approved = approve(snapshot({a, h}), status(QStringLiteral("idle")));
    ASSERT_FALSE(approved.needsConfirmation);

    // A helper that started after the approval is left alone.
    const auto fresh = revalidate(approved, snapshot({a, h, late}), status(QStringLiteral("idle")));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(pids(fresh->targets), (QList<int32_t>{500, 501}));
    EXPECT_EQ(pids(terminated(*fresh)), (QList<int32_t>{500, 501}));
    // 100 MiB and 50 MiB. The late helper's 70 MiB is neither closed nor counted, so the result
    // never grows beyond what was approved.
    EXPECT_EQ(fresh->estimate, (Estimate{150 * MiB, Confidence::measured}));
    EXPECT_EQ(fresh->fix->scope, MeasureScope(MeasureScope::Processes{{a.id(), h.id()}}));
    EXPECT_EQ(fresh->id, approved.id);

    // The session now waits for the user: the close needs a confirmation it never got.
    EXPECT_FALSE(revalidate(approved, snapshot({a, h}), status(QStringLiteral("waiting"))).has_value());
    // A close approved with confirmation stays valid whatever the state.
    const Finding confirmed = approve(snapshot({a, h}), status(QStringLiteral("waiting")));
    EXPECT_TRUE(revalidate(confirmed, snapshot({a, h}), status(QStringLiteral("idle"))).has_value());

    // The agent has ended, was replaced under the same pid, or is now blocked.
    EXPECT_FALSE(revalidate(approved, snapshot({h}), {}).has_value());
    // The pid stays the same and the start moves by one second. Pids are reused by the system, so
    // a matching pid alone must not carry an approval over to another process.
    ProcessRecord replaced = a;
    replaced.startSec += 1;
    EXPECT_FALSE(revalidate(approved, snapshot({replaced, h}), {}).has_value());
    // A held helper blocks the close of the whole session here. The detector treats it
    // differently: it leaves the held helper out and still offers the rest.
    EXPECT_FALSE(revalidate(approved, snapshot({a, h}, {}, {h.id()}), status(QStringLiteral("idle"))).has_value());

    // Only close findings are revalidated here.
    Finding other = approved;
    // Everything else in the finding is valid, so the refusal comes from the detector id.
    other.detectorID = idleID;
    EXPECT_FALSE(revalidate(other, snapshot({a, h}), status(QStringLiteral("idle"))).has_value());
}

namespace {

// The fake agent, running as a child of this test, with a status file in a
// home folder of its own. Stopping it (here or on any early return) makes it
// kill and reap its own children before it exits.
class FakeAgent {
public:
    // Starts the program and waits until it reports "ready" and the pids of its two children.
    // Returns false on a timeout or any other answer. The children are known only after success,
    // so callers must check the result before reading them.
    bool start(const QString &executable, const QString &workingDirectory)
    {
        m_process.setProgram(executable);
        m_process.setArguments({QStringLiteral("--hold-mib"), QString::number(holdMiB)});
        m_process.setWorkingDirectory(workingDirectory);
        // Error output goes straight to the test's own, which keeps it out of the line that is
        // parsed below.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(30'000))
            return false;
        QByteArray line;
        // A pipe may deliver the line in pieces, so reading goes on until the line end arrives.
        // The time limit applies to each wait, not to the whole loop.
        while (!line.endsWith('\n')) {
            if (!m_process.waitForReadyRead(60'000))
                return false;
            line += m_process.readAll();
        }
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() != 3 || words[0] != "ready")
            return false;
        children = {words[1].toInt(), words[2].toInt()};
        return true;
    }

    int32_t pid() const { return int32_t(m_process.processId()); }

    // Asks first and forces only after 30 seconds, because a killed process gets no chance to end
    // its children. Calling it again after the program has ended does nothing, so an explicit stop
    // and the destructor can both run.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(30'000)) {
            m_process.kill();
            m_process.waitForFinished(30'000);
        }
    }

    // Must run before m_process is destroyed, since QProcess kills a program that is still
    // running.
    ~FakeAgent() { stop(); }

    // Above the detector's limit of 150 MiB, so this one session is enough for a finding.
    static constexpr int holdMiB = 160;
    QList<int32_t> children;

private:
    QProcess m_process;
};

// This test process and everything below it, from one pass over the live
// process table: what else runs on the machine (a developer's own agent
// sessions) must not change what the test sees.
QList<ProcessRecord> ownSubtree(const QList<ProcessRecord> &all)
{
    // An empty list means that the test process wasn't in the pass; the search for the agent's
    // record then fails the test.
    for (const ProcessRecord &r : all) {
        if (r.pid == int32_t(getpid()))
            return ProcessTree(all).tree(r);
    }
    return {};
}

} // namespace

TEST(AgentSessionsLive, ListsAnIdleAgentAndForgetsItOnceItExits)
{
    // Beside the test program rather than in the system's temporary folder,
    // which may forbid running programs.
    QTemporaryDir root(QCoreApplication::applicationDirPath() + QStringLiteral("/korvane-agent-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("bin")) && dir.mkpath(QStringLiteral("home"))
                && dir.mkpath(QStringLiteral("work/demo-project")));
    // Recognised as the agent by its executable's name.
    const QString executable = dir.filePath(QStringLiteral("bin/claude"));
    // The copy gets the name that recognition depends on. Its permissions are then set explicitly,
    // so that it can be executed whatever the source file allowed.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_HELPER_fake_claude), executable));
    ASSERT_TRUE(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    FakeAgent fake;
    // The last part of the working folder becomes the session's project name, which the title is
    // checked against later.
    ASSERT_TRUE(fake.start(executable, dir.filePath(QStringLiteral("work/demo-project"))));
    // Kept in a variable because QProcess no longer gives a pid once the program has ended, and
    // the checks after the stop still need it.
    const int32_t agentPID = fake.pid();

    // Two passes, so every process has a CPU reading.
    Collector collector;
    // The first pass supplies the earlier CPU times. A rate needs two passes at least the minimum
    // interval apart, and the extra 0.2 seconds gives the wait some margin. Without a rate, the
    // tree would count as busy.
    collector.collect(false, false);
    const QDateTime observingSince = SystemClock::shared().now();
    SystemClock::shared().sleep(Collector::minimumRateInterval + 0.2);
    const Collection pass = collector.collect(false, false);

    // Judged two hours later, with nothing recorded in between.
    Snapshot s{ownSubtree(pass.processes), pass.sample, {}, observingSince.addSecs(7200), int32_t(getpid()),
               uint32_t(getuid()), Sidecars()};
    // The agent was already running at this point, so with no recorded activity its quiet time is
    // exactly the 7,200 seconds added above. Two hours is past the 30 minutes needed and short of
    // three hours, which makes this an ordinary idle finding.
    s.sidecars.observingSince = observingSince;
    const auto agentRecord = std::find_if(s.processes.cbegin(), s.processes.cend(),
                                          [&](const ProcessRecord &r) { return r.pid == agentPID; });
    ASSERT_NE(agentRecord, s.processes.cend());

    // The status file uses milliseconds, while the process table gives seconds and microseconds.
    // The value has to describe the same start, or the record wouldn't belong to this process.
    const qint64 startedAt = qint64(agentRecord->startSec) * 1000 + qint64(agentRecord->startUsec) / 1000;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString sessions = ClaudeSessionRegistry::directory(home);
    ASSERT_TRUE(QDir().mkpath(sessions));
    {
        // The file is named after the pid. The surrounding block closes it, and so writes it out
        // in full, before the registry reads the folder.
        QFile file(QDir(sessions).filePath(QString::number(agentPID) + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("pid"), agentPID},
                                             {QStringLiteral("startedAt"), double(startedAt)},
                                             {QStringLiteral("status"), QStringLiteral("idle")},
                                             {QStringLiteral("statusUpdatedAt"), double(startedAt)},
                                             {QStringLiteral("name"), QStringLiteral("demo chat")}})
                       .toJson());
    }
    const auto records = ClaudeSessionRegistry::load({agentPID}, sessions);
    ASSERT_TRUE(records.contains(agentPID));

    const QList<AgentSession> listed = AgentSessions::sessions(s, records, std::nullopt);
    ASSERT_EQ(listed.size(), 1);
    const AgentSession &session = listed.first();
    EXPECT_EQ(session.pid, agentPID);
    EXPECT_EQ(session.agent, QStringLiteral("Claude Code"));
    EXPECT_EQ(session.project, QStringLiteral("demo-project"));
    EXPECT_EQ(session.state, AgentState::finished);
    EXPECT_EQ(session.name, QStringLiteral("demo chat"));
    EXPECT_FALSE(session.blocked.has_value());
    // A lower bound, because the status was last updated when the agent started, which is before
    // observation began.
    EXPECT_GE(session.idle(s.now).value_or(0), 7200.0);
    QList<int32_t> helpers;
    // The agent is the first process of its session, so skipping one leaves the helpers.
    for (const ProcessRecord &r : session.processes.mid(1)) {
        helpers.append(r.pid);
        EXPECT_EQ(r.name, QStringLiteral("sleep"));
    }
    // The process table and the agent may give the children in different orders, so both lists are
    // sorted before they are compared.
    std::sort(helpers.begin(), helpers.end());
    QList<int32_t> children = fake.children;
    std::sort(children.begin(), children.end());
    EXPECT_EQ(helpers, children);
    EXPECT_EQ(session.helperCount(), 2);
    // A lower bound again: the program has memory of its own on top of what it was told to hold,
    // and the helpers are counted too.
    EXPECT_GE(session.bytes, uint64_t(FakeAgent::holdMiB) * MiB);

    // Default construction, unlike the shared detector of the table tests, which is given a naming
    // context for its invented home folder.
    const AgentSessionsDetector live;
    const QList<Finding> findings = live.detect(s);
    ASSERT_EQ(findings.size(), 1);
    const Finding &idle = findings.first();
    EXPECT_EQ(idle.id, idleID);
    EXPECT_EQ(idle.title, QStringLiteral("1 idle Claude Code session in demo-project running 2 helpers"));
    EXPECT_EQ(idle.estimate.bytes, session.bytes);
    // The agent and its two helpers, with the agent first in the closing order.
    ASSERT_EQ(terminated(idle).size(), 3);
    EXPECT_EQ(terminated(idle).first().pid, agentPID);
    const auto close = AgentSessions::closeFinding(session, s);
    ASSERT_TRUE(close.has_value());

    // The agent exits; a fresh pass no longer finds it or its idle finding.
    fake.stop();
    const Collection after = collector.collect(false, false);
    // Time, user and sidecars are carried over unchanged, so the missing processes are the one
    // thing that can alter the results.
    Snapshot fresh{ownSubtree(after.processes), after.sample, {}, s.now, s.ownPID, s.uid, s.sidecars};
    // The status file is still in its folder. The session must vanish all the same, because a
    // record without a running process doesn't make a session.
    const auto freshRecords = ClaudeSessionRegistry::load({agentPID}, sessions);
    EXPECT_TRUE(AgentSessions::sessions(fresh, freshRecords, std::nullopt).isEmpty());
    EXPECT_TRUE(live.detect(fresh).isEmpty());
    EXPECT_FALSE(AgentSessions::revalidate(*close, fresh, freshRecords, std::nullopt).has_value());
    // Both kinds of approval, for the single session and for the idle finding, must lapse once the
    // agent is gone.
    EXPECT_FALSE(Recovery::revalidate(idle, fresh, Recovery::detectors(idle)).has_value());
}
