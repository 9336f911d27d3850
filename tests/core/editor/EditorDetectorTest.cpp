/*
 * Feeds hand-built process snapshots to EditorDetector and checks which processes it assigns to an
 * editor, which findings come out and in what order. proc() makes a process record, snapshotOf()
 * wraps a list of them with a fixed clock and user, and the shared detector() runs on the result.
 * Paths, user IDs and signature text decide the matches, so no real editor has to run. The last
 * test leaves snapshots aside and checks where the detector stands in Recovery's registry.
 */
#include "core/editor/EditorDetector.h"

#include "core/diagnosis/Recovery.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1'048'576;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);
const QString cursorApp = QStringLiteral("/Applications/Cursor.app");
const QString cursorHost =
    cursorApp + QStringLiteral("/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/Cursor Helper (Plugin)");
const QString codeHost = QStringLiteral("/Applications/Visual Studio Code.app/Contents/Frameworks/Code Helper "
                                        "(Plugin).app/Contents/MacOS/Code Helper (Plugin)");

// Unless told otherwise a record has a 10 MiB footprint, so a test states just the values it turns
// on. The language servers that should be reported get 700 MiB, 70 times the default.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, const QString &signature = {},
                   uint64_t footprint = 10 * MiB)
{
    ProcessRecord r = test::process(pid, ppid, path, 1'700'000'000);
    r.signature = signature;
    r.footprint = footprint;
    r.cpu = 30.0;
    return r;
}

Snapshot snapshotOf(QList<ProcessRecord> processes)
{
    // The members are filled by position. 4242 and me matter to the tests: a process with pid
    // 4242, or one whose uid differs from me, must not be counted as an editor's.
    Snapshot s{std::move(processes), test::plainSample(now), {}, now, 4242, me, {}};
    return s;
}

const EditorDetector &detector()
{
    static const EditorDetector d(QStringLiteral("editor"), Pack::editor, test::fixtureNamingContext());
    return d;
}

// Hands out a reference into the list from editors(), so that list has to outlive the call. An
// unknown name gives a default-made Editor, static for the same reason, and the test then fails on
// its comparisons.
const EditorDetector::Editor &editor(const QString &shortName)
{
    for (const EditorDetector::Editor &e : EditorDetector::editors()) {
        if (e.shortName == shortName)
            return e;
    }
    static const EditorDetector::Editor none;
    return none;
}

using test::pids;

QStringList ids(const QList<Finding> &findings)
{
    QStringList result;
    for (const Finding &f : findings)
        result << f.id;
    return result;
}

} // namespace

// Every supported editor is found by its own processes and named in what the
// user reads; the findings follow the editors' order whatever the snapshot's.
TEST(EditorDetector, EachEditorsLanguageServerIsFoundAndNamed)
{
    // A two-process tree: the extension host has pid base, and its child, the language server, has
    // base + 1.
    const auto editorTree = [](int32_t base, const QString &path) {
        return QList<ProcessRecord>{
            proc(base, 1, path, QStringLiteral("extension-host:user:shop:1")),
            proc(base + 1, base, path, QStringLiteral("node tsserver.js"), 700 * MiB),
        };
    };
    QList<ProcessRecord> processes;
    // The trees go in as 400, 300, 200, 100, the reverse of the expected order, so findings that
    // merely followed the snapshot would fail.
    processes << editorTree(400, QStringLiteral("/usr/share/code-insiders/code-insiders"))
              << editorTree(300, QStringLiteral("/usr/share/windsurf/windsurf"))
              << editorTree(200, QStringLiteral("/usr/share/code/code"))
              << editorTree(100, QStringLiteral("/opt/cursor/cursor"));
    const QList<Finding> findings = detector().detect(snapshotOf(processes));

    struct Row {
        const char *name;
        int32_t server;
    };
    const Row rows[] = {{"Cursor", 101}, {"VS Code", 201}, {"Windsurf", 301}, {"VS Code Insiders", 401}};
    // Stops the test on a wrong count, since the loop below indexes findings by row and would
    // otherwise run past the end.
    ASSERT_EQ(findings.size(), std::size(rows)) << ids(findings).join(QLatin1Char(' ')).toStdString();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const QString name = QString::fromLatin1(rows[i].name);
        SCOPED_TRACE(rows[i].name);
        const Finding &f = findings[qsizetype(i)];
        EXPECT_EQ(f.id, QStringLiteral("editor.") + name + QStringLiteral(".tsserver"));
        EXPECT_EQ(f.appName, name);
        EXPECT_TRUE(f.title.startsWith(name + QStringLiteral("'s code intelligence is holding ")))
            << f.title.toStdString();
        EXPECT_EQ(f.pack, Pack::editor);
        // Just the server is a target. For Cursor that is 101; its extension host, 100, must stay
        // out of the list.
        EXPECT_EQ(pids(f.targets), QList<int32_t>{rows[i].server});
    }

    // Nothing of an editor, nothing found; another user's editor is not ours.
    EXPECT_TRUE(detector().detect(snapshotOf({proc(900, 1, QStringLiteral("/usr/bin/bash"))})).isEmpty());
    QList<ProcessRecord> foreign = editorTree(100, QStringLiteral("/opt/cursor/cursor"));
    for (ProcessRecord &p : foreign)
        p.uid = me + 1;
    EXPECT_TRUE(detector().detect(snapshotOf(foreign)).isEmpty());
}

