#include "core/diagnosis/AgentSessions.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'010'000, Qt::UTC);

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, uint64_t footprint = 10 * MiB)
{
    ProcessRecord r = test::process(pid, ppid, path, 1'700'000'000);
    r.cwd = QStringLiteral("/home/u");
    r.footprint = footprint;
    r.cpu = 0;
    r.growth = 0;
    return r;
}

ProcessRecord claude(int32_t pid, int32_t ppid = 300, const QString &project = QString())
{
    ProcessRecord r = proc(pid, ppid, QStringLiteral("/home/u/.local/bin/claude"));
    if (!project.isEmpty())
        r.cwd = QStringLiteral("/home/u/src/") + project;
    return r;
}

ProcessRecord helper(int32_t pid, int32_t ppid, uint64_t footprint = 10 * MiB)
{
    return proc(pid, ppid, QStringLiteral("/usr/bin/node"), footprint);
}

Snapshot snapshot(QList<ProcessRecord> processes, QSet<QString> held = {})
{
    const Sample sample(now, std::nullopt, std::nullopt, Pressure::normal, 16ull << 30, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        Sample::thermalNormal, int(processes.size()), 0, 0.0, std::nullopt,
                        std::nullopt);
    Sidecars sidecars;
    sidecars.heldProcessIDs = std::move(held);
    return Snapshot{std::move(processes), sample, {}, now, 999, me, std::move(sidecars)};
}

QList<AgentSession> sessionsOf(const Snapshot &s, const QHash<int32_t, AgentRecord> &records = {},
                               const std::optional<QString> &front = std::nullopt)
{
    return AgentSessions::sessions(s, records, front, naming());
}

using test::pids;

AgentRecord statusFile(const ProcessRecord &process, const QString &status, std::optional<QDateTime> since,
                       qint64 startOffsetSeconds = 0)
{
    return AgentRecord(process.pid,
                       QDateTime::fromSecsSinceEpoch(qint64(process.startSec) + startOffsetSeconds, Qt::UTC),
                       status, std::move(since), QStringLiteral("input"), QStringLiteral(" chat\n"));
}

} // namespace

TEST(AgentSessions, NoAgentsGiveNoSessions)
{
    const QList<AgentSession> none = sessionsOf(snapshot({helper(500, 300), proc(300, 1, "/usr/bin/zsh")}));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(AgentSessions::total(none), 0u);
}

