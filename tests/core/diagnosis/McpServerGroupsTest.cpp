/*
 * Checks how the processes below a coding agent are narrowed to its MCP servers, named, and
 * grouped over several sessions into one report. The helpers build process records by hand, with
 * ages counted back from a fixed instant, and wrap them in sessions whose first process is the
 * agent. The tests follow the data: which processes count as servers, what memory each one is
 * charged with, what it is called, and how equal names are added up. Expected values are literals,
 * so a change in any of these steps shows up in its own test.
 */
#include "core/diagnosis/McpServerGroups.h"

#include "core/sampling/ProcessNaming.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1ull << 20;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

// A process started `age` seconds before now.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, double age, uint64_t footprint = 10 * MiB,
                   const QString &signature = QString())
{
    ProcessRecord r = test::process(pid, ppid, path);
    // The age is cut to whole seconds and turned into an absolute start time.
    r.startSec = uint64_t(now.toSecsSinceEpoch() - qint64(age));
    // A shared working directory that tests override when the folder itself should supply the
    // name.
    r.cwd = QStringLiteral("/home/u");
    r.footprint = footprint;
    // Without a signature the command line is just the program's name, so nothing in it hints at
    // an MCP server.
    r.signature = signature.isEmpty() ? r.name : signature;
    return r;
}

ProcessRecord agent(int32_t pid)
{
    return proc(pid, 1, QStringLiteral("/home/u/.local/bin/claude"), 3600);
}

// A server named after its folder ("weather" for /home/u/servers/weather/server).
ProcessRecord server(int32_t pid, int32_t ppid, const QString &name, uint64_t footprint = 10 * MiB)
{
    // These servers share their base name and command line, so the folder alone tells "weather"
    // from "github".
    return proc(pid, ppid, QStringLiteral("/home/u/servers/") + name + QStringLiteral("/server"), 600, footprint,
                QStringLiteral("server --stdio"));
}

// The list must not be empty and must begin with the agent, because the session takes its id and
// pid from the first process. Both are read before the list is moved away.
AgentSession session(QList<ProcessRecord> processes)
{
    AgentSession s;
    s.id = processes.first().id();
    s.pid = processes.first().pid;
    s.agent = QStringLiteral("Claude Code");
    s.processes = std::move(processes);
    return s;
}

} // namespace

TEST(MCPServers, ServersAreTheAgentsChildrenThatRunAnMcpServer)
{
    const ProcessRecord a = agent(300);
    const QString mcpWords = QStringLiteral("node server-filesystem mcp");
    // The binary stays the same in these cases, so the words of the signature decide whether a
    // node process counts.
    const auto node = [](int32_t pid, int32_t ppid, double age, uint64_t footprint, const QString &signature) {
        return proc(pid, ppid, QStringLiteral("/usr/bin/node"), age, footprint, signature);
    };
    struct Case {
        const char *what;
        QList<ProcessRecord> below; // what the agent started
        int32_t server;             // the pid counted as the server, 0 for none
    };
    // Neither age nor memory makes a server: node with the MCP words counts after 10 s, while bare
    // node does not after an hour with 300 MiB. A launcher stands for the server it runs, so 410
    // is reported and 411 is not. A shell is looked through instead, which gives 413 rather than
    // 412.
    const Case cases[] = {
        {"git, however old", {proc(401, 300, QStringLiteral("/usr/bin/git"), 3600)}, 0},
        {"a shell, however old", {proc(402, 300, QStringLiteral("/bin/zsh"), 3600)}, 0},
        {"a tool named in capitals", {proc(403, 300, QStringLiteral("/usr/bin/RG"), 3600)}, 0},
        {"a sub-agent", {proc(404, 300, QStringLiteral("/home/u/.local/bin/claude"), 3600)}, 0},
        {"an MCP server started 10 s ago", {node(406, 300, 10, MiB, mcpWords)}, 406},
        // The agent's own work, however long it has run and whatever it holds.
        {"node -e holding memory", {node(407, 300, 3600, 300 * MiB, QStringLiteral("node"))}, 0},
        {"any other program", {proc(409, 300, QStringLiteral("/home/u/bin/weather"), 3600)}, 0},
        {"a launcher running the server",
         {node(410, 300, 600, MiB, QStringLiteral("npm exec weather")), node(411, 410, 600, MiB, mcpWords)}, 410},
        {"a server started through a shell",
         {proc(412, 300, QStringLiteral("/bin/sh"), 600), node(413, 412, 600, MiB, mcpWords)}, 413},
        {"the child of a non-agent", {node(414, 999, 3600, MiB, mcpWords)}, 0},
    };
    for (const Case &c : cases) {
        // The agent goes in front because session() takes the first process for it.
        const auto found = MCPServers::servers(session(QList<ProcessRecord>{a} + c.below), now, naming());
        // This has to be fatal, since the check below reads the first entry.
        ASSERT_EQ(found.size(), c.server ? 1 : 0) << c.what;
        if (c.server)
            EXPECT_EQ(found[0].first.pid, c.server) << c.what;
    }
}

