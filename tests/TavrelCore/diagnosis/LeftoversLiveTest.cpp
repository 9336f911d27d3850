// A real leftover on the live machine: a small Python web server that holds
// about 100 MiB, started in a session of its own from a shell that then
// exits, so that it is orphaned the way a server started from a closed
// terminal is.
#include "TavrelCore/diagnosis/LeftoversDetector.h"

#include "TavrelCore/diagnosis/Recovery.h"
#include "TavrelCore/sampling/Collector.h"
#include "shim/vq.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane {
namespace {

constexpr const char *kPython = "/usr/bin/python3";
constexpr const char *kSetsid = "/usr/bin/setsid";
constexpr uint64_t MiB = 1ull << 20;
// Bounds for the server to answer or exit; generous for a loaded machine, never a measurement.
constexpr int kAnswerMs = 30'000;

// Publishes its pid first, so the test can hold on to it whatever happens
// next; then takes 100 MiB and touches every page of it so that it is really
// held, and serves its own folder on an ephemeral loopback port once it says
// it is ready.
constexpr const char *kServer = R"(import http.server, os, sys
def publish(name, text):
    path = os.path.join(sys.argv[1], name)
    with open(path + ".part", "w") as f:
        f.write(text)
    os.rename(path + ".part", path)
publish("pid", str(os.getpid()))
os.chdir(sys.argv[1])
held = bytearray(100 * 1024 * 1024)
for i in range(0, len(held), 4096):
    held[i] = 1
server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
publish("ready", str(server.server_address[1]))
server.serve_forever()
)";

