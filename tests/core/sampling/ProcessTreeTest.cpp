/*
 * Checks how processes are classified and how their parent links are walked, upwards to find an
 * agent, a client app, init or a service unit, and downwards to collect a subtree. The tests build
 * small process lists by hand, turn them into a pid index or a tree, and compare the answers with
 * tables. Much of the data is deliberately awkward: cycles, missing parents, repeated pids and
 * chains one step past the limit. The upward walks are bounded, so the exact counts in the chain
 * tests matter. The service tests also need a snapshot, whose sidecars supply the unit pids and
 * responsible pids.
 */
#include "core/sampling/UnitPredicates.h"
#include "core/sampling/ProcessTree.h"
#include "platform/AppRoots.h"
#include "support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Shared naming data from the test support code, so the expected names below depend on that
// fixture and not on what is installed on the machine.
const ProcessNaming::Context &context()
{
    return test::fixtureNamingContext();
}

// uid and start time are the same for each record made here. Tests that depend on either, such as
// the ones about reused pids, overwrite them afterwards.
ProcessRecord proc(int32_t pid, int32_t ppid, const char *name, const char *path, const char *signature = "")
{
    return ProcessRecord{.pid = pid,
                         .ppid = ppid,
                         .uid = 501,
                         .startSec = 1000,
                         .name = QString::fromUtf8(name),
                         .path = QString::fromUtf8(path),
                         .signature = QString::fromUtf8(signature)};
}

// Makes the pid lookup that the upward walks use to step from a record to its parent.
ProcessIndex indexOf(const QList<ProcessRecord> &records)
{
    ProcessIndex index;
    for (const ProcessRecord &r : records) {
        // The first record of a pid wins. Without this check a later duplicate would replace it,
        // since insert overwrites the value of an existing key.
        if (!index.contains(r.pid))
            index.insert(r.pid, r);
    }
    return index;
}

using test::pids;

// A chain of plain processes, pid 1000 (child of 1) up to pid 1000 + length - 1,
// and a record `leaf` below its last member.
QList<ProcessRecord> chain(int length)
{
    // Only the chain itself is built here. Callers append the leaf themselves, with 999 + length
    // as its parent pid.
    QList<ProcessRecord> records;
    // The first member gets parent 1, the others the pid before their own: for length 24 the pids
    // run from 1000 to 1023, and 1001 has parent 1000. No record for pid 1 is added, so a walk
    // meets init only as a parent number.
    for (int i = 0; i < length; ++i)
        records << proc(1000 + i, i == 0 ? 1 : 999 + i, "worker", "/usr/libexec/worker");
    return records;
}

// One process and the verdict of each of the four predicates. The verdicts are not exclusive: the
// npx filesystem server is expected to be both an MCP server and a development server.
struct KindCase {
    const char *name;
    const char *path;
    const char *signature;
    bool extensionHost;
    bool mcp;
    bool languageServer;
    bool devServer;
};