TEST(MCPServers, AServersHelpersCountInItsMemoryButAreNoServers)
{
    const ProcessRecord a = agent(300);
    const ProcessRecord s = server(400, 300, QStringLiteral("weather"), 30 * MiB);
    const ProcessRecord helper = proc(401, 400, QStringLiteral("/usr/bin/node"), 600, 12 * MiB);
    ProcessRecord grandchild = proc(402, 401, QStringLiteral("/usr/bin/node"), 600);
    grandchild.footprint.reset(); // adds nothing
    const ProcessRecord other = server(403, 300, QStringLiteral("github"), 5 * MiB);

    // Pid 400 is charged 30 MiB of its own and 12 MiB of its helper, 42 MiB in all. The grandchild
    // would have added the default 10 MiB had its footprint not been cleared. Helpers are folded
    // into their server, so five processes give two entries.
    const auto found = MCPServers::servers(session({a, s, helper, grandchild, other}), now, naming());
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].first.pid, 400);
    EXPECT_EQ(found[0].second, 42 * MiB);
    EXPECT_EQ(found[1].first.pid, 403);
    EXPECT_EQ(found[1].second, 5 * MiB);
}

TEST(MCPServers, NamesPassOverRuntimesAndLaunchersButNotAddresses)
{
    struct Case {
        const char *what;
        ProcessRecord record;
        QString shown; // what the naming shows, for the reader
        QString name;
    };
    // The owner is the part shown last in the parentheses, which lets the cases vary that part
    // while the path stays the same.
    const auto owned = [](const QString &path, const QString &owner) {
        ProcessRecord r = proc(400, 300, path, 600);
        r.owner = owner;
        return r;
    };
    const QString npxNode = QStringLiteral("/home/u/npx/node");
    ProcessRecord pythonInProject = proc(400, 300, QStringLiteral("/usr/bin/python3.11"), 600);
    // Replaces the default folder, so the interpreter is named after the project it runs in.
    pythonInProject.cwd = QStringLiteral("/home/u/src/tools");
    // node_modules/.bin/mcp-server-memory: the link's name, the package's files.
    ProcessRecord throughBin =
        proc(400, 300, QStringLiteral("/usr/bin/node"), 600, MiB, QStringLiteral("node mcp-server-memory"));
    // The package the script came from wins over the link's name in the signature, though the
    // display name still shows the link.
    throughBin.scriptOrigin = QStringLiteral("@modelcontextprotocol/server-memory");
    // The first four cases differ only in the owner. A scoped package becomes the name, while a
    // setting, an address or a user and host is refused and the name falls back to "node", so a
    // value such as TOKEN=abc never ends up as a group's name.
    const Case cases[] = {
        {"a scoped package after the launcher", owned(npxNode, QStringLiteral("@scope/srv")),
         QStringLiteral("node (npx, @scope/srv)"), QStringLiteral("@scope/srv")},
        {"a setting after the launcher", owned(npxNode, QStringLiteral("TOKEN=abc")),
         QStringLiteral("node (npx, TOKEN=abc)"), QStringLiteral("node")},
        {"an address after the launcher", owned(npxNode, QStringLiteral("http://x")),
         QStringLiteral("node (npx, http://x)"), QStringLiteral("node")},
        {"a user and host after the launcher", owned(npxNode, QStringLiteral("u@host")),
         QStringLiteral("node (npx, u@host)"), QStringLiteral("node")},
        {"the Python label passed over", owned(QStringLiteral("/home/u/Python/server"), QStringLiteral("weather")),
         QStringLiteral("server (Python, weather)"), QStringLiteral("weather")},
        {"a Python runtime named by its project", pythonInProject, QStringLiteral("Python (tools)"),
         QStringLiteral("tools")},
        {"a package run through a launcher",
         proc(400, 300, QStringLiteral("/usr/bin/node"), 600, MiB, QStringLiteral("npx @upstash/context7-mcp")),
         QStringLiteral("@upstash/context7-mcp (npx)"), QStringLiteral("@upstash/context7-mcp")},
        {"a Python module", proc(400, 300, QStringLiteral("/usr/bin/python3"), 600, MiB,
                                 QStringLiteral("python3 -m mcp_server_git")),
         QStringLiteral("mcp_server_git (Python)"), QStringLiteral("mcp_server_git")},
        {"a package's link named by its package", throughBin, QStringLiteral("mcp-server-memory (node)"),
         QStringLiteral("@modelcontextprotocol/server-memory")},
        {"a name that is not generic keeps its base",
         proc(400, 300, QStringLiteral("/home/u/bin/github-mcp-server"), 600, MiB,
              QStringLiteral("github-mcp-server stdio")),
         QStringLiteral("github-mcp-server"), QStringLiteral("github-mcp-server")},
    };
    for (const Case &c : cases) {
        // Pins the display form as well, so a case cannot pass on a record that is shown
        // differently from what its row says.
        EXPECT_EQ(ProcessNaming::displayName(c.record, naming()), c.shown) << c.what;
        EXPECT_EQ(MCPServers::name(c.record, naming()), c.name) << c.what;
    }

    // At most 60 characters, counted as people see them.
    const QString accented = QString(70, QChar(u'e')).replace(QLatin1Char('e'), QStringLiteral("e\u0301"));
    // The name is 70 visible characters but 140 UTF-16 units, as each is a letter plus a combining
    // accent. A cut at 60 units would leave 30 characters, and the ending check catches a cut that
    // parts a letter from its accent.
    const ProcessRecord longNamed = proc(400, 300, QStringLiteral("/home/u/bin/") + accented, 600);
    const QString name = MCPServers::name(longNamed, naming());
    EXPECT_EQ(ProcessNaming::characterCount(name), 60);
    EXPECT_TRUE(name.endsWith(QStringLiteral("e\u0301")));
}

