// MCP servers as they really run under a coding agent: started by npm, which
// writes its title over the server's arguments, or by node from the package's
// own path; and an agent that has exited but is not yet reaped. The agent is
// a node script named like the agent's command, as the real one is.
#include "core/diagnosis/AgentSessions.h"
#include "core/diagnosis/LeftoversDetector.h"
#include "core/diagnosis/McpServerGroups.h"
#include "core/diagnosis/Recovery.h"
#include "core/sampling/Collector.h"
#include "core/sampling/ProcessTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace korvane {
namespace {

constexpr const char *kNode = "/usr/bin/node";
constexpr uint64_t MiB = 1ull << 20;
// Bounds for the children to start or change; generous for a loaded machine, never a measurement.
constexpr int kAnswerMs = 30'000;

// Starts the servers it is given (each a list of node arguments), prints their
// pids on one line, and exits when its standard input closes, leaving them
// running, as an agent that quits leaves its servers.
constexpr const char *kAgent = R"(const { spawn } = require('child_process');
const servers = JSON.parse(process.argv[2]);
const kids = servers.map(args => spawn(process.execPath, args, { stdio: 'ignore' }));
process.stdout.write(kids.map(k => k.pid).join(' ') + '\n');
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)";

// Takes its title as npm sets it ("-": none), holds 64 MiB and waits.
constexpr const char *kServer = R"(if (process.argv[2] !== '-') process.title = process.argv[2];
const held = Buffer.alloc(64 * 1024 * 1024, 1);
setInterval(() => { held[0]++; }, 60000);
)";

int pidfdOpen(int32_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

QByteArray procText(int32_t pid, const char *file)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fields after the command name in /proc/PID/stat: state, parent, ...
QList<QByteArray> statFields(int32_t pid)
{
    const QByteArray stat = procText(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
}

bool waitUntil(const std::function<bool()> &done)
{
    for (int waited = 0; waited < kAnswerMs; waited += 50) {
        if (done())
            return true;
        QThread::msleep(50);
    }
    return done();
}

// The agent and its servers. The agent is this test's own child, reaped only
// when the test says so; the servers are held by pidfds once they proved to
// be the agent's children, and killed however the test ends.
class Agent {
public:
    ~Agent()
    {
        for (const int fd : m_servers) {
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, kAnswerMs);
            ::close(fd);
        }
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool start(const QString &script, const QList<QStringList> &servers, const QString &workingDirectory)
    {
        QJsonArray list;
        for (const QStringList &args : servers)
            list.append(QJsonArray::fromStringList(args));
        const std::string json = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
        const std::string path = QFile::encodeName(script).toStdString();
        const std::string folder = QFile::encodeName(workingDirectory).toStdString();

        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        char *argv[] = {const_cast<char *>(kNode), const_cast<char *>(path.c_str()),
                        const_cast<char *>(json.c_str()), nullptr};
        const int spawned = posix_spawn(&m_pid, kNode, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        if (spawned != 0) {
            m_pid = 0;
            ::close(out[0]);
            return false;
        }

        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, kAnswerMs) == 1 && ::read(out[0], &c, 1) == 1)
            line.push_back(c);
        ::close(out[0]);
        for (const QByteArray &word : QByteArray::fromStdString(line).trimmed().split(' ')) {
            const int32_t server = word.toInt();
            const int fd = server > 0 ? pidfdOpen(server) : -1;
            if (fd < 0)
                return false;
            m_servers.append(fd);
            // Held by its pidfd before the check, so a reused pid cannot slip in.
            const QList<QByteArray> fields = statFields(server);
            if (fields.size() < 2 || fields[1].toInt() != m_pid)
                return false;
            serverPIDs.append(server);
        }
        return serverPIDs.size() == servers.size();
    }

    // Lets the agent exit; it stays unreaped until reap().
    void quit()
    {
        ::close(m_input);
        m_input = -1;
    }

    int32_t pid() const { return m_pid; }
    QList<int32_t> serverPIDs;

private:
    pid_t m_pid = 0;
    int m_input = -1;
    QList<int> m_servers;
};

class McpServersLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QString::fromLatin1(kNode)).isExecutable())
            GTEST_SKIP() << "needs " << kNode;
        ASSERT_TRUE(m_root.isValid());
        const QDir dir(m_root.path());
        ASSERT_TRUE(dir.mkpath(QStringLiteral("work/demo") + suffix())
                    && dir.mkpath(QStringLiteral("node_modules/@modelcontextprotocol/server-everything/dist")));
        write(QStringLiteral("claude"), kAgent);
        write(QStringLiteral("server.js"), kServer);
        write(QStringLiteral("node_modules/@modelcontextprotocol/server-everything/dist/index.js"), kServer);
    }

    QString path(const QString &relative) const { return QDir(m_root.path()).filePath(relative); }
    QString project() const { return path(QStringLiteral("work/demo") + suffix()); }

    // A server that npm started: its title replaces its arguments.
    QStringList titled(const QString &title) const { return {path(QStringLiteral("server.js")), title}; }
    // A server that node runs from its package's path.
    QStringList byPackagePath() const
    {
        return {path(QStringLiteral("node_modules/@modelcontextprotocol/server-everything/dist/index.js")),
                QStringLiteral("-")};
    }

