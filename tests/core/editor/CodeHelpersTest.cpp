/*
 * Tests the detection of an editor's language servers and the finding that offers to restart them.
 * The first two tests build process lists and pass them through codeHelpers, checking which
 * process trees are taken, in what order, and whether they count as quiet. The other two skip that
 * step and give ready-made helpers to codeHelpersFinding, so texts and thresholds are checked
 * without depending on detection. Sizes sit on a limit and one step to either side of it, so
 * moving a limit or swapping "above" for "at least" breaks a row.
 */
#include "core/editor/CodeHelpers.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1'048'576;
constexpr uint64_t GiB = 1024 * MiB;
// Lies 100,000 seconds after the start time that proc() gives, so the processes are over a day old
// and have been running longer than the watch periods used here.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);
const QString bundle = QStringLiteral("/Applications/Visual Studio Code.app");
const QString hostPath =
    bundle + QStringLiteral("/Contents/Frameworks/Code Helper (Plugin).app/Contents/MacOS/Code Helper (Plugin)");
// Outside the bundle, so a process with this path does not appear in editorProcesses() and can be
// reached only through the full snapshot.
const QString node = QStringLiteral("/usr/local/bin/node");

// The default cpu of 0.0 is a reading of an idle process. Passing nullopt means no reading, which
// the quiet test treats differently.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, const QString &signature = {},
                   uint64_t footprint = 0, std::optional<double> cpu = 0.0)
{
    ProcessRecord r = test::process(pid, ppid, path, 1'700'000'000);
    r.signature = signature;
    r.footprint = footprint;
    r.cpu = cpu;
    return r;
}

ProcessRecord host(int32_t pid)
{
    return proc(pid, 1, hostPath, QStringLiteral("extension-host:user:shop:1"), 50 * MiB);
}

// Uses the same executable path as host(), so the signature is the only thing that tells a
// TypeScript server from an extension host.
ProcessRecord tsserver(int32_t pid, int32_t ppid, uint64_t footprint)
{
    return proc(pid, ppid, hostPath, QStringLiteral("Code_Helper_(Plugin) /x/tsserver.js"), footprint);
}

// The watch period is given in seconds back from now: 600 sets observingSince to ten minutes
// before it. It must be set, because a new Sidecars says that observation has not begun, and then
// nothing could count as quiet.
Snapshot snapshotOf(QList<ProcessRecord> processes, double watched = 3600)
{
    Snapshot s{std::move(processes), test::plainSample(now), {}, now, 4242, me, {}};
    s.sidecars.observingSince = now.addSecs(qint64(-watched));
    return s;
}

// The editor's own processes: those inside its bundle.
QList<ProcessRecord> editorProcesses(const Snapshot &s)
{
    QList<ProcessRecord> result;
    for (const ProcessRecord &p : s.processes) {
        // The slash keeps out a path that merely begins with the same text as the bundle, such as
        // a folder with a longer name.
        if (p.path.startsWith(bundle + QLatin1Char('/')))
            result << p;
    }
    return result;
}

// Two views of the same processes go in: those inside the bundle and the whole snapshot. The node
// children in these tests are only in the second.
QList<EditorDetector::CodeHelper> helpersOf(const Snapshot &s)
{
    return EditorDetector::codeHelpers(editorProcesses(s), s, test::fixtureNamingContext());
}

// Keeps the order of the helpers, so comparing with a row's list checks the ranking as well as the
// selection.
QList<int32_t> rootPIDs(const QList<EditorDetector::CodeHelper> &helpers)
{
    QList<int32_t> result;
    for (const auto &h : helpers)
        result << h.root.pid;
    return result;
}

// Makes a helper of a single process, with bytes equal to that process's footprint. The flags are
// set directly, so they need not agree with what detection would decide for such a process.
EditorDetector::CodeHelper made(int32_t pid, uint64_t bytes, const QString &label, bool known, bool quiet,
                                const QString &path = hostPath)
{
    EditorDetector::CodeHelper h;
    h.root = proc(pid, 10, path, {}, bytes);
    h.procs = {h.root};
    h.bytes = bytes;
    h.label = label;
    h.known = known;
    h.quiet = quiet;
    return h;
}

} // namespace