TEST(MCPServers, ReportGroupsByNameOverSessions)
{
    // Two sessions each running "weather", one of them twice; "github" and
    // "jira" hold the same memory and are ordered by name.
    const AgentSession first = session({agent(300), server(400, 300, QStringLiteral("weather"), 100 * MiB),
                                        server(401, 300, QStringLiteral("weather"), 100 * MiB),
                                        server(402, 300, QStringLiteral("jira"), 50 * MiB)});
    const AgentSession second = session({agent(310), server(410, 310, QStringLiteral("weather"), 100 * MiB),
                                         server(411, 310, QStringLiteral("github"), 50 * MiB)});
    // A session without servers is not counted.
    const AgentSession third = session({agent(320), proc(420, 320, QStringLiteral("/usr/bin/git"), 600)});

    const MCPReport report = MCPServers::report({first, second, third}, now, naming());
    // "weather" has two copies in the first session and one in the second: 3 copies, 2 sessions,
    // 300 MiB. Groups run from the most memory down, and the tie at 50 MiB puts "github" before
    // "jira" although "jira" was met first.
    const QList<MCPServerGroup> expected{
        {QStringLiteral("weather"), 3, 2, 300 * MiB},
        {QStringLiteral("github"), 1, 1, 50 * MiB},
        {QStringLiteral("jira"), 1, 1, 50 * MiB},
    };
    EXPECT_EQ(report.groups, expected);
    EXPECT_EQ(report.sessions, 2);
    EXPECT_EQ(report.bytes, 400 * MiB);
    // The headline counts distinct names, not the five running copies, and the bytes are the plain
    // sum 300 + 50 + 50, not a product of the two counts.
    EXPECT_EQ(report.headline(), QStringLiteral("3 servers \u00d7 2 sessions = 400 MiB"));

    const MCPReport once = MCPServers::report({session({agent(300), server(400, 300, QStringLiteral("weather"), 0)})},
                                              now, naming());
    // A server holding 0 bytes still makes a report, so emptiness does not depend on the memory
    // total.
    EXPECT_FALSE(once.isEmpty());
    EXPECT_EQ(once.headline(), QStringLiteral("1 server \u00d7 1 session = 0 bytes"));

    EXPECT_TRUE(MCPReport::empty().isEmpty());
    EXPECT_EQ(MCPServers::report({}, now, naming()), MCPReport::empty());
    // A session without servers leaves no trace, not even in the session count, so the result
    // equals the report for no sessions at all.
    EXPECT_EQ(MCPServers::report({third}, now, naming()), MCPReport::empty());
    EXPECT_EQ(MCPReport::empty().headline(), QStringLiteral("0 servers \u00d7 0 sessions = 0 bytes"));
}
