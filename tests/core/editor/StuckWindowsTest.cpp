/*
 * These tests feed hand-built process lists to StuckWindows and check both halves of its work.
 * Extension hosts with a CPU reading and a busy-since date go through busyWindows, which groups
 * them by window, and each resulting window goes through finding, which turns it into text,
 * severity and a fix. The helpers share one fixed clock, so every age is an exact number of
 * seconds. Facts outside the process list, such as streak starts, workspace use and last input,
 * live in the snapshot's sidecars and must be set before windowsOf is called.
 */
#include "core/editor/StuckWindows.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
// This lies 100,000 s before now, so even the longest streak used here, 2 h, begins 92,800 s after
// the process started. Tests that don't set startSec themselves are therefore never judged by the
// stricter start-up limit.
constexpr int64_t startBase = 1'700'000'000;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);
const QString cursor = QStringLiteral("Cursor");
const QString bundle = QStringLiteral("/Applications/Cursor.app");
const QString hostPath = bundle + QStringLiteral("/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/Cursor Helper (Plugin)");

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

// The CPU reading is optional because having no reading is a case of its own, distinct from a
// reading of 0.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, std::optional<double> cpu)
{
    ProcessRecord r = test::process(pid, ppid, path, startBase);
    r.footprint = 100u << 20;
    r.cpu = cpu;
    return r;
}

// The signature carries the host kind and then the window key, for example "cursor-helper
// extension-host:user:api:1" for window "api:1". Window grouping and the agent-exec case both rest
// on this text, as the path is the same for every host.
ProcessRecord host(int32_t pid, const QString &window, double cpu, const QString &kind = QStringLiteral("user"))
{
    ProcessRecord r = proc(pid, 150, hostPath, cpu);
    r.signature = QStringLiteral("cursor-helper extension-host:") + kind + QLatin1Char(':') + window;
    return r;
}

ProcessRecord claude(int32_t pid, int32_t ppid, double cpu = 0)
{
    return proc(pid, ppid, QStringLiteral("/home/u/.local/bin/claude"), cpu);
}

// The host's busy streak began `after` seconds after the host started and has
// lasted `lasted` seconds now.
void busy(Snapshot &snapshot, const ProcessRecord &process, double lasted)
{
    // The streak is filed under process.id() as it stands at the call, so finish editing the
    // record first. Going through milliseconds keeps fractions of a second.
    snapshot.sidecars.busySince.insert(process.id(), now.addMSecs(qint64(-lasted * 1000)));
}

Snapshot snapshotOf(QList<ProcessRecord> processes)
{
    const QDateTime at = now;
    // Initialisation is positional, so it depends on the member order of Snapshot. The sample and
    // the snapshot get the same date, which keeps all ages relative to now.
    Snapshot s{std::move(processes), test::plainSample(at), {}, at, 99999, me, {}};
    return s;
}

QList<EditorDetector::BusyWindow> windowsOf(const Snapshot &s)
{
    return StuckWindows::busyWindows(s.processes, cursor, s, naming());
}

Finding findingOf(const EditorDetector::BusyWindow &w)
{
    return StuckWindows::finding(w, cursor, bundle, Pack::editor, naming());
}

} // namespace

// Each limit is tested from both sides. A CPU reading of exactly 50.0 is enough. A streak that
// began 299 s after the host started needs 900 s, while one that began at 300 s needs only 300 s,
// so normal start-up work isn't reported early.
TEST(StuckWindows, StreakAndCPUThresholds)
{
    struct Case {
        const char *what;
        double cpu;
        double startedAfter; // streak began this long after the host started
        double lasted;
        bool window;
    };
    const Case cases[] = {
        {"49.9 percent", 49.9, 3600, 3600, false},
        {"50.0 percent", 50.0, 3600, 3600, true},
        {"start-up streak short of 900 s", 100, 299, 899, false},
        {"start-up streak of 900 s", 100, 299, 900, true},
        {"later streak short of 300 s", 100, 300, 299, false},
        {"later streak of 300 s", 100, 300, 300, true},
    };
    for (const Case &c : cases) {
        ProcessRecord h = host(500, QStringLiteral("api:1"), c.cpu);
        const QDateTime since = now.addMSecs(qint64(-c.lasted * 1000));
        // The start time is worked back from the streak. For 299 and 899 the streak began at
        // 1,700,099,101 and the host at 1,700,098,802. It has to be set before h is copied into
        // the snapshot and before its id is used as a key.
        h.startSec = uint64_t(since.toSecsSinceEpoch() - qint64(c.startedAfter));
        Snapshot s = snapshotOf({h});
        s.sidecars.busySince.insert(h.id(), since);
        EXPECT_EQ(windowsOf(s).size(), c.window ? 1 : 0) << c.what;
    }

    // No busy-since date or no reading: no window.
    ProcessRecord unread = host(501, QStringLiteral("api:1"), 0);
    // host() can't express a missing reading, so it is cleared afterwards. Host 501 then has a
    // streak but no reading, and host 502 has 90 percent but no streak, so each fails for one
    // reason only.
    unread.cpu.reset();
    Snapshot s = snapshotOf({unread, host(502, QStringLiteral("web:2"), 90)});
    busy(s, unread, 3600);
    EXPECT_TRUE(windowsOf(s).isEmpty());
}

