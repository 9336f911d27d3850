// A real leftover on the live machine: a small Python web server that holds
// about 100 MiB, started in a session of its own from a shell that then
// exits, so that it is orphaned the way a server started from a closed
// terminal is.
#include "core/diagnosis/LeftoversDetector.h"

#include "core/diagnosis/Recovery.h"
#include "core/sampling/Collector.h"
#include "shim/vq.h"
#include "support/OrphanServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace korvane {
namespace {

using test::Orphan;
using test::orphanServerScript;
using test::waitForPublished;

constexpr const char *kPython = "/usr/bin/python3";
constexpr const char *kSetsid = "/usr/bin/setsid";
constexpr uint64_t MiB = 1ull << 20;
// Bounds for the server to answer or exit; generous for a loaded machine, never a measurement.
constexpr int kAnswerMs = 30'000;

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
        file.write(orphanServerScript(100));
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
    ASSERT_TRUE(waitForPublished(pidFile)) << "the server never started";
    ASSERT_TRUE(orphan.adopt(pidFile.readAll().trimmed().toInt(), script.toUtf8()));
    QFile ready(QDir(dir.path()).filePath(QStringLiteral("ready")));
    ASSERT_TRUE(waitForPublished(ready)) << "the server never said it was ready";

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
