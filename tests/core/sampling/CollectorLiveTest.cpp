// Full passes over the real process table, watching a small Python server
// that the test starts from a temporary repository.
#include "core/sampling/Collector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace korvane {
namespace {

constexpr const char *kPython = "/usr/bin/python3";
// Bounds for the child to answer; generous for a loaded machine, never a measurement.
constexpr int kAnswerMs = 20'000;

// Starts one child of its own in another folder, then waits for commands on
// standard input; it ends (and ends its child) when standard input closes.
constexpr const char *kServer = R"(import subprocess, sys
child = subprocess.Popen(["sleep", "60"], cwd="/")
print("ready", child.pid, flush=True)
held = []
while True:
    line = sys.stdin.readline()
    if not line:
        break
    if line.strip() == "grow":
        held.append(b"\x01" * (48 * 1024 * 1024))
        print("grown", flush=True)
child.kill()
child.wait()
)";

// The server and its child run in a process group of their own; the whole
// group is killed and the server reaped however the test ends.
class Server {
public:
    bool start(const QString &project)
    {
        m_process.setProgram(QString::fromLatin1(kPython));
        m_process.setArguments({project + QStringLiteral("/server/app.py"), QStringLiteral("--port"),
                                QStringLiteral("8123"), QStringLiteral("--token"), QStringLiteral("S3CRETVALUE")});
        m_process.setWorkingDirectory(project + QStringLiteral("/server"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        if (!m_process.waitForStarted(kAnswerMs))
            return false;
        m_pid = int32_t(m_process.processId());
        const QByteArray line = readLine();
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() != 2 || words[0] != "ready")
            return false;
        m_child = words[1].toInt();
        return m_child > 0;
    }

    bool grow()
    {
        m_process.write("grow\n");
        return readLine().trimmed() == "grown";
    }

    ~Server()
    {
        if (m_pid > 0)
            ::kill(-m_pid, SIGKILL);
        m_process.waitForFinished(kAnswerMs);
    }

    int32_t pid() const { return m_pid; }
    int32_t child() const { return m_child; }

private:
    QByteArray readLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(kAnswerMs))
                return {};
        }
        return m_process.readLine();
    }

    QProcess m_process;
    int32_t m_pid = 0;
    int32_t m_child = 0;
};

const ProcessRecord *find(const Collection &c, int32_t pid)
{
    for (const ProcessRecord &r : c.processes) {
        if (r.pid == pid)
            return &r;
    }
    return nullptr;
}

const Workload *workloadOf(const Collection &c, int32_t pid)
{
    for (const Workload &w : c.workloads) {
        for (const ProcessRecord &r : w.processes) {
            if (r.pid == pid)
                return &w;
        }
    }
    return nullptr;
}

TEST(CollectorLiveTest, PythonServerInAProject)
{
    if (!QFileInfo(QString::fromLatin1(kPython)).isExecutable())
        GTEST_SKIP() << kPython << " is not installed; the live pass needs a Python interpreter";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = QDir(dir.path()).canonicalPath() + QStringLiteral("/shop");
    ASSERT_TRUE(QDir().mkpath(project + QStringLiteral("/.git")));
    ASSERT_TRUE(QDir().mkpath(project + QStringLiteral("/server")));
    QFile script(project + QStringLiteral("/server/app.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kServer);
    script.close();

    Server server;
    ASSERT_TRUE(server.start(project));

    Collector collector;
    Collection first = collector.collect(false, false);
    const ProcessRecord *record = find(first, server.pid());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, QStringLiteral("python3"));
    EXPECT_EQ(record->cwd, project + QStringLiteral("/server"));
    EXPECT_TRUE(record->signature.contains(QStringLiteral("--port 8123"))) << record->signature.toStdString();
    EXPECT_FALSE(record->signature.contains(QStringLiteral("S3CRETVALUE"))) << record->signature.toStdString();
    EXPECT_EQ(record->scriptOrigin, QStringLiteral("shop"));
    // "app.py" says nothing, so the project names it, with the runtime that runs it.
    EXPECT_EQ(record->displayName(), QStringLiteral("shop (Python)"));
    EXPECT_TRUE(record->footprint);
    EXPECT_FALSE(record->cpu);
    EXPECT_FALSE(record->growth);
    EXPECT_EQ(first.sample.processCount, first.processes.size());
    EXPECT_TRUE(first.sample.ownMemory);

    const Workload *workload = workloadOf(first, server.pid());
    ASSERT_NE(workload, nullptr);
    EXPECT_EQ(workload->id, QStringLiteral("project:") + project);
    EXPECT_EQ(workload->name, QStringLiteral("shop"));
    EXPECT_EQ(workload->projectPath, project);
    // The child works in "/", yet belongs to the project through its parent.
    ASSERT_NE(find(first, server.child()), nullptr);
    EXPECT_EQ(find(first, server.child())->cwd, QStringLiteral("/"));
    EXPECT_EQ(workloadOf(first, server.child()), workload);

    ASSERT_TRUE(server.grow());
    SystemClock::shared().sleep(1.1);
    const Collection second = collector.collect(false, false);
    record = find(second, server.pid());
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->cpu);
    EXPECT_GE(*record->cpu, 0.0);
    ASSERT_TRUE(record->growth);
    EXPECT_GE(*record->growth, int64_t(40) << 20); // the 48 MiB it took on
    EXPECT_TRUE(second.sample.cpu);
    EXPECT_TRUE(second.sample.ownCPU);
}

} // namespace
} // namespace korvane
