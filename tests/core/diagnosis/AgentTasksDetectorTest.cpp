/*
 * Checks when AgentTasksDetector reports commands that an AI agent started through a shell and
 * left running, and the exact finding it builds. The helpers make process records whose times
 * count back from one fixed `now`, and snapshot() puts them together with the activity history in
 * the sidecars. The first test bends a small reportable world one condition at a time, so a
 * missing finding points to that condition. The later tests fix the severity limit, a complete
 * finding, and how several tasks merge into one. Process ids tie it all together: a record's
 * parent id decides whose tree it is in.
 */
#include "core/diagnosis/AgentTasksDetector.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
// All ages and activity times are offsets from this constant instead of the real clock, so a case
// at 599 s and one at 600 s stay exactly one second apart.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);
const QString taskID = QStringLiteral("agents.background-tasks");

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

const AgentTasksDetector &detector()
{
    // A function-local static is built at the first call, so the naming context is fetched while a
    // test runs and not during static initialisation, where the order between source files is not
    // fixed.
    static const AgentTasksDetector instance(taskID, Pack::leftovers, naming());
    return instance;
}

// A process of this user started `age` seconds ago, idle and fully resident.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, double age, uint64_t footprint,
                   const QString &signature = QString())
{
    ProcessRecord r = test::process(pid, ppid, path);
    // The cast drops any fraction of a second before subtracting, so an age of 7200 gives a start
    // at 1'700'092'800.
    r.startSec = uint64_t(now.toSecsSinceEpoch() - qint64(age));
    r.cwd = QStringLiteral("/home/u");
    r.footprint = footprint;
    // Resident equal to footprint means nothing is out on disk. A test that wants the swap reason
    // has to lower this value, as squeezed() does.
    r.resident = footprint;
    r.cpu = 0;
    r.signature = signature;
    return r;
}

ProcessRecord agent(int32_t pid, const QString &cwd = QStringLiteral("/home/u"),
                    const QString &path = QStringLiteral("/home/u/.local/bin/claude"))
{
    // The agent is four hours old, older than the shells it is made the parent of. Its 50 MiB must
    // not show up in a finding: the expected sizes below count only the tree under the shell.
    ProcessRecord r = proc(pid, 200, path, 4 * 3600, 50 * MiB);
    r.cwd = cwd;
    return r;
}

ProcessRecord shell(int32_t pid, int32_t ppid, double age = 2 * 3600)
{
    // The footprint is zero so that a tree weighs exactly what its command weighs, which lets the
    // size cases hit 256 MiB and 1 GiB to the byte.
    return proc(pid, ppid, QStringLiteral("/usr/bin/zsh"), age, 0, QStringLiteral("zsh -c"));
}

ProcessRecord devServer(int32_t pid, int32_t ppid, uint64_t footprint)
{
    // The expected texts show this signature as "node vite dev --port", its first four words, so
    // the port number here also proves that the rest is cut off.
    return proc(pid, ppid, QStringLiteral("/usr/bin/node"), 2 * 3600, footprint,
                QStringLiteral("node vite dev --port 5173"));
}

// Most of its memory pushed out to disk.
ProcessRecord squeezed(ProcessRecord r)
{
    // Needs a record whose footprint is set, since the optional is dereferenced unchecked; proc()
    // sets it. For 300 MiB this leaves 30 MiB resident, so 90 % is out on disk, clear of the 80 %
    // limit.
    r.resident = *r.footprint / 10;
    return r;
}

// Watched for two hours; each agent given was busy a minute ago, so no
// session is the sessions detector's.
Snapshot snapshot(QList<ProcessRecord> processes, const QList<ProcessRecord> &activeAgents)
{
    Sidecars sidecars;
    // Only the agents get an activity entry. A command without one has to be judged by how long
    // the watching has lasted, so these 7200 s are what makes it count as idle for long enough.
    sidecars.observingSince = now.addSecs(-7200);
    for (const ProcessRecord &a : activeAgents)
        sidecars.lastActive.insert(a.id(), now.addSecs(-60));
    return Snapshot{std::move(processes), test::plainSample(now), {}, now, 999, me, std::move(sidecars)};
}

