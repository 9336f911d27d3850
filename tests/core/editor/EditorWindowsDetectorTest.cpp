/*
 * Builds small process snapshots by hand and checks which editor windows get a row, when a row
 * counts as in use, and the exact finding a quiet row carries. Records come from proc, host and
 * agent, which set the path, signature, footprint and CPU the cases vary; snapshotOf adds a fixed
 * clock and a chosen watching time. Parent pids tie agents and servers to their host, so a
 * window's size and sessions follow from them. The last test compares the detector's direct result
 * with EditorWindows::rows, which also takes held processes into account.
 */
#include "core/editor/EditorWindowsDetector.h"

#include "core/diagnosis/Recovery.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
// A fixed instant instead of the real clock, so ages computed from it come out the same on every
// run.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

// The app name fills four places in the path. For Cursor and the default root it gives
// /Applications/Cursor.app/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/Cursor
// Helper (Plugin). Changing the root gives a second bundle with the same app name.
QString hostPath(const QString &app, const QString &root = QStringLiteral("/Applications"))
{
    return root + QLatin1Char('/') + app + QStringLiteral(".app/Contents/Frameworks/") + app
        + QStringLiteral(" Helper (Plugin).app/Contents/MacOS/") + app + QStringLiteral(" Helper (Plugin)");
}

// A cpu of std::nullopt means there was no reading, which the InUse cases treat differently from a
// low one.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, uint64_t footprint,
                   std::optional<double> cpu = 0.5)
{
    ProcessRecord r = test::process(pid, ppid, path);
    r.footprint = footprint;
    r.cpu = cpu;
    return r;
}

// The window is carried by the signature's second word, after "helper ", while the path says which
// editor it belongs to. The default of 200 MiB is above the 150 MiB a window needs for a row.
ProcessRecord host(int32_t pid, const QString &word, uint64_t footprint = 200 * MiB,
                   const QString &app = QStringLiteral("Cursor"))
{
    ProcessRecord r = proc(pid, 150, hostPath(app), footprint);
    r.signature = QStringLiteral("helper ") + word;
    return r;
}

// The file name at the end of the path tells the kinds apart: "claude" is reported as Claude Code,
// and "claude" beside "codex" as a mix. Each agent adds 10 MiB to its window.
ProcessRecord agent(int32_t pid, int32_t ppid, const char *name, std::optional<double> cpu = 0.5)
{
    return proc(pid, ppid, QStringLiteral("/home/u/.local/bin/") + QLatin1String(name), 10 * MiB, cpu);
}

// The default of two hours is long enough that an idle agent no longer makes its window count as
// in use.
Snapshot snapshotOf(QList<ProcessRecord> processes, double watched = 7200)
{
    const QDateTime at = now;
    // Snapshot is filled by position, so a change in its field order has to be followed here.
    Snapshot s{std::move(processes), test::plainSample(at), {}, at, 99999, me, {}};
    // Seconds become milliseconds before the cast, so a fraction of a second survives: 200 gives
    // now minus 200,000 ms.
    s.sidecars.observingSince = now.addMSecs(qint64(-watched * 1000));
    return s;
}

QList<EditorWindow> windowsOf(const Snapshot &s)
{
    return EditorWindowsDetector::windows(s, naming());
}

// Keeps the order of the rows, so comparing the result also checks sorting.
QStringList idsOf(const QList<EditorWindow> &rows)
{
    QStringList ids;
    for (const EditorWindow &row : rows)
        ids.append(row.id);
    return ids;
}

} // namespace