// Many rows come in pairs that differ in one detail, which shows what decides. "index.js --watch"
// is a development server and "index.js" is not; flask with "run" is one and with "db upgrade" is
// not. Keep both halves when changing a rule.
TEST(ProcessKinds, classifiesByNamePathAndArguments)
{
    // The --stdio rows show precedence. Plain node or helper with that argument counts as an MCP
    // server, but typescript-language-server with it is a language server, and the pylsp row is
    // neither.
    const KindCase cases[] = {
        // An extension host is nothing else, whatever its name says.
        {"mcp-typescript-language-server", "/usr/share/code/code", "extension-host:agent-exec:42", true, false, false,
         false},
        {"node", "/usr/bin/node", "npx @modelcontextprotocol/server-filesystem /home/u", false, true, false, true},
        {"node", "/usr/bin/node", "node weather.js --stdio", false, true, false, false},
        {"helper", "/usr/bin/helper", "helper --stdio", false, true, false, false},
        // "serve" in the server's name makes a runtime a development server too.
        {"node", "/usr/bin/node", "node /home/u/.npm/bin/typescript-language-server --stdio", false, false, true,
         true},
        {"python3", "/usr/bin/python3", "python3 -m pylsp --stdio --language=python", false, false, false, false},
        {"gopls", "/home/u/go/bin/gopls", "gopls serve", false, false, true, false},
        {"disclaimer", "/Applications/Claude.app/Contents/Helpers/disclaimer", "", false, true, false, false},
        {"node", "/usr/bin/node", "index.js --watch", false, false, false, true},
        {"node", "/usr/bin/node", "index.js", false, false, false, false},
        {"node", "/usr/bin/node", "server.js", false, false, false, true},
        {"node", "/usr/bin/node", "node app.js dev", false, false, false, true},
        {"vite", "/home/u/shop/node_modules/.bin/vite", "vite --port 3000", false, false, false, true},
        {"vite", "/home/u/shop/node_modules/.bin/vite", "--port 3000", false, false, false, false},
        {"next-server", "/usr/bin/next-server", "", false, false, false, true},
        {"ruby", "/usr/bin/ruby", "rails serve", false, false, false, false},
        // Package managers running a project's dev script wrap its server;
        // their other commands do not. (npm and pnpm title themselves.)
        {"npm run dev", "/usr/bin/node", "npm run dev", false, false, false, true},
        {"pnpm", "/usr/bin/node", "pnpm dev", false, false, false, true},
        {"yarn", "/usr/bin/node", "yarn start", false, false, false, true},
        {"npx", "/usr/bin/node", "npx vite", false, false, false, true},
        {"bun", "/home/u/.bun/bin/bun", "bun run dev", false, false, false, true},
        {"npm run build", "/usr/bin/node", "npm run build", false, false, false, false},
        {"npm install", "/usr/bin/node", "npm install", false, false, false, false},
        // Python's web servers, as programs and as modules.
        {"next-server (v16.5.2)", "/usr/bin/node", "next-server", false, false, false, true},
        {"flask", "/usr/bin/python3.11", "python3 flask run --port 41500", false, false, false, true},
        {"flask", "/usr/bin/python3.11", "python3 flask db upgrade", false, false, false, false},
        {"python3", "/usr/bin/python3.11", "python3 flask run", false, false, false, true},
        {"uvicorn", "/usr/bin/python3.11", "python3 uvicorn --port 8000", false, false, false, true},
        {"python3", "/usr/bin/python3.11", "python3 uvicorn --port 8000", false, false, false, true},
        {"gunicorn", "/usr/bin/python3.11", "python3 gunicorn", false, false, false, true},
        {"python3", "/usr/bin/python3.11", "python3 manage.py runserver", false, false, false, true},
        {"python3", "/usr/bin/python3.11", "python3 manage.py migrate", false, false, false, false},
        {"python3", "/usr/bin/python3.11", "python3 http.server", false, false, false, true},
    };
    for (const KindCase &c : cases) {
        // The parent is init and no index is passed, so the verdicts can come only from the record
        // itself.
        const ProcessRecord r = proc(10, 1, c.name, c.path, c.signature);
        // Name and arguments both go into the trace because several rows share a name such as node
        // or python3.
        SCOPED_TRACE(std::string(c.name) + " | " + c.signature);
        EXPECT_EQ(isExtensionHost(r), c.extensionHost);
        EXPECT_EQ(isMCPServer(r), c.mcp);
        EXPECT_EQ(isLanguageServer(r), c.languageServer);
        EXPECT_EQ(isDevServer(r), c.devServer);
    }
}

// Name, path and arguments stay fixed while the origin changes, so each change of verdict is due
// to the origin alone.
TEST(ProcessKinds, serverRunByItsPackagePathIsMCPServer)
{
    // "node .../node_modules/@modelcontextprotocol/server-everything/dist/index.js":
    // the summary keeps only the script's name, the origin names the package.
    ProcessRecord r = proc(10, 1, "node", "/usr/bin/node", "node index.js");
    // The baseline: with no origin set, "node index.js" gives nothing to recognise.
    EXPECT_FALSE(isMCPServer(r));
    r.scriptOrigin = QStringLiteral("@modelcontextprotocol/server-everything");
    EXPECT_TRUE(isMCPServer(r));
    r.scriptOrigin = QStringLiteral("weather-mcp");
    EXPECT_TRUE(isMCPServer(r));
    // An ordinary project name must turn the verdict back to false, so having an origin is not
    // enough.
    r.scriptOrigin = QStringLiteral("shop");
    EXPECT_FALSE(isMCPServer(r));
}