TEST(CodeHelpers, WhichHelpersAreTaken)
{
    const QString unknownServer = QStringLiteral("node /x/foo-languageserver.js");
    struct Row {
        const char *name;
        QList<ProcessRecord> processes;
        QList<int32_t> roots;
    };
    // There are two limits. A known server with no host must be above 1 GiB, so exactly 1 GiB is
    // not taken and one byte more is. Under a host the whole tree needs at least 256 MiB: 200 + 56
    // passes, and one byte less does not. An agent or an MCP server anywhere below rules out the
    // tree, even at 300 MiB. In the last row 122 leads as the large server, then 123 with 400 MiB,
    // then 120 and 121, equal at 300 MiB, in their given order.
    const Row rows[] = {
        {"no hosts and no large server", {tsserver(120, 1, 900 * MiB)}, {}},
        {"known server of exactly 1 GiB alone", {tsserver(120, 1, GiB)}, {}},
        {"known server above 1 GiB alone", {tsserver(120, 1, GiB + 1)}, {120}},
        {"1 GiB server under a host", {host(110), tsserver(120, 110, GiB)}, {120}},
        {"tree of exactly 256 MiB",
         {host(110), proc(120, 110, node, unknownServer, 200 * MiB), proc(121, 120, node, {}, 56 * MiB)}, {120}},
        {"tree one byte short",
         {host(110), proc(120, 110, node, unknownServer, 200 * MiB), proc(121, 120, node, {}, 56 * MiB - 1)}, {}},
        {"agent in the tree",
         {host(110), proc(120, 110, node, unknownServer, 300 * MiB),
          proc(121, 120, QStringLiteral("/home/u/.local/bin/claude"), QStringLiteral("claude"))},
         {}},
        {"MCP server below",
         {host(110), proc(120, 110, node, unknownServer, 300 * MiB), proc(121, 120, node, QStringLiteral("node mcp.js"))},
         {}},
        {"not a helper", {host(110), proc(120, 110, node, QStringLiteral("node build.js"), 900 * MiB)}, {}},
        {"large server first, then by size; equal sizes keep their order",
         {host(110), proc(120, 110, node, unknownServer, 300 * MiB), proc(121, 110, node, unknownServer, 300 * MiB),
          tsserver(122, 1, 2 * GiB), proc(123, 110, node, unknownServer, 400 * MiB)},
         {122, 123, 120, 121}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rootPIDs(helpersOf(snapshotOf(row.processes))), row.roots);
    }

    // A server taken as large is not taken again under its host; its tree,
    // label and kind come with it.
    const auto helpers = helpersOf(snapshotOf({host(110), tsserver(120, 110, 2 * GiB), proc(121, 120, node, {}, MiB)}));
    ASSERT_EQ(helpers.size(), 1);
    EXPECT_EQ(helpers[0].procs.size(), 2);
    // The child's 1 MiB is part of the sum, so the size is that of the tree and not of its root.
    EXPECT_EQ(helpers[0].bytes, 2 * GiB + MiB);
    EXPECT_EQ(helpers[0].label, QStringLiteral("TypeScript"));
    EXPECT_TRUE(helpers[0].known);

    // A held helper is none of the user's processes to offer.
    Snapshot heldSnapshot = snapshotOf({host(110), tsserver(120, 110, GiB)});
    // Index 1 is the server, as the list above puts the host first. Without this entry the server
    // would be taken, as the row "1 GiB server under a host" shows.
    heldSnapshot.sidecars.heldProcessIDs.insert(heldSnapshot.processes[1].id());
    EXPECT_TRUE(helpersOf(heldSnapshot).isEmpty());
}