TEST(StuckWindows, GroupsHostsByWindowAndSortsBySummedCPU)
{
    // The two api_server hosts sum to 180, which beats web at 170, although neither host alone
    // would. This tells sorting by sum apart from sorting by the busiest host.
    const ProcessRecord a1 = host(500, QStringLiteral("api_server:7"), 120);
    const ProcessRecord a2 = host(501, QStringLiteral("api_server:7"), 60);
    const ProcessRecord b = host(502, QStringLiteral("web:3"), 170);
    const ProcessRecord c = host(503, QStringLiteral("docs:4"), 149.9);
    // The input order differs from the expected order, so the result can't pass by keeping the
    // list as it came.
    Snapshot s = snapshotOf({c, b, a1, a2});
    busy(s, a1, 400);
    busy(s, a2, 1000);
    busy(s, b, 400);
    busy(s, c, 400);

    const auto windows = windowsOf(s);
    ASSERT_EQ(windows.size(), 3);
    EXPECT_EQ(windows[0].key, QStringLiteral("api_server:7"));
    EXPECT_EQ(windows[0].name, QStringLiteral("api server"));
    EXPECT_EQ(windows[0].hosts, (QList<ProcessRecord>{a1, a2}));
    // A window's busy time is that of its longest-running host: 1000 s here, not 400 and not the
    // sum of 1400.
    EXPECT_DOUBLE_EQ(windows[0].busyFor, 1000);
    EXPECT_EQ(windows[1].key, QStringLiteral("web:3"));
    EXPECT_EQ(windows[2].key, QStringLiteral("docs:4"));

    const Finding two = findingOf(windows[0]);
    // 180 percent is worded as 2 cores, and 1000 s as 16 minutes because the remaining 40 s are
    // dropped.
    EXPECT_EQ(two.title, QStringLiteral("Cursor's api server window has kept 2 CPU cores busy for 16 minutes"));
    EXPECT_EQ(two.targets, (QList<Target>{Target(a1), Target(a2)}));
    EXPECT_EQ(two.severity, Severity::important);
    // 149.9 percent sits just below the point where rounding would give 2, so the wording stays at
    // one full core. 400 s is cut to 6 minutes.
    EXPECT_EQ(findingOf(windows[2]).title,
              QStringLiteral("Cursor's docs window has kept a full CPU core busy for 6 minutes"));
}

TEST(StuckWindows, SeverityFollowsBusyTime)
{
    // Both durations are past the 300 s limit for a late streak, so both give a window and only
    // the severity changes, at exactly 900 s.
    for (const auto &[lasted, severity] : {std::pair{899.0, Severity::suggest}, {900.0, Severity::important}}) {
        ProcessRecord h = host(500, QStringLiteral("api:1"), 100);
        h.startSec = uint64_t(startBase); // long before the streak
        Snapshot s = snapshotOf({h});
        busy(s, h, lasted);
        const auto windows = windowsOf(s);
        ASSERT_EQ(windows.size(), 1);
        EXPECT_EQ(findingOf(windows[0]).severity, severity) << lasted;
    }
}