// Expected names are the short client names, for example "VS Code" for /usr/share/code, where
// appName in the next test gives "Visual Studio Code". The chrome and python3 rows make sure that
// an ordinary app or script yields no name.
TEST(ProcessKinds, clientNameFromBundleInstallFolderOrAgent)
{
    const struct {
        const char *name;
        const char *path;
        const char *signature;
        // Empty means that no client is expected, which is different from a client with an empty
        // name.
        std::optional<const char *> client;
    } cases[] = {
        {"Cursor Helper", "/Applications/Cursor.app/Contents/Frameworks/Cursor Helper.app/Contents/MacOS/Cursor Helper",
         "", "Cursor"},
        {"Code Helper", "/Applications/Visual Studio Code - Insiders.app/Contents/MacOS/Electron", "",
         "VS Code Insiders"},
        {"claude", "/usr/local/bin/claude", "claude", "Claude Code"},
        // The Linux installs of the same clients.
        {"code", "/usr/share/code/code", "", "VS Code"},
        {"code", "/snap/code/174/usr/share/code/code", "", "VS Code"},
        {"code-insiders", "/usr/share/code-insiders/code-insiders", "", "VS Code Insiders"},
        {"cursor", "/opt/cursor/cursor", "", "Cursor"},
        {"cursor", "/tmp/.mount_CursorAbCdEf/cursor", "", "Cursor"},
        {"zed-editor", "/home/u/.local/zed.app/libexec/zed-editor", "", "Zed"},
        {"windsurf", "/usr/share/windsurf/windsurf", "", "Windsurf"},
        {"chrome", "/opt/google/chrome/chrome", "", std::nullopt},
        {"python3", "/usr/bin/python3", "python3 app.py", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The pointer is read only when a name is expected, since dereferencing an empty optional
        // is undefined.
        const auto expected = c.client ? std::optional<QString>(QString::fromUtf8(*c.client)) : std::nullopt;
        EXPECT_EQ(clientName(proc(10, 1, c.name, c.path, c.signature), context()), expected);
    }
}

// Three kinds of path: a bundle loses ".app", a known install folder maps to its product name, and
// a plain file loses its extension.
TEST(ProcessKinds, appNameOfBundlesInstallFoldersAndFiles)
{
    EXPECT_EQ(appName(QStringLiteral("/Applications/Cursor.app"), context()), QStringLiteral("Cursor"));
    EXPECT_EQ(appName(QStringLiteral("/usr/share/code"), context()), QStringLiteral("Visual Studio Code"));
    EXPECT_EQ(appName(QStringLiteral("/usr/local/bin/tool.py"), context()), QStringLiteral("tool"));
}

// init (root), an agent with a shell and a script below it, a client app
// with an MCP server, processes left at the top, a parent cycle, and an editor
// installed the Linux way with a server two levels down.
const QList<ProcessRecord> &family()
{
    // Built once and then shared read-only, so the tests cannot affect each other through it.
    static const QList<ProcessRecord> records = [] {
        // proc() always gives uid 501, so init is made separately to run as root.
        ProcessRecord init = proc(1, 0, "systemd", "/usr/lib/systemd/systemd");
        init.uid = 0;
        return QList<ProcessRecord>{
            init,
            proc(100, 1, "claude", "/usr/local/bin/claude", "claude"),
            proc(101, 100, "zsh", "/bin/zsh", "-zsh"),
            proc(102, 101, "python3", "/usr/bin/python3", "python3 job.py"),
            proc(200, 1, "Cursor", "/Applications/Cursor.app/Contents/MacOS/Cursor"),
            proc(201, 200, "node", "/usr/local/bin/node", "node mcp-server.js"),
            proc(300, 1, "node", "/usr/local/bin/node", "node mcp-server.js"),
            proc(301, 999, "node", "/usr/local/bin/node", "node mcp-server.js"),
            proc(400, 401, "worker", "/usr/libexec/worker"),
            proc(401, 400, "worker", "/usr/libexec/worker"),
            proc(500, 1, "zsh", "/bin/zsh"),
            proc(501, 500, "node", "/usr/bin/node", "node mcp-server.js"),
            proc(600, 1, "code", "/usr/share/code/code"),
            proc(601, 600, "code", "/usr/share/code/code", "extension-host:user:shop:7"),
            proc(602, 601, "node", "/usr/bin/node", "node mcp-server.js"),
        };
    }();
    return records;
}

// Runs the three upward questions on the same records. They can disagree: 102 has an agent above
// it, which also counts as its client, while 201 has a client but no agent.
TEST(ProcessAncestry, agentsClientsAndTheTopOfTheChain)
{
    const struct {
        int32_t pid;
        bool agentAbove;
        std::optional<int32_t> client;
        // Not simply whether the parent links end at pid 1. Pid 501 has only a shell between
        // itself and init and is still expected to be false, while the plain workers in the next
        // test give true.
        bool reachesTop;
    } cases[] = {
        {100, false, std::nullopt, true}, // the agent itself is not its own ancestor
        {102, true, 100, false},          // two levels below the agent, through a shell
        {201, false, 200, false},         // inside a client app
        {300, false, std::nullopt, true}, // parent is init
        {301, false, std::nullopt, true}, // parent gone
        {400, false, std::nullopt, true}, // the chain loops back
        {501, false, std::nullopt, false},
        {602, false, 601, false},         // the editor's extension host is the nearest client
    };
    // Pid 999, the parent of 301, is not in the family, and 400 and 401 name each other as parent.
    // Those two rows cover a failed lookup and a walk that would never end by itself.
    const ProcessIndex index = indexOf(family());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pid);
        const ProcessRecord &r = index[c.pid];
        EXPECT_EQ(hasAgentAncestor(r, index, context()), c.agentAbove);
        const auto owner = owningClient(r, index, context());
        // Only the pid is compared, which also lets a missing owner be matched against nullopt.
        EXPECT_EQ(owner ? std::optional<int32_t>(owner->pid) : std::nullopt, c.client);
        EXPECT_EQ(reachesInit(r, index, context()), c.reachesTop);
    }
    // With an empty index the shell above 501 cannot be found, so it is treated like a process
    // whose parent is gone and the answer flips to true.
    EXPECT_TRUE(reachesInit(index[501], ProcessIndex(), context()));
}