using test::pids;

// These two sentences are how the tests tell the grounds for a finding apart: one rests on having
// watched the process, the other on its memory being swapped out, which needs no watching.
const QString quietReason = QStringLiteral("It has done nothing for 10 minutes or more while Korvane watched.");
const QString squeezedReason = QStringLiteral(
    "Linux has already pushed most of its memory out to disk, which only happens to memory nothing is using.");

} // namespace

TEST(AgentTasksDetector, ThresholdsOnAgeSizeActivityAndSwap)
{
    // One Claude Code session (300) whose shell (400) runs a dev server (401)
    // of 300 MiB for two hours, idle and watched throughout.
    struct World {
        // The default values form a world that is reported as it stands. Each case gets a fresh
        // copy, so a change made for one case cannot leak into the next.
        ProcessRecord session = agent(300);
        ProcessRecord root = shell(400, 300);
        ProcessRecord command = devServer(401, 400, 300 * MiB);
        QList<ProcessRecord> extra;
        // Reads the fields at the time of the call, so changes to the processes must come before
        // it. The session is passed again as the active agent to get its activity entry.
        Snapshot make() const { return snapshot(QList<ProcessRecord>{session, root, command} + extra, {session}); }
    };
    using Change = std::function<void(World &, Snapshot &)>;
    const auto none = [](World &, Snapshot &) {};
    // A start of watching in the far future rules out the quiet reason, which leaves swapped-out
    // memory as the only way to a finding.
    const auto unwatched = [](World &, Snapshot &s) { s.sidecars.observingSince = Sidecars::distantFuture(); };
    struct Case {
        const char *what;
        std::function<void(World &)> world;
        // Runs on the finished snapshot and also receives the world, because activity and held
        // entries are keyed by the ids of its processes.
        Change sidecars;
        QString reason; // empty: no finding
    };
    // Neighbouring cases sit on both sides of a limit. An age of 60 minutes and a size of 256 MiB
    // are enough, one step less is not. A CPU reading of 1.0 % is still quiet, 4.9 % passes only
    // when the memory is squeezed, and 5.0 % is busy whatever the memory does. For the swap limit,
    // 60 of 300 MiB resident leaves 240 MiB out, exactly 80 %; one more resident byte falls short.
    // A session idle for 1800 s yields nothing here, while 1799 s still does.
    const Case cases[] = {
        {"idle for two hours", [](World &) {}, none, quietReason},
        {"shell started 59 minutes ago", [](World &x) { x.root = shell(400, 300, 59 * 60); }, none, {}},
        {"shell started 60 minutes ago", [](World &x) { x.root = shell(400, 300, 60 * 60); }, none, quietReason},
        {"tree of exactly 256 MiB", [](World &x) { x.command = devServer(401, 400, 256 * MiB); }, none,
         quietReason},
        {"tree one byte short of 256 MiB", [](World &x) { x.command = devServer(401, 400, 256 * MiB - 1); },
         none, {}},
        {"one process at 5.0 % is busy", [](World &x) { x.command.cpu = 5.0; }, none, {}},
        {"squeezed at 5.0 % is still busy", [](World &x) { x.command = squeezed(x.command); x.command.cpu = 5.0; },
         none, {}},
        {"4.9 % is not quiet", [](World &x) { x.command.cpu = 4.9; }, none, {}},
        {"4.9 % and squeezed", [](World &x) { x.command = squeezed(x.command); x.command.cpu = 4.9; }, none,
         squeezedReason},
        {"1.0 % is still quiet", [](World &x) { x.command.cpu = 1.0; }, none, quietReason},
        {"no CPU reading is not quiet", [](World &x) { x.command.cpu.reset(); }, none, {}},
        {"never watched", [](World &) {}, unwatched, {}},
        {"never watched, squeezed", [](World &x) { x.command = squeezed(x.command); }, unwatched, squeezedReason},
        {"watched 599 s", [](World &) {},
         [](World &, Snapshot &s) { s.sidecars.observingSince = now.addSecs(-599); }, {}},
        {"watched 600 s", [](World &) {},
         [](World &, Snapshot &s) { s.sidecars.observingSince = now.addSecs(-600); }, quietReason},
        {"active 599 s ago", [](World &) {},
         [](World &x, Snapshot &s) { s.sidecars.lastActive.insert(x.command.id(), now.addSecs(-599)); }, {}},
        {"active 600 s ago", [](World &) {},
         [](World &x, Snapshot &s) { s.sidecars.lastActive.insert(x.command.id(), now.addSecs(-600)); },
         quietReason},
        {"exactly 80 % out on disk", [](World &x) { x.command.resident = 60 * MiB; }, unwatched,
         squeezedReason},
        {"just under 80 % out on disk", [](World &x) { x.command.resident = 60 * MiB + 1; }, unwatched, {}},
        {"a process without a resident reading", [](World &x) {
             x.command = squeezed(x.command);
             // The shell has a footprint of zero, yet its missing reading alone must block the
             // swap reason: an unknown value is not taken as swapped out.
             x.root.resident.reset();
         },
         unwatched, {}},
        {"session quiet for 1800 s", [](World &) {},
         [](World &x, Snapshot &s) { s.sidecars.lastActive.insert(x.session.id(), now.addSecs(-1800)); }, {}},
        {"session quiet for 1799 s", [](World &) {},
         [](World &x, Snapshot &s) { s.sidecars.lastActive.insert(x.session.id(), now.addSecs(-1799)); },
         quietReason},
        {"session without a quiet reading", [](World &x) { x.session.cpu = 30.0; }, none, quietReason},
        {"an MCP server under the shell", [](World &x) {
             // At 1 MiB and idle, this process changes neither the size nor the activity of the
             // tree in a way that matters. What it is must be enough to drop the whole tree, the
             // 300 MiB dev server included.
             x.extra = {proc(402, 400, QStringLiteral("/usr/bin/node"), 3600, MiB, QStringLiteral("node mcp-server"))};
         },
         none, {}},
        {"another agent under the shell", [](World &x) {
             // Recognised by its path, as no signature is given. An agent inside the tree means
             // that stopping the tree would end a session too, and no finding is expected.
             x.extra = {proc(402, 400, QStringLiteral("/home/u/.local/bin/codex"), 3600, MiB)};
         },
         none, {}},
        {"a command started without a shell", [](World &x) { x.command.ppid = 300; }, none, {}},
        {"a shell under an inner agent", [](World &x) {
             x.extra = {agent(302)};
             // agent() sets 200 as the parent, so it is moved under 300 here. With the next line
             // the chain becomes 300, 302, 400, 401, and the shell belongs to a nested agent
             // instead of the outer session.
             x.extra[0].ppid = 300;
             x.root.ppid = 302;
         },
         none, {}},
        {"the shell is held", [](World &) {},
         [](World &x, Snapshot &s) { s.sidecars.heldProcessIDs.insert(x.root.id()); }, {}},
        {"the shell is another user's", [](World &x) { x.root.uid = me + 1; }, none, {}},
    };
    for (const Case &c : cases) {
        World world;
        c.world(world);
        Snapshot s = world.make();
        // Must follow make(), which fills in the usual history: a new entry for the session
        // replaces the one-minute-old one written there.
        c.sidecars(world, s);
        const QList<Finding> found = detector().detect(s);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(found.isEmpty()) << c.what;
            continue;
        }
        // An ASSERT and not an EXPECT, because the lines after it index the first element. A
        // failure here ends the test and skips the remaining cases.
        ASSERT_EQ(found.size(), 1) << c.what;
        EXPECT_TRUE(found[0].explanation.endsWith(c.reason)) << c.what << ": " << found[0].explanation.toStdString();
        // The shell is a target along with its command, although it holds no memory itself.
        EXPECT_EQ(pids(found[0].targets), (QList<int32_t>{400, 401})) << c.what;
    }
}

