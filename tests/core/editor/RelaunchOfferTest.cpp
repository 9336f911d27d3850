/*
 * Checks when quitting and reopening a large editor is offered, and how the offer describes its
 * windows, agents and memory. editorOf builds a main process with one host per window, and offer
 * passes on both the processes inside the bundle and the whole tree below them, agents included.
 * Size and sessions are expected from the whole tree, but the targets are just the bundle's own
 * processes. The tests go from the text for a single window through the conditions and limits to
 * one complete finding with its steps.
 */
#include "core/editor/RelaunchOffer.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
const QString cursor = QStringLiteral("Cursor");
const QString bundle = QStringLiteral("/Applications/Cursor.app");
const QString mainPath = bundle + QStringLiteral("/Contents/MacOS/Cursor");
const QString hostPath = bundle + QStringLiteral("/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/Cursor Helper (Plugin)");

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

// CPU is fixed at 0, so no case here depends on a busy process.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, uint64_t footprint)
{
    ProcessRecord r = test::process(pid, ppid, path);
    r.footprint = footprint;
    r.cpu = 0;
    return r;
}

// The parent is pid 200, the main process that editorOf creates, so the hosts and whatever runs
// below them hang from one tree.
ProcessRecord host(int32_t pid, const QString &window, uint64_t footprint)
{
    ProcessRecord r = proc(pid, 200, hostPath, footprint);
    r.signature = QStringLiteral("cursor-helper extension-host:user:") + window;
    return r;
}

ProcessRecord agent(int32_t pid, int32_t ppid, const char *name, uint64_t footprint)
{
    return proc(pid, ppid, QStringLiteral("/home/u/.local/bin/") + QLatin1String(name), footprint);
}

Snapshot snapshotOf(QList<ProcessRecord> processes)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    Snapshot s{std::move(processes), test::plainSample(at), {}, at, 99999, me, {}};
    return s;
}

// The editor's processes: those under its bundle, in snapshot order.
QList<ProcessRecord> editorProcesses(const Snapshot &s)
{
    QList<ProcessRecord> result;
    for (const ProcessRecord &p : s.processes) {
        if (p.path.startsWith(bundle + QLatin1Char('/')))
            result.append(p);
    }
    return result;
}

std::optional<Finding> offer(const Snapshot &s, bool idleFound = false, const QList<Finding> &earlier = {})
{
    const QList<ProcessRecord> processes = editorProcesses(s);
    return RelaunchOffer::finding(processes, EditorDetector::wholeTree(processes, s), cursor, bundle, Pack::editor,
                                  idleFound, earlier, s, naming());
}

// The editor's main process and one host per window, the first window taking
// `first` bytes and every other 100 MiB.
QList<ProcessRecord> editorOf(uint64_t first, int windows)
{
    QList<ProcessRecord> processes{proc(200, 1, mainPath, 0)};
    for (int i = 0; i < windows; ++i)
        processes.append(host(300 + i, QStringLiteral("w") + QString::number(i) + QStringLiteral(":1"),
                              i == 0 ? first : 100 * MiB));
    return processes;
}

} // namespace

TEST(RelaunchOffer, WindowLines)
{
    const ProcessRecord h = host(300, QStringLiteral("api_server:1"), 400 * MiB);
    struct Case {
        const char *what;
        QList<ProcessRecord> extra;
        QString line;
    };
    const Case cases[] = {
        {"no agents", {}, QStringLiteral("api server 400 MiB")},
        {"two Claude Code sessions",
         {agent(400, 300, "claude", 300 * MiB), agent(401, 300, "claude", 200 * MiB),
          proc(402, 400, QStringLiteral("/usr/bin/node"), 124 * MiB)},
         QStringLiteral("api server 1 GiB (2 Claude Code sessions 624 MiB)")},
        {"two kinds of agent",
         {agent(400, 300, "claude", 100 * MiB), agent(401, 300, "codex", 100 * MiB),
          agent(402, 400, "claude", 100 * MiB)},
         QStringLiteral("api server 700 MiB (2 AI agent sessions 300 MiB)")},
    };
    for (const Case &c : cases) {
        const Snapshot s = snapshotOf(QList<ProcessRecord>{h} + c.extra);
        const auto memory = RelaunchOffer::windowMemory({h}, s, naming());
        ASSERT_EQ(memory.size(), 1) << c.what;
        EXPECT_EQ(memory[0].line(), c.line) << c.what;
    }
}