// The leaf is not counted, only the records above it. In a chain of 24 the top, pid 1000, is the
// 24th ancestor and is still seen; in a chain of 25 it is the 25th and is missed.
TEST(ProcessAncestry, walksStopAfterTwentyFourAncestors)
{
    for (const int length : {24, 25}) {
        SCOPED_TRACE(length);
        QList<ProcessRecord> records = chain(length);
        // The top of the chain is an agent inside an app: both walks look for it.
        records[0].name = QStringLiteral("claude");
        // Name and path are replaced but the pid and parent stay, so the chain keeps its length.
        records[0].path = QStringLiteral("/Applications/Claude.app/Contents/MacOS/claude");
        // Hangs the leaf under the last member: 999 + 24 is pid 1023, and 999 + 25 is pid 1024.
        const ProcessRecord leaf = proc(5000, 999 + length, "node", "/usr/bin/node", "node mcp.js");
        records << leaf;
        const ProcessIndex index = indexOf(records);
        // Taken from the constant, so this expectation moves with the limit, but only while the
        // limit stays at 24 or is reduced to below both lengths will the rest of the test still
        // fit.
        const bool within = length <= ProcessTree::maxAncestors;
        EXPECT_EQ(owningClient(leaf, index, context()).has_value(), within);
        EXPECT_EQ(reachesInit(leaf, index, context()), false); // an app above, or no end in sight
    }
    // A long chain of plain processes that does end at init.
    QList<ProcessRecord> records = chain(24);
    // Parent 1023 gives exactly 24 ancestors. The last of them names pid 1 as its parent, so the
    // end is found within the limit.
    const ProcessRecord leaf = proc(5000, 1023, "node", "/usr/bin/node");
    records << leaf;
    EXPECT_TRUE(reachesInit(leaf, indexOf(records), context()));
    records = chain(25);
    // One ancestor more, and the walk gives up before it meets the member whose parent is init.
    // Running out of steps counts as not reaching it.
    const ProcessRecord deeper = proc(5000, 1024, "node", "/usr/bin/node");
    records << deeper;
    EXPECT_FALSE(reachesInit(deeper, indexOf(records), context()));
}