TEST(CodeHelpers, Quiet)
{
    // Host and server keep a cpu of 0.0 in each row, so the watch period and the child's values
    // alone decide the result. That shows that one busy or unread process deeper in the tree is
    // enough to make the helper not quiet.
    struct Row {
        const char *name;
        double watched;
        std::optional<double> childCPU;
        // Seconds since the child was last active; nullopt leaves it without an entry in
        // lastActive, which does not prevent quiet.
        std::optional<double> activeAgo;
        bool quiet;
    };
    // The limits are inclusive on the quiet side: 600 seconds watched, 1.0 percent cpu and
    // activity 600 seconds ago all pass, while 599, 1.1 and 599 do not. A missing cpu reading
    // counts against quiet, since stillness cannot be shown.
    const Row rows[] = {
        {"watched long, all still", 600, 1.0, std::nullopt, true},
        {"watched 599 seconds", 599, 0.0, std::nullopt, false},
        {"child above 1 percent", 3600, 1.1, std::nullopt, false},
        {"child without a reading", 3600, std::nullopt, std::nullopt, false},
        {"child active 599 seconds ago", 3600, 0.0, 599, false},
        {"child active 600 seconds ago", 3600, 0.0, 600, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The order of the list matters, because the child is looked up as processes[2] further
        // down.
        Snapshot s = snapshotOf({host(110), tsserver(120, 110, GiB), proc(121, 120, node, {}, MiB, row.childCPU)},
                                row.watched);
        if (row.activeAgo)
            s.sidecars.lastActive.insert(s.processes[2].id(), now.addSecs(qint64(-*row.activeAgo)));
        const auto helpers = helpersOf(s);
        ASSERT_EQ(helpers.size(), 1);
        EXPECT_EQ(helpers[0].quiet, row.quiet);
    }
}

TEST(CodeHelpers, FindingTexts)
{
    const EditorDetector detector;
    const Snapshot s = snapshotOf({});
    const QString vs = QStringLiteral("VS Code");
    // The sizes add up to 1400 MiB, shown as 1.37 GiB in the title. The two TypeScript helpers
    // merge into one item of 1100 MiB, shown as 1.07 GiB, while ESLint stays below 1 GiB and is
    // shown in MiB. ESLint is also the one that is neither known nor quiet, which is what brings
    // in the caution and the confirmation.
    const QList<EditorDetector::CodeHelper> helpers{
        made(20, 600 * MiB, QStringLiteral("TypeScript"), true, false),
        made(21, 500 * MiB, QStringLiteral("TypeScript"), true, false),
        made(22, 300 * MiB, QStringLiteral("ESLint"), false, false, node),
    };
    const auto finding = detector.codeHelpersFinding(helpers, vs, bundle, s);
    // Has to stop the test on failure, since the lines after it dereference the finding.
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->id, QStringLiteral("editor.VS Code.tsserver"));
    EXPECT_EQ(finding->detectorID, QStringLiteral("editor.language-server"));
    EXPECT_EQ(finding->pack, Pack::editor);
    EXPECT_EQ(finding->title, QStringLiteral("VS Code's code intelligence is holding 1.37 GiB"));
    EXPECT_EQ(finding->explanation,
              QStringLiteral("Language servers grow over long sessions (TypeScript \u00D72 1.07 GiB, ESLint 300 MiB). "
                             "VS Code restarts them automatically, smaller."));
    EXPECT_EQ(finding->appName, vs);
    ASSERT_EQ(finding->targets.size(), 3);
    EXPECT_EQ(finding->targets[2].pid, 22);
    EXPECT_EQ(finding->estimate, (Estimate{1400 * MiB, Confidence::upTo}));
    ASSERT_TRUE(finding->fix);
    EXPECT_EQ(finding->fix->label, QStringLiteral("Restart code intelligence"));
    EXPECT_EQ(finding->fix->detail, QStringLiteral("Autocomplete and error checking pause for a few seconds while "
                                                   "they restart. Nothing is closed."));
    EXPECT_EQ(finding->fix->caution,
              std::optional<QString>(QStringLiteral("If one of them is in the middle of analysing your project, it "
                                                    "starts that again.")));
    // The action must carry the same targets that the finding lists, so what is shown to the user
    // is what gets ended.
    EXPECT_EQ(finding->fix->action, FixAction(FixAction::Terminate{finding->targets}));
    // The ESLint helper runs from outside the bundle.
    EXPECT_EQ(finding->fix->scope, MeasureScope(MeasureScope::Tree{bundle}));
    EXPECT_TRUE(finding->fix->restarts);
    EXPECT_EQ(finding->severity, Severity::suggest);
    EXPECT_TRUE(finding->needsConfirmation);
    EXPECT_TRUE(finding->steps.isEmpty());
    EXPECT_TRUE(finding->agentsWorking.isEmpty());

    // All quiet: the idle sentence, no caution, no confirmation.
    const auto quiet = detector.codeHelpersFinding({made(20, 600 * MiB, QStringLiteral("Go"), false, true)}, vs,
                                                   bundle, s);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->explanation,
              QStringLiteral("Language servers grow over long sessions (Go 600 MiB). VS Code restarts them "
                             "automatically, smaller. None of them has done anything for 10 minutes or more while "
                             "Korvane watched."));
    EXPECT_EQ(quiet->fix->caution, std::nullopt);
    EXPECT_FALSE(quiet->needsConfirmation);
    // This helper runs from inside the bundle, so measuring the bundle covers it, in contrast to
    // the Tree scope expected above.
    EXPECT_EQ(quiet->fix->scope, MeasureScope(MeasureScope::Bundle{bundle}));
}