TEST(AgentTasksDetector, SeverityAboveOneGibibyte)
{
    const struct {
        // The limit is strict: 1 GiB exactly is still a suggestion, and one more byte makes it
        // important. The shell adds nothing, so the estimate must equal this number.
        uint64_t bytes;
        Severity severity;
    } cases[] = {{GiB, Severity::suggest}, {GiB + 1, Severity::important}};
    for (const auto &c : cases) {
        const ProcessRecord a = agent(300);
        const QList<Finding> found =
            detector().detect(snapshot({a, shell(400, 300), devServer(401, 400, c.bytes)}, {a}));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].severity, c.severity) << c.bytes;
        EXPECT_EQ(found[0].estimate, (Estimate{c.bytes, Confidence::measured}));
    }
}

TEST(AgentTasksDetector, OneDevServerFinding)
{
    // Only the agent works in this folder; the shell and the server stay in /home/u. The "in shop"
    // of the explanation therefore has to come from the session.
    const ProcessRecord a = agent(300, QStringLiteral("/home/u/src/shop"));
    const ProcessRecord root = shell(400, 300);
    const ProcessRecord server = devServer(401, 400, 300 * MiB);
    const QList<Finding> found = detector().detect(snapshot({a, root, server}, {a}));
    ASSERT_EQ(found.size(), 1);

    // The same two processes are expected as targets, in the terminate action and in the measured
    // scope, so what is shown, what is stopped and what is measured afterwards cannot drift apart.
    const QList<Target> targets{Target(root), Target(server)};
    Finding expected;
    expected.id = taskID;
    expected.detectorID = taskID;
    expected.pack = Pack::leftovers;
    expected.title = QStringLiteral("A dev server Claude Code started 2 h ago is holding 300 MiB");
    expected.explanation = QStringLiteral("Claude Code in shop started it in the background (node vite dev --port) "
                                          "and never stopped it. ")
        + quietReason;
    expected.appName = QStringLiteral("Claude Code");
    expected.targets = targets;
    expected.estimate = Estimate{300 * MiB, Confidence::measured};
    expected.fix = Fix{QStringLiteral("Stop it"),
                       QStringLiteral("Asks it to exit. The AI session itself keeps running and can start it again."),
                       QStringLiteral("If you have its page open in a browser, it stops loading until the server is "
                                      "started again."),
                       FixAction(FixAction::Terminate{targets}),
                       MeasureScope(MeasureScope::Processes{{root.id(), server.id()}}),
                       false};
    expected.severity = Severity::suggest;
    expected.needsConfirmation = true;
    // Compares whole findings, so a change to a text or flag fails here even if the other tests
    // look at neither.
    EXPECT_EQ(found[0], expected);
}