// A window stuck for 30 minutes whose workspace was last used 4 hours ago,
// with keyboard input an hour ago, and whatever the case adds.
TEST(StuckWindows, ConfirmationAndCaution)
{
    const QString plainCaution =
        QStringLiteral("AI chats in that window restart. If Cursor asks, choose Restart Extension Host.");
    struct Case {
        const char *what;
        QString kind; // empty: a plain host
        double lasted = 1800;
        bool workspaceDate = true;
        bool inputDate = true;
        bool childWithoutReading = false;
        bool idleAgent = false;
        bool confirm;
        QString caution;
    };
    // The first row is the only one that may run without confirmation. Each later row departs from
    // it in one respect, and that alone must bring the confirmation back. The caution changes only
    // when a child process or an agent would be stopped along with the host.
    const Case cases[] = {
        {"unused, stuck long, nothing else", {}, 1800, true, true, false, false, false, plainCaution},
        {"stuck a second too briefly", {}, 1799, true, true, false, false, true, plainCaution},
        {"no workspace or input date", {}, 1800, false, false, false, false, true, plainCaution},
        {"an agent-exec host", QStringLiteral("agent-exec"), 1800, true, true, false, false, true, plainCaution},
        {"a child that just started", {}, 1800, true, true, true, false, true,
         QStringLiteral("Something that window started (a task, a notebook or a debugger) is running and stops too. ")
             + plainCaution},
        {"an idle agent", {}, 1800, true, true, false, true, true,
         QStringLiteral("This also ends 1 Claude Code session in that window, idle right now. You can pick a "
                        "conversation up again with claude --resume.")},
    };
    for (const Case &c : cases) {
        const ProcessRecord h = host(500, QStringLiteral("api:1"), 100,
                                     c.kind.isEmpty() ? QStringLiteral("user") : c.kind);
        QList<ProcessRecord> processes{h};
        // The child has no CPU reading at all, which is how the case represents a process that has
        // just started. It hangs directly under host 500, so it counts as part of that window.
        if (c.childWithoutReading)
            processes.append(proc(600, 500, QStringLiteral("/usr/bin/make"), std::nullopt));
        // At 0.5 percent and with no children the session counts as idle, so it is named in the
        // caution but not in agentsWorking.
        if (c.idleAgent)
            processes.append(claude(601, 500, 0.5));
        Snapshot s = snapshotOf(processes);
        busy(s, h, c.lasted);
        // The key is the app name and the window name without its number: window "api:1" is looked
        // up as "Cursor:api".
        if (c.workspaceDate)
            s.sidecars.editorWorkspaceUsed.insert(QStringLiteral("Cursor:api"), now.addSecs(-4 * 3600));
        if (c.inputDate)
            s.sidecars.lastInput = now.addSecs(-3600);

        const auto windows = windowsOf(s);
        ASSERT_EQ(windows.size(), 1) << c.what;
        // With both dates present the result is the 4 h of the workspace, not the 1 h since the
        // last input. With neither, the value stays empty rather than becoming zero.
        if (c.workspaceDate)
            EXPECT_EQ(windows[0].unusedFor, 4.0 * 3600) << c.what;
        else
            EXPECT_EQ(windows[0].unusedFor, std::nullopt) << c.what;
        const Finding f = findingOf(windows[0]);
        EXPECT_EQ(f.needsConfirmation, c.confirm) << c.what;
        EXPECT_EQ(f.fix->caution, c.caution) << c.what;
        EXPECT_TRUE(f.agentsWorking.isEmpty()) << c.what;
    }
}

TEST(StuckWindows, WholeFindingWhileAnAgentWorks)
{
    const ProcessRecord h = host(500, QStringLiteral("api_server:7"), 100);
    const ProcessRecord agent = claude(601, 500, 0.5);
    // The agent has the same 0.5 percent as in the idle case above. This busier child at 2.5
    // percent is what makes the session count as working, so activity below an agent matters too.
    const ProcessRecord grandchild = proc(602, 601, QStringLiteral("/usr/bin/node"), 2.5);
    const ProcessRecord nested = claude(603, 601, 0); // below the agent: not a session of its own
    Snapshot s = snapshotOf({h, agent, grandchild, nested});
    busy(s, h, 2 * 3600);
    // No workspace date is set, so the 5 h in the explanation can only come from this last input.
    s.sidecars.lastInput = now.addSecs(-5 * 3600);

    const auto windows = windowsOf(s);
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0].agents, QList<ProcessRecord>{agent});
    EXPECT_TRUE(windows[0].agentsWorking);

    const Finding f = findingOf(windows[0]);
    // Only the host is a target. The agent isn't listed, though the caution warns that its session
    // ends as well. The finding and its Terminate action must name the same processes.
    const QList<Target> targets{Target(h)};
    Finding expected;
    expected.id = QStringLiteral("editor.Cursor.busy.api_server:7");
    expected.detectorID = QStringLiteral("editor.busy-window");
    expected.pack = Pack::editor;
    expected.title = QStringLiteral("Cursor's api server window has kept a full CPU core busy for 2 h");
    expected.explanation = QStringLiteral(
        "Something in that window, usually an extension re-scanning files, is stuck in a loop. It heats your computer, "
        "drains the battery and slows every other app. Nobody has used that window for 5 h. Claude Code is working "
        "in that window right now, so let it finish before restarting.");
    expected.appName = cursor;
    expected.targets = targets;
    expected.estimate = Estimate{0, Confidence::possible};
    expected.fix = Fix{
        QStringLiteral("Restart anyway"),
        QStringLiteral("Stops the busy background helper of the api server window only. Cursor starts a fresh one in "
                       "a few seconds. Your files, edits and other windows are untouched."),
        QStringLiteral("This ends 1 Claude Code session in that window mid-task. You can pick a conversation up again "
                       "with claude --resume."),
        FixAction::Terminate{targets},
        MeasureScope::Bundle{bundle},
        true,
    };
    expected.severity = Severity::important;
    expected.needsConfirmation = true;
    expected.steps = {
        QStringLiteral("Let Claude Code finish in that window first. Then restart its extensions, with the button or "
                       "by running Developer: Restart Extension Host in that window. Restarting now ends the session "
                       "mid-task."),
        QStringLiteral("If it comes back, open the api server window and run Developer: Show Running Extensions from "
                       "the Command Palette. The extension at the top is the one to disable for this workspace."),
        QStringLiteral("Big build and dependency folders (Rust target, node_modules) make extensions re-scan "
                       "endlessly. Exclude them from Cursor's file watching."),
    };
    expected.agentsWorking = {QStringLiteral("Claude Code")};
    // The whole finding is compared at once, so a field not set above must also still have its
    // default value.
    EXPECT_EQ(f, expected);
}