// Here duplicates are judged by the whole record, not by pid: the identical second child-b is
// dropped, but root-again has pid 10 like the root and is kept.
TEST(Subtree, levelByLevelInListOrderEachProcessOnce)
{
    const ProcessRecord root = proc(10, 1, "root", "/usr/bin/root");
    const ProcessRecord lone = proc(99, 1, "lone", "/usr/bin/lone");
    // The grandchild is listed before its parent, so a single pass in list order would miss it or
    // misplace it. Level by level, 10 gives 20 and 21, 20 gives 30, and 30 gives the second 10.
    const QList<ProcessRecord> records{
        proc(30, 20, "grandchild", "/usr/bin/g"), proc(20, 10, "child-a", "/usr/bin/a"),
        proc(21, 10, "child-b", "/usr/bin/b"),    proc(21, 10, "child-b", "/usr/bin/b"),
        root,                                     lone,
        proc(10, 30, "root-again", "/usr/bin/r"), // a cycle back to the root's pid
    };
    // A process without children still yields itself.
    EXPECT_EQ(pids(subtree(lone, records)), QList<int32_t>{99});
    // The record that closes the cycle differs from the root and is taken once,
    // after which its own children are all taken already.
    EXPECT_EQ(pids(subtree(root, records)), (QList<int32_t>{10, 20, 21, 30, 10}));
}

// Unlike subtree(), this walk takes each pid once, whichever record carries it, and its order
// comes from a stack and not from levels.
TEST(ProcessTreeWalk, stackOrderEachPidOnceAndNoSelfParent)
{
    // If a process could be its own child, 10 would show up in its own list of children.
    const ProcessRecord root = proc(10, 10, "root", "/usr/bin/root"); // listed as its own parent
    const ProcessRecord a = proc(20, 10, "a", "/usr/bin/a");
    const ProcessRecord b = proc(21, 10, "b", "/usr/bin/b");
    const ProcessRecord a1 = proc(30, 20, "a1", "/usr/bin/a1");
    const ProcessRecord b1 = proc(31, 21, "b1", "/usr/bin/b1");
    // Same pid and parent as b1 but a different start, so the two records are unequal and only a
    // check by pid can drop one.
    ProcessRecord b1Again = b1;
    b1Again.startSec = 2000; // a second record of pid 31
    // Traced from the root: 10 appends 20 and 21; 21 is expanded first and appends 31; then 20
    // appends 30. That is why 31 comes before 30 in the expected order.
    const ProcessTree tree({root, a, b, a1, b1, b1Again});

    EXPECT_EQ(pids(tree.children(10)), (QList<int32_t>{20, 21}));
    // Children of a parent are appended together; the last pushed is expanded first.
    EXPECT_EQ(pids(tree.tree(root)), (QList<int32_t>{10, 20, 21, 31, 30}));
    // The roots share one set of taken pids. a comes first and takes 20 and 30, so the root then
    // adds only 10, 21 and 31.
    EXPECT_EQ(pids(tree.trees({a, root})), (QList<int32_t>{20, 30, 10, 21, 31}));
}

// Wraps a process list and its sidecars in an otherwise neutral snapshot. The sample's readings
// are left absent or plain because the service tests use only the processes and sidecars.
Snapshot snapshotWith(QList<ProcessRecord> processes, Sidecars sidecars)
{
    // A fixed time instead of the clock keeps the snapshot the same on each run.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Must be built before the return below, which moves the list away: the sample takes its
    // process count from processes.size().
    const Sample sample(now, std::nullopt, std::nullopt, Pressure::normal, 16ull << 30, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, Sample::thermalNormal, int(processes.size()), 0, 0.0,
                        std::nullopt, std::nullopt);
    return Snapshot{std::move(processes), sample, {}, now, 99, 501, std::move(sidecars)};
}