// processes() picks an editor's records by path and then drops some of them; bundlePath() turns
// the picked records into one folder. Several records here have a Cursor path and must still be
// missing from the result: 210 (other uid), 1, 4242, 211 (held) and 212 (below /usr/libexec).
TEST(EditorDetector, EditorProcessesAndBundle)
{
    ProcessRecord otherUser = proc(210, 1, cursorHost);
    otherUser.uid = me + 1;
    ProcessRecord held = proc(211, 1, cursorHost);
    Snapshot s = snapshotOf({
        proc(200, 1, cursorHost),
        proc(201, 1, QStringLiteral("/Applications/Visual Studio Code - Insiders.app/Contents/MacOS/Electron")),
        proc(202, 1, codeHost),
        otherUser,
        proc(1, 1, cursorHost),
        proc(4242, 1, cursorHost),
        proc(212, 1, QStringLiteral("/usr/libexec/x/Cursor.app/Contents/MacOS/Cursor")),
        held,
        // Linux install folders: by desktop entry name, folder name, snap,
        // flatpak, AppImage mount.
        proc(300, 1, QStringLiteral("/usr/share/code/code")),
        proc(301, 1, QStringLiteral("/usr/share/code-insiders/code-insiders")),
        proc(302, 1, QStringLiteral("/opt/cursor/resources/app/out/x")),
        proc(303, 1, QStringLiteral("/tmp/.mount_CursorAbCdEf/usr/share/cursor/cursor")),
        proc(304, 1, QStringLiteral("/snap/code/171/usr/share/code/code")),
        proc(305, 1, QStringLiteral("/usr/share/windsurf/windsurf")),
        proc(306, 1, QStringLiteral("/var/lib/flatpak/app/com.visualstudio.code/x86_64/stable/abc/files/extra/"
                                    "vscode/code")),
        // A bundle is judged by its name only, never by a folder word.
        proc(307, 1, QStringLiteral("/Applications/code.app/Contents/MacOS/code")),
        proc(308, 1, QStringLiteral("/usr/share/codex/codex")),
    });
    // Held processes are looked up by the record's id(), not by the bare pid. 211 has the same
    // path and user as 200, so this entry is what keeps it out.
    s.sidecars.heldProcessIDs.insert(held.id());

    struct Row {
        const char *shortName;
        QList<int32_t> pids;
        QString bundle;
    };
    // The bundle column fits the first pid of each row. VS Code starts with 202, which lies in an
    // .app, so the .app is expected although 300 lies in /usr/share/code; Windsurf has just 305
    // and gets its install folder.
    const Row rows[] = {
        {"Cursor", {200, 303}, cursorApp},
        {"VS Code", {202, 300, 304, 306}, QStringLiteral("/Applications/Visual Studio Code.app")},
        {"Windsurf", {305}, QStringLiteral("/usr/share/windsurf")},
        {"VS Code Insiders", {201, 301}, QStringLiteral("/Applications/Visual Studio Code - Insiders.app")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.shortName);
        const EditorDetector::Editor &e = editor(QString::fromLatin1(row.shortName));
        const QList<ProcessRecord> own = detector().processes(e, s);
        // For Cursor the list {200, 303} becomes {200, 302, 303} before it is compared, because
        // pids() is compared in order.
        QList<int32_t> expected = row.pids;
        if (e.shortName == QLatin1String("Cursor"))
            expected.insert(1, 302); // /opt/cursor, in snapshot order
        EXPECT_EQ(pids(own), expected);
        EXPECT_EQ(detector().bundlePath(e, own), std::optional<QString>(row.bundle));
    }

    // Install folders give the folder as the bundle when no bundle comes first.
    const auto &cursor = editor(QStringLiteral("Cursor"));
    EXPECT_EQ(detector().bundlePath(cursor, {proc(303, 1, QStringLiteral("/tmp/.mount_CursorAbCdEf/cursor"))}),
              std::optional<QString>(QStringLiteral("/tmp/.mount_CursorAbCdEf")));
    // The path may be the bundle itself with nothing below it. Pid 1 does no harm here:
    // processes() filters it out, bundlePath() does not.
    EXPECT_EQ(detector().bundlePath(cursor, {proc(1, 1, QStringLiteral("/Applications/Cursor.app"))}),
              std::optional<QString>(cursorApp));
    EXPECT_EQ(detector().bundlePath(cursor, {}), std::nullopt);
}