TEST(EditorWindowsDetector, HostKey)
{
    struct Case {
        const char *signature;
        std::optional<EditorWindowsDetector::HostKey> key;
    };
    // A key needs exactly a name and a number made of digits after the kind. The first part keeps
    // the underscore and the number, "my_app:12", while the second is the name for display, with
    // underscores turned into spaces.
    const Case cases[] = {
        {"helper extension-host:user:my_app:12", EditorWindowsDetector::HostKey{"my_app:12", "my app"}},
        {"helper extension-host:user:12", std::nullopt},
        {"helper extension-host:user:my:app:12", std::nullopt},
        {"helper extension-host:user:my_app:", std::nullopt},
        {"helper extension-host:user:my_app:12a", std::nullopt},
        {"helper --flag", std::nullopt},
        // Only the first word counts.
        {"extension-host:user:x extension-host:user:my_app:12", std::nullopt},
    };
    for (const Case &c : cases) {
        // The signature is replaced as a whole, because host would put "helper " in front and the
        // last case needs a different first word.
        ProcessRecord r = host(500, QString());
        r.signature = QString::fromLatin1(c.signature);
        EXPECT_EQ(EditorWindowsDetector::hostKey(r), c.key) << c.signature;
    }
}

TEST(EditorWindowsDetector, WhichWindowsGetARow)
{
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QStringList ids;
    };
    // Rows run from the largest down, so the 300 MiB window app:2 comes before the 200 MiB app:1.
    // The size limit includes 150 MiB itself. When it is unclear which processes belong to a
    // window, no row appears at all, as the two bundle and nested host cases show.
    const Case cases[] = {
        {"same name, different host numbers",
         {host(500, "extension-host:user:app:1"), host(501, "extension-host:user:app:2", 300 * MiB)},
         {"Cursor:app:2", "Cursor:app:1"}},
        {"exactly 150 MiB", {host(500, "extension-host:user:app:1", 150 * MiB)}, {"Cursor:app:1"}},
        {"one byte less", {host(500, "extension-host:user:app:1", 150 * MiB - 1)}, {}},
        {"hosts of two bundles",
         {host(500, "extension-host:user:app:1"),
          [] {
              // Same app name, same window key and another root: the two hosts would share the id
              // Cursor:app:1, so neither gets a row.
              ProcessRecord r = host(501, "extension-host:user:app:1");
              r.path = hostPath(QStringLiteral("Cursor"), QStringLiteral("/home/u/Applications"));
              return r;
          }()},
         {}},
        {"another window's host in the tree",
         {host(500, "extension-host:user:app:1"),
          [] {
              // The suffix "x" is not a number, so this host has no key of its own, yet its
              // presence under pid 500 is enough to drop the row for app:1.
              ProcessRecord r = host(501, "extension-host:user:other:x");
              r.ppid = 500;
              return r;
          }()},
         {}},
        {"equal sizes by id descending",
         {host(500, "extension-host:user:app:1"),
          host(501, "extension-host:user:app:1", 200 * MiB, QStringLiteral("Windsurf"))},
         {"Windsurf:app:1", "Cursor:app:1"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idsOf(windowsOf(snapshotOf(c.processes))), c.ids) << c.what;
}

// Each case yields one window of at least 200 MiB, so the size limit never decides the outcome and
// only the in-use rule is under test.
TEST(EditorWindowsDetector, InUse)
{
    struct Case {
        const char *what;
        QString hostKind; // empty: a plain host
        bool withAgent = true;
        double watched = 7200;
        std::optional<double> agentCPU = 0.5;
        std::optional<double> agentActiveAge; // seconds since last active
        bool lastWorkedOnly = false;          // activity only in lastWorked
        bool inUse;
    };
    // With an idle agent the window is in use after 200 seconds of watching and no longer after
    // 400; without agents even 10 seconds is enough to call it quiet. An agent at 5 percent counts
    // as working, 0.5 does not, and a missing reading counts as in use. Activity 240 seconds ago
    // still protects the window, 360 seconds ago does not.
    const Case cases[] = {
        {"no agents, first seconds", {}, false, 10, 0.5, {}, false, false},
        {"idle agent, first minutes", {}, true, 200, 0.5, {}, false, true},
        {"idle agent, watched long", {}, true, 400, 0.5, {}, false, false},
        {"agent without a reading", {}, true, 7200, std::nullopt, {}, false, true},
        {"agent at 5 percent", {}, true, 7200, 5.0, {}, false, true},
        {"agent active 4 minutes ago", {}, true, 7200, 0.5, 240, false, true},
        {"agent active 6 minutes ago", {}, true, 7200, 0.5, 360, false, false},
        {"work dates replace activity dates", {}, true, 7200, 0.5, 240, true, false},
        {"working agent-exec host", QStringLiteral("agent-exec"), false, 7200, 6.0, {}, false, true},
    };
    for (const Case &c : cases) {
        // An empty kind becomes "user", so the usual signature word is extension-host:user:app:1
        // and the last case gets extension-host:agent-exec:app:1.
        ProcessRecord h = host(500, QStringLiteral("extension-host:")
                                        + (c.hostKind.isEmpty() ? QStringLiteral("user") : c.hostKind)
                                        + QStringLiteral(":app:1"));
        // Without an agent process the reading goes to the host itself. That is how the agent-exec
        // case puts 6 percent on the host and still expects the window to be in use.
        if (!c.withAgent)
            h.cpu = c.agentCPU;
        QList<ProcessRecord> processes{h};
        const ProcessRecord a = agent(600, 500, "claude", c.agentCPU);
        if (c.withAgent)
            processes.append(a);
        Snapshot s = snapshotOf(processes, c.watched);
        // Activity is keyed by the record's id, so the date has to be stored under the same record
        // that went into the snapshot.
        if (c.agentActiveAge)
            s.sidecars.lastActive.insert(a.id(), now.addMSecs(qint64(-*c.agentActiveAge * 1000)));
        // An empty hash is not the same as leaving the field alone: with it set, the activity 240
        // seconds ago no longer counts, because work dates are then the ones consulted.
        if (c.lastWorkedOnly)
            s.sidecars.lastWorked = QHash<QString, QDateTime>{};
        const auto rows = windowsOf(s);
        // An ASSERT, since the next lines index row 0 and would read past an empty list.
        ASSERT_EQ(rows.size(), 1) << c.what;
        EXPECT_EQ(rows[0].inUse, c.inUse) << c.what;
        // A window in use still gets its row but carries no finding, so nothing offers to stop it.
        EXPECT_EQ(rows[0].finding.has_value(), !c.inUse) << c.what;
    }
}

TEST(EditorWindowsDetector, FindingWithOneClaudeSession)
{
    const ProcessRecord h = host(500, "extension-host:user:my_app:12", 300 * MiB);
    const ProcessRecord a = agent(600, 500, "claude");
    // A claude process started by another claude adds its 10 MiB and becomes a target, but the
    // session count stays at 1.
    const ProcessRecord nested = agent(601, 600, "claude"); // part of the session above
    const ProcessRecord server = proc(602, 600, QStringLiteral("/usr/bin/node"), 90 * MiB);
    // The total is 300 + 10 + 10 + 90 = 410 MiB, counting the node server two levels below the
    // host.
    const auto rows = windowsOf(snapshotOf({h, a, nested, server}));
    ASSERT_EQ(rows.size(), 1);

    // Targets are expected in this order, host first and then its descendants; the same list
    // serves the finding and its Terminate action.
    const QList<Target> targets{Target(h), Target(a), Target(nested), Target(server)};
    Finding expected;
    expected.id = QStringLiteral("editor.Cursor.window.my_app:12");
    expected.detectorID = QStringLiteral("editor.window");
    expected.pack = Pack::editor;
    expected.title = QStringLiteral("Cursor's my app window is holding 410 MiB");
    expected.explanation = QStringLiteral(
        "This is what the window's extensions hold: its extension hosts, language servers, 1 Claude Code session and "
        "their helpers. The part that draws the window is not included.");
    expected.appName = QStringLiteral("Cursor");
    expected.targets = targets;
    expected.estimate = Estimate{410 * MiB, Confidence::upTo};
    expected.fix = Fix{
        QStringLiteral("Free this window"),
        QStringLiteral("Stops the my app window's background helpers only. The window stays open with your files, and "
                       "Cursor starts fresh extensions. Your other Cursor windows are untouched."),
        QStringLiteral("This ends 1 Claude Code session in that window. Pick a conversation up again with claude "
                       "--resume. If Cursor asks, choose Restart Extension Host."),
        FixAction::Terminate{targets},
        MeasureScope::Tree{QStringLiteral("/Applications/Cursor.app")},
        true,
    };
    expected.severity = Severity::suggest;
    expected.needsConfirmation = true;

    EditorWindow row;
    // The id keeps the raw token my_app:12 so it stays distinct per host number, while the name
    // shows "my app".
    row.id = QStringLiteral("Cursor:my_app:12");
    row.editor = QStringLiteral("Cursor");
    row.name = QStringLiteral("my app");
    row.bytes = 410 * MiB;
    row.agentSessions = 1;
    row.agentName = QStringLiteral("Claude Code");
    row.finding = expected;
    EXPECT_EQ(rows[0], row);
}

TEST(EditorWindowsDetector, TwoKindsOfAgentAndNoAgent)
{
    const ProcessRecord h = host(500, "extension-host:user:app:1");
    // Two different kinds under one host give the generic name and a caution that mentions how to
    // resume both.
    const auto mixed = windowsOf(snapshotOf({h, agent(600, 500, "claude"), agent(601, 500, "codex")}));
    ASSERT_EQ(mixed.size(), 1);
    EXPECT_EQ(mixed[0].agentName, QStringLiteral("AI agent"));
    EXPECT_EQ(mixed[0].finding->fix->caution,
              QStringLiteral("This ends 2 AI agent sessions in that window. Most agents can pick a conversation up "
                             "again (for example claude --resume or codex resume). If Cursor asks, choose Restart "
                             "Extension Host."));

    // With no session the name still falls back to "AI agent", but the session count disappears
    // from the explanation and the caution speaks of extensions and chats instead.
    const auto none = windowsOf(snapshotOf({h}));
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].agentName, QStringLiteral("AI agent"));
    EXPECT_EQ(none[0].finding->explanation,
              QStringLiteral("This is what the window's extensions hold: its extension hosts, language servers and "
                             "their helpers. The part that draws the window is not included."));
    EXPECT_EQ(none[0].finding->fix->caution,
              QStringLiteral("Extensions and AI chats in that window restart, and a debugger or notebook running "
                             "there stops. If Cursor asks, choose Restart Extension Host."));
}