// A process belongs to a unit if it or a process above it is a listed job, or if it is responsible
// for itself. Pid 12 with 10 as its responsible process is not a member, so merely having an entry
// is not enough.
TEST(ServiceUnits, jobMembershipUpTheChain)
{
    const QList<ProcessRecord> records{
        proc(10, 1, "agent", "/usr/libexec/agent"),
        proc(11, 10, "worker", "/usr/bin/worker"),
        proc(12, 11, "task", "/usr/bin/task"),
        proc(20, 21, "loop-a", "/usr/bin/a"),
        proc(21, 20, "loop-b", "/usr/bin/b"),
    };
    const ProcessIndex index = indexOf(records);
    // Pid 77 is in none of the records. It keeps the set of jobs non-empty, so those rows fail for
    // lack of a match and not because there was nothing to look for.
    const struct {
        QSet<int32_t> jobs;
        QHash<int32_t, int32_t> responsible;
        int32_t pid;
        bool member;
    } cases[] = {
        {{10}, {}, 12, true},      // the grandparent is a job
        {{}, {{12, 12}}, 12, true}, // its own responsible process
        {{}, {{12, 10}}, 12, false},
        {{77}, {}, 12, false},     // reaches init without meeting a job
        {{77}, {}, 20, false},     // a cycle
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pid);
        Sidecars side;
        side.unitPIDs = c.jobs;
        side.responsiblePIDs = c.responsible;
        EXPECT_EQ(belongsToServiceUnit(index[c.pid], snapshotWith(records, side), index), c.member);
    }
}

// This walk counts the starting record among its 24 checks, so it reaches one ancestor less than
// the walks tested above.
TEST(ServiceUnits, testsTheRecordAndAtMostTwentyThreeAncestors)
{
    QList<ProcessRecord> records = chain(24);
    const ProcessRecord leaf = proc(5000, 1023, "task", "/usr/bin/task");
    records << leaf;
    const ProcessIndex index = indexOf(records);
    Sidecars side;
    // Ancestors count down from 1023, the first, so the nth is 1024 - n: the 23rd is 1001 and the
    // 24th is 1000.
    side.unitPIDs = {1001}; // the 23rd ancestor of the leaf
    EXPECT_TRUE(belongsToServiceUnit(leaf, snapshotWith(records, side), index));
    side.unitPIDs = {1000}; // the 24th
    EXPECT_FALSE(belongsToServiceUnit(leaf, snapshotWith(records, side), index));
}

// A server is orphaned when the process held responsible for it is missing or started after it
// did. A later start means the pid now belongs to another process, since the responsible one must
// have been there first.
TEST(ServiceUnits, orphanedWhenTheResponsibleAppQuit)
{
    ProcessRecord server = proc(50, 1, "node", "/usr/bin/node", "node mcp.js");
    // Start second 1000 with 500 microseconds leaves room for an app in the same second, just
    // after it, and for one at the same instant.
    server.startSec = 1000;
    server.startUsec = 500;
    // Makes the process found at pid 40; only its start varies between rows.
    const auto app = [](uint64_t sec, uint64_t usec) {
        ProcessRecord r = proc(40, 1, "app", "/opt/app/app");
        r.startSec = sec;
        r.startUsec = usec;
        return r;
    };
    // The start comparison is strict and includes microseconds: 1000 s and 501 µs is later than
    // the server's 500 µs and means reuse, while an equal start does not.
    const struct {
        const char *what;
        std::optional<int32_t> responsible;
        std::optional<ProcessRecord> atThatPid;
        bool orphaned;
    } cases[] = {
        {"no responsible process", std::nullopt, app(900, 0), false},
        {"responsible for itself", 50, app(900, 0), false},
        {"responsible is init", 1, app(900, 0), false},
        {"responsible app gone", 40, std::nullopt, true},
        {"pid reused by a later process", 40, app(1100, 0), true},
        {"pid reused within the same second", 40, app(1000, 501), true},
        {"the app started first", 40, app(900, 0), false},
        {"started at the same instant", 40, app(1000, 500), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QList<ProcessRecord> records{server};
        if (c.atThatPid)
            records << *c.atThatPid;
        Sidecars side;
        // With no entry at all the server has no responsible app that could have quit, which
        // differs from an entry whose pid is gone.
        if (c.responsible)
            side.responsiblePIDs.insert(server.pid, *c.responsible);
        const ProcessIndex index = indexOf(records);
        EXPECT_EQ(orphanedFromQuitApp(server, snapshotWith(records, side), index), c.orphaned);
    }
    // Not even the server is in this snapshot or index. The record passed in and its sidecar entry
    // are enough for the answer.
    Sidecars side;
    side.responsiblePIDs.insert(server.pid, 40);
    EXPECT_TRUE(orphanedFromQuitApp(server, snapshotWith({}, side), ProcessIndex()));
}

} // namespace
} // namespace korvane