TEST(EditorDetector, HostWindowWord)
{
    using W = EditorDetector::HostWindow;
    struct Row {
        const char *signature;
        std::optional<W> window;
    };
    // After "extension-host:user:" exactly two parts must follow, a name and an id: "api:server:7"
    // has three and "7" has one, so both give nothing. The first marker decides alone: when it is
    // malformed, a good second one is not used instead. In the second member an underscore turns
    // into a space, so "api_server" reads "api server", while the third keeps the name as written.
    const Row rows[] = {
        {"x extension-host:user:api_server:7", W{"api_server:7", "api server", "api_server"}},
        {"extension-host:user:site:abc", W{"site:abc", "site", "site"}},
        {"extension-host:user:api:server:7", std::nullopt},
        {"extension-host:user:7", std::nullopt},
        {"extension-host:user:a:b:1 extension-host:user:b:2", std::nullopt},
        {"extension-host:user:a:1 extension-host:user:b:2", W{"a:1", "a", "a"}},
        {"  extension-host:user:a:1", W{"a:1", "a", "a"}},
        {"node tsserver.js", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.signature);
        EXPECT_EQ(EditorDetector::hostWindow(proc(500, 1, cursorHost, QString::fromLatin1(row.signature))),
                  row.window);
    }
}

TEST(EditorDetector, DetectOrdersByEditorThenSettings)
{
    // Each editor: an extension host with a 700 MiB language server below it.
    const auto editorTree = [](int32_t base, const QString &path) {
        return QList<ProcessRecord>{
            proc(base, 1, path, QStringLiteral("extension-host:user:shop:1")),
            proc(base + 1, base, path, QStringLiteral("node tsserver.js"), 700 * MiB),
        };
    };
    Snapshot none = snapshotOf({proc(900, 1, QStringLiteral("/usr/bin/bash"))});
    EXPECT_TRUE(detector().detect(none).isEmpty());
    // The map goes from settings path to editor name, and the name ends up in the finding's id.
    // With only bash running this still yields a finding, so settings findings don't depend on a
    // running editor.
    none.sidecars.editorSettingsNeedingExcludes.insert(QStringLiteral("/home/u/.config/Code/User/settings.json"),
                                                       QStringLiteral("VS Code"));
    EXPECT_EQ(ids(detector().detect(none)), QStringList{QStringLiteral("editor.settings.VS Code")});

    // VS Code first in the snapshot, on Linux; Cursor still comes first.
    QList<ProcessRecord> processes = editorTree(300, QStringLiteral("/usr/share/code/code"));
    processes << editorTree(200, cursorHost);
    Snapshot s = snapshotOf(processes);
    s.sidecars = none.sidecars;
    const QList<Finding> findings = detector().detect(s);
    // Findings about processes come first, in the editors' order, and settings findings follow
    // them.
    EXPECT_EQ(ids(findings), (QStringList{QStringLiteral("editor.Cursor.tsserver"),
                                          QStringLiteral("editor.VS Code.tsserver"),
                                          QStringLiteral("editor.settings.VS Code")}));
    ASSERT_EQ(findings.size(), 3);
    // VS Code's server runs from /usr/share/code/code, so the fix is measured over that install
    // folder.
    EXPECT_EQ(findings[1].fix->scope, MeasureScope(MeasureScope::Bundle{QStringLiteral("/usr/share/code")}));
    for (const Finding &f : findings)
        EXPECT_EQ(f.pack, Pack::editor);
}

TEST(EditorDetector, RegisteredFourthAfterLeftovers)
{
    const DetectorList &registry = Recovery::detectors();
    // Stays -1 when no entry has the id, which the ASSERT_GE below catches before the value is
    // used as an index.
    qsizetype at = -1;
    for (qsizetype i = 0; i < registry.size(); ++i) {
        if (registry[i]->id() == QLatin1String("editor"))
            at = i;
    }
    ASSERT_GE(at, 0);
    EXPECT_EQ(registry[at]->pack(), Pack::editor);
    EXPECT_NE(dynamic_cast<const EditorDetector *>(registry[at].get()), nullptr);
    // Agent sessions, agent tasks and leftovers gather first; everything else after.
    const QStringList first{QStringLiteral("agents"), QStringLiteral("agents.background-tasks"),
                            QStringLiteral("leftovers")};
    // Entries before the editor detector must be among the three names, and the rest must not. A
    // second "editor" entry would fail too: the search keeps the last index, and the earlier one
    // is not in the list.
    for (qsizetype i = 0; i < registry.size(); ++i)
        EXPECT_EQ(first.contains(registry[i]->id()), i < at) << registry[i]->id().toStdString();
}