private:
    QString suffix() const { return QFileInfo(m_root.path()).fileName().section(QLatin1Char('-'), -1); }

    void write(const QString &relative, const char *text)
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Beside the test program rather than in the system's temporary folder,
    // which may forbid running programs.
    QTemporaryDir m_root{QCoreApplication::applicationDirPath() + QStringLiteral("/korvane-mcp-XXXXXX")};
};

QList<ProcessRecord> ownSubtree(const QList<ProcessRecord> &all)
{
    for (const ProcessRecord &r : all) {
        if (r.pid == int32_t(getpid()))
            return ProcessTree(all).tree(r);
    }
    return {};
}

TEST_F(McpServersLive, ServersStartedByNpmOrByPackagePathAreGroupedByTheirPackages)
{
    Agent agent;
    ASSERT_TRUE(agent.start(path(QStringLiteral("claude")),
                            {titled(QStringLiteral("npm exec @modelcontextprotocol/server-filesystem /tmp/x")),
                             titled(QStringLiteral("npx @modelcontextprotocol/server-memory")), byPackagePath()},
                            project()));
    // npm's title reaches the kernel's name once the server has run its first line.
    ASSERT_TRUE(waitUntil([&] {
        return procText(agent.serverPIDs[0], "comm").startsWith("npm exec")
            && procText(agent.serverPIDs[1], "comm").startsWith("npx @model");
    }));

    Collector collector;
    const Collection pass = collector.collect(false, false);
    const Snapshot s{ownSubtree(pass.processes), pass.sample, {}, pass.sample.date, int32_t(getpid()),
                     uint32_t(getuid()), Sidecars()};
    for (const int32_t server : agent.serverPIDs) {
        const auto record = std::find_if(s.processes.cbegin(), s.processes.cend(),
                                         [&](const ProcessRecord &r) { return r.pid == server; });
        ASSERT_NE(record, s.processes.cend());
        EXPECT_TRUE(isMCPServer(*record)) << record->displayName().toStdString();
    }

    const QList<AgentSession> sessions = AgentSessions::sessions(s, {}, std::nullopt);
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.first().pid, agent.pid());
    const MCPReport report = MCPServers::report(sessions, s.now);
    QStringList names;
    for (const MCPServerGroup &group : report.groups) {
        names << group.name;
        EXPECT_EQ(group.copies, 1) << group.name.toStdString();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("@modelcontextprotocol/server-everything"),
                                  QStringLiteral("@modelcontextprotocol/server-filesystem"),
                                  QStringLiteral("@modelcontextprotocol/server-memory")}));
}

TEST_F(McpServersLive, AnAgentThatExitedButIsNotReapedLeavesItsServerLeftRunning)
{
    Agent agent;
    ASSERT_TRUE(agent.start(path(QStringLiteral("claude")), {byPackagePath()}, project()));
    const int32_t server = agent.serverPIDs.first();
    // Once it holds its memory, it is up.
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray status = procText(server, "status");
        const qsizetype at = status.indexOf("RssAnon:");
        return at >= 0 && status.mid(at + 8, status.indexOf('\n', at) - at - 8).trimmed().split(' ').first().toULongLong()
            >= 64 * 1024;
    }));
    agent.quit();
    // The agent waits, unreaped, for this test; its server goes to whoever adopts orphans.
    ASSERT_TRUE(waitUntil([&] {
        const QList<QByteArray> a = statFields(agent.pid());
        const QList<QByteArray> s = statFields(server);
        return !a.isEmpty() && a[0] == "Z" && s.size() > 1 && s[1].toInt() != agent.pid();
    }));

    Collector collector;
    const Collection pass = collector.collect(false, false);
    // The snapshot holds the server and, were it listed, the exited agent.
    QList<ProcessRecord> records;
    for (const ProcessRecord &r : pass.processes) {
        EXPECT_NE(r.pid, agent.pid()) << "an exited process is not in the table";
        if (r.pid == server)
            records.prepend(r);
        else if (r.pid == agent.pid())
            records.append(r);
    }
    ASSERT_FALSE(records.isEmpty());
    ASSERT_EQ(records.first().pid, server);
    if (records.first().ppid != 1)
        GTEST_SKIP() << "orphans are adopted by a subreaper here (pid " << records.first().ppid
                     << "), not the service manager";
    ASSERT_GE(records.first().footprint.value_or(0), 64 * MiB);

    // The platform names the agent as the launcher of the server's session.
    Snapshot s{records, pass.sample, {}, pass.sample.date, int32_t(getpid()), uint32_t(getuid()), Sidecars()};
    s.sidecars.responsiblePIDs.insert(server, agent.pid());
    const DetectorList detectors{std::make_shared<const LeftoversDetector>()};
    const QList<Finding> findings = Recovery::diagnose(s, detectors);
    ASSERT_EQ(findings.size(), 1);
    EXPECT_EQ(findings.first().id, LeftoversDetector::orphanMCPUnverifiedID);
    EXPECT_EQ(findings.first().title, QStringLiteral("1 background helper left running after its app closed"));
}

} // namespace
} // namespace korvane