// Through the system calls themselves: this C library's pidfd header lacks
// C++ linkage.
int pidfdOpen(int32_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int fd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

// The orphaned server, known by a pidfd once it has proved to be the process
// this test started (its command line holds the script's unique name). It is
// killed however the test ends and waited for until it has exited; its new
// parent reaps it.
class Orphan {
public:
    ~Orphan() { kill(SIGKILL); }

    bool adopt(int32_t pid, const QByteArray &marker)
    {
        const int fd = pidfdOpen(pid);
        if (fd < 0)
            return false;
        // Checked after the pidfd is held, so a reused pid cannot slip in between.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(marker)) {
            ::close(fd);
            return false;
        }
        m_fd = fd;
        m_pid = pid;
        return true;
    }

    int32_t pid() const { return m_pid; }

    // Whether it exited within the bound.
    bool waitForExit(int ms) const
    {
        if (m_fd < 0)
            return true;
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

    void kill(int signal)
    {
        if (m_fd < 0)
            return;
        pidfdSendSignal(m_fd, signal);
        waitForExit(kAnswerMs);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int32_t m_pid = 0;
};

// Opens a file the server publishes, once it is there.
bool waitFor(QFile &file)
{
    for (int waited = 0; !file.exists() && waited < kAnswerMs; waited += 50)
        QThread::msleep(50);
    return file.open(QIODevice::ReadOnly);
}

// The records of one pass whose command line names the script: the server,
// while it runs.
QList<ProcessRecord> serverRecords(const Collection &pass, const QString &script)
{
    QList<ProcessRecord> found;
    for (const ProcessRecord &r : pass.processes) {
        if (ProcessNaming::words(r.signature).contains(script))
            found.append(r);
    }
    return found;
}

TEST(LeftoversLive, AnOrphanedPythonServerIsFoundAndGoneOnceStopped)
{
    if (!QFileInfo(QString::fromLatin1(kPython)).isExecutable() || !QFileInfo(QString::fromLatin1(kSetsid)).isExecutable())
        GTEST_SKIP() << "needs " << kPython << " and " << kSetsid;

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/korvane-leftover-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // The folder's random suffix makes the script's name unique to this run;
    // "serve" in it is what tells a development server.
    const QString suffix = QFileInfo(dir.path()).fileName().section(QLatin1Char('-'), -1);
    const QString script = QStringLiteral("serve-") + suffix + QStringLiteral(".py");
    const QString scriptPath = QDir(dir.path()).filePath(script);
    {
        QFile file(scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kServer);
    }

    // The shell starts the server in a session of its own and exits at once,
    // leaving it to whoever adopts orphans. No outside text reaches the
    // shell: the paths are passed as arguments, not spliced into the script.
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments({QStringLiteral("-c"),
                        QStringLiteral("\"$1\" \"$2\" \"$3\" \"$4\" </dev/null >/dev/null 2>&1 &"),
                        QStringLiteral("sh"), QString::fromLatin1(kSetsid), QString::fromLatin1(kPython),
                        scriptPath, dir.path()});
    shell.start();
    ASSERT_TRUE(shell.waitForFinished(kAnswerMs));
    ASSERT_EQ(shell.exitCode(), 0);

    Orphan orphan;
    QFile pidFile(QDir(dir.path()).filePath(QStringLiteral("pid")));
    ASSERT_TRUE(waitFor(pidFile)) << "the server never started";
    ASSERT_TRUE(orphan.adopt(pidFile.readAll().trimmed().toInt(), script.toUtf8()));
    QFile ready(QDir(dir.path()).filePath(QStringLiteral("ready")));
    ASSERT_TRUE(waitFor(ready)) << "the server never said it was ready";

    // The snapshot holds the server alone, so nothing else running on this
    // machine can join the finding or be stopped through it.
    Collector collector;
    const Collection pass = collector.collect(false, false);
    const QList<ProcessRecord> records = serverRecords(pass, script);
    ASSERT_EQ(records.size(), 1);
    const ProcessRecord &server = records.first();
    ASSERT_EQ(server.pid, orphan.pid());
    if (server.ppid != 1)
        GTEST_SKIP() << "orphans are adopted by a subreaper here (pid " << server.ppid << "), not the service manager";
    ASSERT_TRUE(server.footprint.has_value());
    EXPECT_GE(*server.footprint, 100 * MiB);

    const DetectorList detectors{std::make_shared<const LeftoversDetector>()};
    Snapshot snapshot{records, pass.sample, {}, pass.sample.date, int32_t(::getpid()), uint32_t(::getuid()), Sidecars()};
    const QList<Finding> findings = Recovery::diagnose(snapshot, detectors);
    ASSERT_EQ(findings.size(), 1);
    const Finding &finding = findings.first();
    EXPECT_EQ(finding.id, LeftoversDetector::abandonedDevID);
    EXPECT_EQ(finding.title, QStringLiteral("1 dev server or code helper still running"));
    EXPECT_EQ(finding.estimate, (Estimate{*server.footprint, Confidence::measured}));
    ASSERT_TRUE(finding.fix.has_value());
    const auto *stop = finding.fix->action.as<FixAction::Terminate>();
    ASSERT_NE(stop, nullptr);
    ASSERT_EQ(stop->targets.size(), 1);
    const Target &target = stop->targets.first();
    ASSERT_EQ(target.pid, orphan.pid());

    // Stopped through the finding's own target, which the native layer
    // re-identifies before it signals.
    EXPECT_EQ(vq_terminate(target.pid, target.startSec, target.startUsec, target.uid, target.path.toUtf8().constData()),
              0);
    EXPECT_TRUE(orphan.waitForExit(kAnswerMs));

    const Collection after = collector.collect(false, false);
    Snapshot fresh = snapshot;
    fresh.processes = serverRecords(after, script);
    fresh.sample = after.sample;
    fresh.now = after.sample.date;
    EXPECT_TRUE(fresh.processes.isEmpty());
    EXPECT_TRUE(Recovery::diagnose(fresh, detectors).isEmpty());
    EXPECT_FALSE(Recovery::revalidate(finding, fresh, detectors).has_value());
}

} // namespace
} // namespace korvane