TEST(AgentSessions, GroupsEachAgentWithEverythingItStarted)
{
    ProcessRecord agent = claude(500, 300, QStringLiteral("api"));
    ProcessRecord mcp = helper(501, 500, 40 * MiB);
    mcp.growth = 5;
    ProcessRecord subAgent = claude(502, 500);
    subAgent.growth = -2;
    ProcessRecord grandchild = helper(503, 502, 20 * MiB);
    ProcessRecord foreign = helper(504, 500, 500 * MiB);
    foreign.uid = 0;
    const Snapshot s = snapshot({proc(300, 1, "/usr/bin/zsh"), agent, mcp, subAgent, grandchild, foreign});

    const QList<AgentSession> sessions = sessionsOf(s);
    // The sub-agent is part of the outer session only; the other user's
    // process is in no session.
    ASSERT_EQ(sessions.size(), 1);
    const AgentSession &session = sessions.first();
    EXPECT_EQ(session.id, agent.id());
    EXPECT_EQ(session.pid, 500);
    EXPECT_EQ(session.agent, QStringLiteral("Claude Code"));
    EXPECT_EQ(session.project, QStringLiteral("api"));
    EXPECT_EQ(pids(session.processes), (QList<int32_t>{500, 501, 502, 503}));
    EXPECT_EQ(session.helperCount(), 3);
    EXPECT_EQ(session.bytes, 80 * MiB);
    EXPECT_EQ(AgentSessions::total(sessions), 80 * MiB);
    EXPECT_EQ(session.growth, 3);
    EXPECT_EQ(session.started, QDateTime::fromSecsSinceEpoch(1'700'000'500, Qt::UTC));
    EXPECT_EQ(session.state, AgentState::unknown);
    EXPECT_FALSE(session.blocked.has_value());
    EXPECT_FALSE(session.host.has_value());
    EXPECT_FALSE(session.inFront);

    // One process without a growth reading leaves the session without one.
    QList<ProcessRecord> processes = s.processes;
    processes[3].growth.reset();
    EXPECT_FALSE(sessionsOf(snapshot(processes)).first().growth.has_value());
}

TEST(AgentSessions, FindsTheApplicationTheSessionRunsIn)
{
    const auto appProcess = [](int32_t pid, int32_t ppid, const QString &path) { return proc(pid, ppid, path); };
    ProcessRecord otherUsers = proc(310, 1, QStringLiteral("/Applications/Cursor.app/Contents/MacOS/Cursor"));
    otherUsers.uid = 0;
    struct Case {
        const char *what;
        QList<ProcessRecord> above; // the agent's parent is pid 300
        std::optional<QString> host;
        std::optional<QString> bundle;
    };
    const Case cases[] = {
        {"a bundle two steps up",
         {appProcess(300, 301, "/bin/zsh"),
          appProcess(301, 1, "/Applications/Cursor.app/Contents/Frameworks/Cursor Helper.app/Contents/MacOS/x")},
         QStringLiteral("Cursor"), QStringLiteral("/Applications/Cursor.app")},
        {"a Linux install folder",
         {appProcess(300, 301, "/usr/bin/bash"), appProcess(301, 1, "/usr/share/code/code")},
         QStringLiteral("code"), QStringLiteral("/usr/share/code")},
        {"the chain reaches pid 1 first",
         {appProcess(300, 1, "/usr/bin/bash"), appProcess(1, 0, "/Applications/Launcher.app/Contents/MacOS/l")},
         std::nullopt, std::nullopt},
        {"another user's process stops the walk",
         {appProcess(300, 310, "/usr/bin/bash"), otherUsers}, std::nullopt, std::nullopt},
        {"a cycle", {appProcess(300, 301, "/usr/bin/bash"), appProcess(301, 300, "/usr/bin/tmux")}, std::nullopt,
         std::nullopt},
    };
    for (const Case &c : cases) {
        QList<ProcessRecord> processes = c.above;
        processes.append(claude(500, 300));
        const QList<AgentSession> sessions = sessionsOf(snapshot(processes));
        ASSERT_EQ(sessions.size(), 1) << c.what;
        EXPECT_EQ(sessions.first().host, c.host) << c.what;
        EXPECT_EQ(sessions.first().hostBundle, c.bundle) << c.what;
    }
}

TEST(AgentSessions, SaysWhyASessionCannotBeClosed)
{
    const ProcessRecord agent = claude(500);
    const ProcessRecord child = helper(501, 500);
    const ProcessRecord own = proc(999, 500, QStringLiteral("/opt/korvane/Korvane"));
    ProcessRecord foreignHeld = helper(505, 500);
    foreignHeld.uid = 0;
    ProcessRecord lowAgent = claude(1); // pid 1 of the namespace
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QSet<QString> held;
        std::optional<QString> blocked;
    };
    const Case cases[] = {
        {"closable", {agent, child}, {}, std::nullopt},
        {"this program inside, even when held", {agent, child, own}, {child.id()},
         QStringLiteral("Korvane is running inside this session.")},
        {"a held helper", {agent, child}, {child.id()}, QStringLiteral("Part of it is on hold. Resume it first.")},
        {"a held process below the agent outside its tree", {agent, foreignHeld}, {foreignHeld.id()},
         QStringLiteral("Part of it is on hold. Resume it first.")},
        {"an agent this program may not signal", {lowAgent}, {}, QStringLiteral("This session is protected.")},
    };
    for (const Case &c : cases) {
        const QList<AgentSession> sessions = sessionsOf(snapshot(c.processes, c.held));
        ASSERT_EQ(sessions.size(), 1) << c.what;
        EXPECT_EQ(sessions.first().blocked, c.blocked) << c.what;
    }
}

TEST(AgentSessions, TakesStateAndNameOnlyFromTheProcessesOwnFile)
{
    const ProcessRecord trusted = claude(500);
    const ProcessRecord stale = claude(600);
    const ProcessRecord codex = proc(700, 300, QStringLiteral("/home/u/.local/bin/codex"));
    const QDateTime since = now.addSecs(-600);
    const QHash<int32_t, AgentRecord> records{
        {500, statusFile(trusted, QStringLiteral("waiting"), since)},
        {600, statusFile(stale, QStringLiteral("busy"), since, 121)},
        {700, statusFile(codex, QStringLiteral("idle"), since)},
    };
    QHash<int32_t, AgentSession> byPID;
    for (const AgentSession &session : sessionsOf(snapshot({trusted, stale, codex}), records))
        byPID.insert(session.pid, session);

    EXPECT_EQ(byPID.value(500).state, AgentState::waiting);
    EXPECT_EQ(byPID.value(500).since, since);
    EXPECT_EQ(byPID.value(500).waitingFor, QStringLiteral("input"));
    EXPECT_EQ(byPID.value(500).name, QStringLiteral("chat"));
    EXPECT_EQ(byPID.value(500).idle(now), 600.0);

    EXPECT_EQ(byPID.value(600).state, AgentState::unknown);
    EXPECT_FALSE(byPID.value(600).name.has_value());
    // Another agent's status is not read, but the file is its own: the name stays.
    EXPECT_EQ(byPID.value(700).state, AgentState::unknown);
    EXPECT_EQ(byPID.value(700).name, QStringLiteral("chat"));
}

TEST(AgentSessions, MarksTheLatestSessionOfTheFrontApplication)
{
    const QString bundle = QStringLiteral("/Applications/Cursor.app");
    const ProcessRecord app = proc(300, 1, bundle + QStringLiteral("/Contents/MacOS/Cursor"));
    const ProcessRecord elsewhere = proc(301, 1, QStringLiteral("/Applications/Zed.app/Contents/MacOS/zed"));
    const ProcessRecord a = claude(500, 300);
    const ProcessRecord b = claude(510, 300);
    const ProcessRecord c = claude(520, 301);
    const Snapshot s = snapshot({app, elsewhere, a, b, c});
    const auto front = [&](const QHash<int32_t, AgentRecord> &records, const std::optional<QString> &frontBundle) {
        QList<int32_t> result;
        for (const AgentSession &session : sessionsOf(s, records, frontBundle)) {
            if (session.inFront)
                result.append(session.pid);
        }
        return result;
    };
    const auto idleSince = [](const ProcessRecord &p, qint64 ago) {
        return statusFile(p, QStringLiteral("idle"), now.addSecs(-ago));
    };
    // Without state times the one that started last; with them the one that changed last.
    EXPECT_EQ(front({}, bundle), QList<int32_t>{510});
    EXPECT_EQ(front({{500, idleSince(a, 10)}, {510, idleSince(b, 20)}, {520, idleSince(c, 1)}}, bundle),
              QList<int32_t>{500});
    // Equal times: the earlier one in the process table.
    EXPECT_EQ(front({{500, idleSince(a, 10)}, {510, idleSince(b, 10)}}, bundle), QList<int32_t>{500});
    EXPECT_TRUE(front({}, QStringLiteral("/Applications/Other.app")).isEmpty());
    EXPECT_TRUE(front({}, std::nullopt).isEmpty());
}

TEST(AgentSessions, SortsByMemoryThenByIdentityText)
{
    ProcessRecord small = claude(812);
    small.startSec = 100;
    small.startUsec = 5;
    ProcessRecord equal = claude(97);
    equal.startSec = 100;
    equal.startUsec = 5;
    ProcessRecord large = claude(400);
    large.footprint = 30 * MiB;
    QList<int32_t> order;
    for (const AgentSession &session : sessionsOf(snapshot({small, equal, large})))
        order.append(session.pid);
    EXPECT_EQ(order, (QList<int32_t>{400, 97, 812}));
}

TEST(AgentSession, IdleTimeAndConfirmation)
{
    AgentSession session;
    session.since = now.addSecs(30);
    struct Case {
        AgentState state;
        bool inFront;
        std::optional<double> idle;
        bool needsConfirmation;
    };
    const Case cases[] = {
        {AgentState::working, false, std::nullopt, true},
        {AgentState::waiting, false, 0.0, true},
        {AgentState::finished, false, 0.0, false},
        {AgentState::finished, true, 0.0, true},
        {AgentState::unknown, false, std::nullopt, true},
    };
    for (const Case &c : cases) {
        session.state = c.state;
        session.inFront = c.inFront;
        EXPECT_EQ(session.idle(now), c.idle) << c.state.rawValue().toStdString();
        EXPECT_EQ(session.needsConfirmation(), c.needsConfirmation) << c.state.rawValue().toStdString();
    }
    session.state = AgentState::waiting;
    session.since.reset();
    EXPECT_FALSE(session.idle(now).has_value());
}