TEST(AgentTasksDetector, SeveralTasksOfSeveralAgents)
{
    // Found in this order, reported largest first; all squeezed, none watched.
    const ProcessRecord codex = agent(310, QStringLiteral("/home/u"), QStringLiteral("/home/u/.local/bin/codex"));
    const ProcessRecord claude = agent(300, QStringLiteral("/home/u/src/shop"));
    const ProcessRecord claude2 = agent(320, QStringLiteral("/home/u/src/shop"));
    // The codex tree comes first although it is only third in size, so the expected order cannot
    // come from simply keeping the input order. The python3 signature has repeated spaces, which
    // must be collapsed in the explanation.
    const QList<ProcessRecord> processes{
        codex,
        shell(410, 310),
        squeezed(proc(411, 410, QStringLiteral("/home/u/.cargo/bin/cargo"), 7200, 300 * MiB,
                      QStringLiteral("cargo build --release"))),
        claude,
        shell(400, 300),
        squeezed(devServer(401, 400, 500 * MiB)),
        shell(402, 300),
        squeezed(proc(403, 402, QStringLiteral("/usr/bin/python3"), 7200, 400 * MiB,
                      QStringLiteral("python3  train.py   --epochs 10 --lr 3"))),
        claude2,
        shell(420, 320),
        squeezed(proc(421, 420, QStringLiteral("/usr/bin/make"), 7200, 280 * MiB, QStringLiteral("make watch"))),
    };
    Snapshot s = snapshot(processes, {codex, claude, claude2});
    s.sidecars.observingSince = Sidecars::distantFuture();

    const QList<Finding> found = detector().detect(s);
    ASSERT_EQ(found.size(), 1);
    const Finding &f = found[0];
    // The sizes add up to 500 + 400 + 300 + 280 = 1480 MiB, which is 1.445 GiB and is shown as
    // 1.45. Dev servers and other commands are mixed, so the title uses the general word.
    EXPECT_EQ(f.title, QStringLiteral("4 background commands an AI agent left running are holding 1.45 GiB"));
    // Names the three largest commands and leaves out the 280 MiB one. The folder is that of the
    // session with the largest task, not of the codex session that was found first.
    EXPECT_EQ(f.explanation,
              QStringLiteral("An AI agent in shop started them in the background (node vite dev --port; python3 "
                             "train.py --epochs 10; cargo build --release) and never stopped them. Linux has already "
                             "pushed most of their memory out to disk, which only happens to memory nothing is using."));
    // Tasks of Claude Code and Codex are merged, so neither name would fit. The next test keeps
    // the name, as both of its tasks belong to one agent.
    EXPECT_EQ(f.appName, QStringLiteral("AI agents"));
    EXPECT_EQ(pids(f.targets), (QList<int32_t>{400, 401, 402, 403, 410, 411, 420, 421}));
    EXPECT_EQ(f.estimate.bytes, 1480 * MiB);
    // No single task is above 1 GiB; the merged total decides.
    EXPECT_EQ(f.severity, Severity::important);
    ASSERT_TRUE(f.fix.has_value());
    EXPECT_EQ(f.fix->label, QStringLiteral("Stop them"));
    EXPECT_EQ(f.fix->detail,
              QStringLiteral("Asks each one to exit. The AI session itself keeps running and can start them again."));
    EXPECT_EQ(f.fix->caution, QStringLiteral("If you are waiting on one of them to finish, keep it."));
    EXPECT_EQ(f.fix->action, FixAction(FixAction::Terminate{f.targets}));
}