TEST(CodeHelpers, FindingThresholds)
{
    const EditorDetector detector;
    const Snapshot s = snapshotOf({});
    // The defaults describe the common outcome, so a row spells out just what differs. For rows
    // without a finding they are not looked at.
    struct Row {
        const char *name;
        QList<EditorDetector::CodeHelper> helpers;
        bool found;
        Severity severity = Severity::suggest;
        bool confirm = true;
        bool idleSentence = false;
    };
    const QString t = QStringLiteral("TypeScript");
    // The total decides whether there is a finding: 311 + 200 = 511 MiB gives none, 312 + 200 =
    // 512 MiB gives one. Exactly 2 GiB is still a suggestion, and one byte more is important.
    // Confirmation is needed as soon as one helper is neither known nor quiet. In the mixed row
    // one is known and the other quiet, so none is asked for, but the idle sentence stays out
    // because it needs every helper to be quiet.
    const Row rows[] = {
        {"no helpers", {}, false},
        {"511 MiB", {made(20, 311 * MiB, t, true, false), made(21, 200 * MiB, t, true, false)}, false},
        {"512 MiB, all known", {made(20, 312 * MiB, t, true, false), made(21, 200 * MiB, t, true, false)}, true,
         Severity::suggest, false},
        {"2 GiB", {made(20, 2 * GiB, t, false, false)}, true, Severity::suggest, true},
        {"above 2 GiB", {made(20, 2 * GiB + 1, t, false, false)}, true, Severity::important, true},
        {"known and quiet mixed: calm but not all quiet",
         {made(20, 600 * MiB, t, true, false), made(21, 600 * MiB, t, false, true)}, true, Severity::suggest, false},
        {"unknown and not quiet", {made(20, 600 * MiB, t, true, true), made(21, 600 * MiB, t, false, false)}, true,
         Severity::suggest, true},
        {"all quiet", {made(20, 600 * MiB, t, false, true), made(21, 600 * MiB, t, true, true)}, true,
         Severity::suggest, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto finding = detector.codeHelpersFinding(row.helpers, QStringLiteral("Cursor"), bundle, s);
        // Compared before the early continue, so a finding that is wrongly absent fails here and
        // is not skipped over.
        ASSERT_EQ(finding.has_value(), row.found);
        if (!finding)
            continue;
        EXPECT_EQ(finding->severity, row.severity);
        EXPECT_EQ(finding->needsConfirmation, row.confirm);
        // Checked against the same column as the confirmation, because the two must appear
        // together: a caution without a question, or the reverse, is a failure.
        EXPECT_EQ(finding->fix->caution.has_value(), row.confirm);
        EXPECT_EQ(finding->explanation.contains(QLatin1String("None of them")), row.idleSentence);
    }
}