TEST(EditorWindowsDetector, RowsFollowTheDiagnosisAndRevalidation)
{
    const ProcessRecord h = host(500, "extension-host:user:app:1");
    const ProcessRecord child = proc(600, 500, QStringLiteral("/usr/bin/node"), 10 * MiB);
    // Host and child total 210 MiB and the child is no agent, so the window begins as a quiet one
    // with a finding.
    Snapshot s = snapshotOf({h, child});
    const auto plain = EditorWindows::rows(s, naming());
    ASSERT_EQ(plain.size(), 1);
    ASSERT_TRUE(plain[0].finding);
    EXPECT_FALSE(plain[0].inUse);

    // Only the per-window detector can find a window finding again.
    const Finding finding = *plain[0].finding;
    const DetectorList again = Recovery::detectors(finding);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0]->id(), QStringLiteral("editor.window"));
    // Running the narrowed detector list on the same snapshot has to give back an equal finding; a
    // difference in any compared field would fail here.
    EXPECT_EQ(Recovery::revalidate(finding, s, again), finding);

    // A held child makes its window's host an ancestor of a held process:
    // the diagnosis drops the finding, and the row shows as in use.
    s.sidecars.heldProcessIDs.insert(child.id());
    const auto held = EditorWindows::rows(s, naming());
    ASSERT_EQ(held.size(), 1);
    EXPECT_TRUE(held[0].inUse);
    EXPECT_FALSE(held[0].finding);
    // The detector called directly still reports the finding, which shows that holding is applied
    // by EditorWindows::rows and not in the detector.
    EXPECT_TRUE(windowsOf(s)[0].finding);
}
