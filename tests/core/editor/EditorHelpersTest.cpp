/*
 * Checks how a process is judged to be a code helper, how it is labelled, how its signature is
 * split into words, and how an editor's process tree is gathered. Records are made by proc() and
 * passed straight to static functions, so no detector object is needed. The tree test adds a
 * snapshot, because parent links and user IDs decide what belongs to the tree.
 */
#include "core/editor/EditorDetector.h"
#include "core/editor/EditorHelpers.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
// A runtime inside the editor's own bundle. The same kind of script is judged differently under it
// than under /usr/local/bin/node.
const QString shippedNode = QStringLiteral(
    "/Applications/Cursor.app/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/Cursor Helper (Plugin)");

ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, const QString &signature = {})
{
    ProcessRecord r = test::process(pid, ppid, path, 1'700'000'000);
    r.signature = signature;
    return r;
}

using test::pids;

} // namespace

TEST(EditorHelpers, HelperTestAndLabel)
{
    const QString node = QStringLiteral("/usr/local/bin/node");
    // The two results are independent: a process ruled out as a helper still gets a label, as
    // "node jest pylance" gets "Python".
    struct Row {
        const char *name;
        QString path;
        const char *signature;
        bool helper;
        const char *label;
    };
    // Words that rule a process out beat words that mark a server, so "vsDebugServer.js tsserver"
    // is no helper. A plain server.mjs counts under the editor's own runtime but not under an
    // outside node. Without a known name the label falls back to "an extension's language server".
    const Row rows[] = {
        {"TypeScript server", shippedNode, "Cursor_Helper_(Plugin) /x/tsserver.js --useNodeIpc", true, "TypeScript"},
        {"ESLint server script", node, "node /ext/dist/eslintServer.js --node-ipc", true, "ESLint"},
        {"debug adapter rules out first", node, "node /ext/dist/vsDebugServer.js tsserver", false, "TypeScript"},
        {"jest rules out", node, "node jest pylance", false, "Python"},
        {"test runner named after a linter", node, "node eslint-test-runner.js", false, "ESLint"},
        {"extension host", shippedNode, "extension-host:user:shop:1 tsserver", false, "TypeScript"},
        {"MCP server", node, "node /x/languageserver-mcp.js", false, "an extension's language server"},
        {"coding agent", QStringLiteral("/home/u/.local/bin/claude"), "claude languageserver", false,
         "an extension's language server"},
        {"suffix -lsp ends a word", QStringLiteral("/usr/bin/foo-lsp"), "foo-lsp", true,
         "an extension's language server"},
        {"suffix inside a word is none", QStringLiteral("/usr/bin/foo-lsp-proxy"), "foo-lsp-proxy", false,
         "an extension's language server"},
        {"jar suffix", QStringLiteral("/usr/bin/java"), "java -jar /x/groovy-ls.jar", true,
         "an extension's language server"},
        {"marker", QStringLiteral("/usr/bin/java"), "java -jar /x/org.eclipse.jdt.ls.core.jar", true, "Java"},
        {"the editor's own runtime with a server script", shippedNode, "x /ext/out/server.mjs", true,
         "an extension's language server"},
        {"outside runtime with a server script", node, "node /ext/out/server.mjs", false,
         "an extension's language server"},
        {"label from any argument", node, "node /x/typescript/lib/index.js", false, "TypeScript"},
        {"label in joined text order", node, "node gopls clangd", true, "Go"},
    };
    const auto &naming = test::fixtureNamingContext();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ProcessRecord p = proc(400, 300, row.path, QString::fromLatin1(row.signature));
        EXPECT_EQ(EditorDetector::looksLikeCodeHelper(p, naming), row.helper);
        EXPECT_EQ(EditorDetector::helperLabel(p), QString::fromLatin1(row.label));
    }
    // Words: the name first, then each piece's last path component, lower-cased.
    EXPECT_EQ(EditorHelpers::words(proc(1, 0, QStringLiteral("/usr/bin/Node"), QStringLiteral("a/B/ /x/Y.js  z"))),
              (QStringList{"node", "b", "y.js", "z"}));
}

TEST(EditorHelpers, WholeTree)
{
    // A child of 20, which is in the tree, but with uid 1001: parentage alone does not bring a
    // process in.
    ProcessRecord stranger = proc(23, 20, QStringLiteral("/usr/bin/other"));
    stranger.uid = me + 1;
    Snapshot s{{}, test::plainSample(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)), {}, {}, 4242, me, {}};
    s.processes = {
        proc(10, 1, shippedNode),                               // editor main
        proc(11, 10, shippedNode),                              // editor helper
        proc(20, 11, QStringLiteral("/usr/local/bin/node")),   // started outside the bundle
        proc(21, 20, QStringLiteral("/usr/bin/rg")),
        stranger,
        proc(30, 1, QStringLiteral("/usr/bin/unrelated")),
        proc(40, 1, shippedNode),                               // a second top
    };
    EXPECT_TRUE(EditorDetector::wholeTree({}, s).isEmpty());
    // Indexes into the list above, giving pids 10, 11 and 40; a row inserted there shifts them.
    const QList<ProcessRecord> editorProcs{s.processes[0], s.processes[1], s.processes[6]};
    // 20 joins through 11, and 21 through 20, though both run outside the bundle. 11 is given and
    // is also a child of 10, yet appears once.
    EXPECT_EQ(pids(EditorDetector::wholeTree(editorProcs, s)), (QList<int32_t>{10, 11, 20, 21, 40}));
}