TEST(AgentTasksDetector, TwoIdleDevServersOfOneAgent)
{
    // Equal sizes keep the order they were found in.
    const ProcessRecord a = agent(300);
    const QList<Finding> found = detector().detect(snapshot(
        {a, shell(400, 300), devServer(401, 400, 300 * MiB), shell(402, 300), devServer(403, 402, 300 * MiB)}, {a}));
    ASSERT_EQ(found.size(), 1);
    const Finding &f = found[0];
    EXPECT_EQ(f.title, QStringLiteral("2 dev servers Claude Code left running are holding 600 MiB"));
    // Two equal commands are listed twice rather than folded into one. No folder is named, as this
    // agent works in /home/u, unlike the sessions in shop above.
    EXPECT_EQ(f.explanation,
              QStringLiteral("Claude Code started them in the background (node vite dev --port; node vite dev --port) "
                             "and never stopped them. They have done nothing for 10 minutes or more while Korvane "
                             "watched."));
    EXPECT_EQ(pids(f.targets), (QList<int32_t>{400, 401, 402, 403}));
    ASSERT_TRUE(f.fix.has_value());
    EXPECT_EQ(f.fix->caution, QStringLiteral("If you have one of their pages open in a browser, it stops loading "
                                             "until the server is started again."));
}