TEST(RelaunchOffer, Conditions)
{
    Finding stuckHere;
    stuckHere.detectorID = QStringLiteral("editor.busy-window");
    stuckHere.appName = cursor;
    Finding stuckElsewhere = stuckHere;
    stuckElsewhere.appName = QStringLiteral("VS Code");

    const uint64_t threeGiB = 3 * GiB;
    struct Case {
        const char *what;
        uint64_t whole;
        int windows;
        bool idleFound;
        QList<Finding> earlier;
        bool offered;
    };
    const Case cases[] = {
        {"exactly 3 GiB", threeGiB, 2, false, {}, false},
        {"one byte more", threeGiB + 1, 2, false, {}, true},
        {"one window only", threeGiB + 1, 1, false, {}, false},
        {"idle windows found", threeGiB + 1, 2, true, {}, false},
        {"stuck window of this editor", threeGiB + 1, 2, false, {stuckHere}, false},
        {"stuck window of another editor", threeGiB + 1, 2, false, {stuckElsewhere}, true},
    };
    for (const Case &c : cases) {
        const Snapshot s = snapshotOf(editorOf(c.whole - uint64_t(c.windows - 1) * 100 * MiB, c.windows));
        EXPECT_EQ(offer(s, c.idleFound, c.earlier).has_value(), c.offered) << c.what;
    }
}

TEST(RelaunchOffer, TwoPluginProcessesWithoutWindows)
{
    // One window, but two "(Plugin)" processes: offered without the window
    // list, and with fewer than two agents there are no steps at all.
    QList<ProcessRecord> processes = editorOf(3 * GiB, 1);
    processes.append(proc(310, 200, hostPath, 10 * MiB));
    processes.append(agent(400, 300, "claude", 10 * MiB));
    const std::optional<Finding> f = offer(snapshotOf(processes));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->title, QStringLiteral("Cursor is holding 3.02 GiB"));
    EXPECT_TRUE(f->steps.isEmpty());
    EXPECT_EQ(f->fix->caution, QStringLiteral("Save your work first. This ends 1 Claude Code session running inside "
                                              "Cursor; pick a conversation up again with claude --resume."));
}

TEST(RelaunchOffer, SeverityAndEstimate)
{
    struct Case {
        uint64_t whole;
        Severity severity;
    };
    for (const Case &c : {Case{6 * GiB, Severity::suggest}, Case{6 * GiB + 1, Severity::important},
                          Case{3 * GiB + 3, Severity::suggest}}) {
        const std::optional<Finding> f = offer(snapshotOf(editorOf(c.whole - 100 * MiB, 2)));
        ASSERT_TRUE(f) << c.whole;
        EXPECT_EQ(f->severity, c.severity) << c.whole;
        EXPECT_EQ(f->estimate, (Estimate{c.whole / 2, Confidence::possible})) << c.whole;
    }
}

TEST(RelaunchOffer, EightWindowsWithAgents)
{
    QList<ProcessRecord> processes = editorOf(3 * GiB, 8);
    processes.append(agent(400, 300, "claude", 200 * MiB));
    processes.append(agent(401, 301, "codex", 100 * MiB));
    const Snapshot s = snapshotOf(processes);
    const std::optional<Finding> f = offer(s);
    ASSERT_TRUE(f);

    const QList<ProcessRecord> editor = editorProcesses(s);
    QList<Target> targets;
    for (const ProcessRecord &p : editor)
        targets.append(Target(p));
    Finding expected;
    expected.id = QStringLiteral("editor.Cursor.relaunch");
    expected.detectorID = QStringLiteral("editor.relaunch");
    expected.pack = Pack::editor;
    expected.title = QStringLiteral("Cursor is holding 3.98 GiB across 8 project windows");
    expected.explanation = QStringLiteral(
        "Each open project keeps its own background helpers. Closing the windows you aren't using gives the most "
        "back; quitting and reopening Cursor restores your windows with fresh, smaller helpers.");
    expected.appName = cursor;
    expected.targets = targets;
    expected.estimate = Estimate{(3 * GiB + 1000 * MiB) / 2, Confidence::possible};
    expected.fix = Fix{
        QStringLiteral("Quit and reopen Cursor"),
        QStringLiteral("Cursor reopens your windows. Terminals and running tasks inside it restart."),
        QStringLiteral("Save your work first. This ends 2 AI agent sessions running inside Cursor."),
        FixAction::QuitApp{bundle, true},
        MeasureScope::Tree{bundle},
        true,
    };
    expected.severity = Severity::suggest;
    expected.needsConfirmation = true;
    expected.steps = {
        QStringLiteral("Close the project windows you aren't working in. By size: w0 3.2 GiB (1 Claude Code session "
                       "200 MiB); w1 200 MiB (1 Codex CLI session 100 MiB); w2 100 MiB; w3 100 MiB; w4 100 MiB; w5 100 MiB; "
                       "and 2 more. Each figure is that window's background helpers; closing the window gives back a "
                       "little more."),
        QStringLiteral("In the windows you keep, end the AI agent sessions you have finished with. 2 are open, about "
                       "150 MiB each with the MCP servers it starts."),
        QStringLiteral("Quit and reopen Cursor only if that isn't enough: it ends every terminal and AI session inside "
                       "it."),
    };
    EXPECT_EQ(*f, expected);
}
