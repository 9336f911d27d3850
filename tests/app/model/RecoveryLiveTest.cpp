// The fix model on the live machine, reading every 5 seconds in a temporary
// home: a development server the test started and orphaned, holding about
// 600 MiB, is found, stopped through the fix run, measured and confirmed, and
// its receipt is in "ledger.json" for the next start. The readings' clock
// jumps over the minute of measuring once the run confirms.
#include "concurrency/OffMainThread.h"
#include "ModelFixture.h"

#include "app/model/RecoveryModel.h"
#include "core/diagnosis/LeftoversDetector.h"
#include "support/AheadClock.h"
#include "support/OrphanServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace korvane::test {
namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr const char *kPython = "/usr/bin/python3";
constexpr const char *kSetsid = "/usr/bin/setsid";

std::optional<Finding> stopping(const QList<Finding> &findings, int32_t pid)
{
    for (const Finding &f : findings) {
        const auto *stop = f.fix ? f.fix->action.as<FixAction::Terminate>() : nullptr;
        if (!stop)
            continue;
        for (const Target &t : stop->targets)
            if (t.pid == pid)
                return f;
    }
    return std::nullopt;
}

QCoro::Task<> runFix(RecoveryModel &recovery, Finding finding, bool &done)
{
    co_await recovery.fix(std::move(finding), false, true);
    done = true;
}

TEST(RecoveryLive, AnOrphanedServerIsStoppedMeasuredConfirmedAndItsReceiptKept)
{
    if (!QFileInfo(QString::fromLatin1(kPython)).isExecutable() || !QFileInfo(QString::fromLatin1(kSetsid)).isExecutable())
        GTEST_SKIP() << "needs " << kPython << " and " << kSetsid;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnvironment environment{{"HOME", home.path().toUtf8()},
                                  {"XDG_DATA_HOME", (home.path() + "/data").toUtf8()},
                                  {"XDG_CONFIG_HOME", (home.path() + "/config").toUtf8()},
                                  {"XDG_CACHE_HOME", (home.path() + "/cache").toUtf8()},
                                  {"XDG_STATE_HOME", (home.path() + "/state").toUtf8()}};

    // Started in a session of its own by a shell that exits at once, as a
    // server left behind by a closed terminal is.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/korvane-recovery-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString script = QStringLiteral("serve-") + QFileInfo(dir.path()).fileName().section('-', -1)
        + QStringLiteral(".py");
    const QString scriptPath = QDir(dir.path()).filePath(script);
    {
        QFile file(scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(orphanServerScript(600));
    }
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments({QStringLiteral("-c"), QStringLiteral("\"$1\" \"$2\" \"$3\" \"$4\" </dev/null >/dev/null 2>&1 &"),
                        QStringLiteral("sh"), QString::fromLatin1(kSetsid), QString::fromLatin1(kPython), scriptPath,
                        dir.path()});
    shell.start();
    ASSERT_TRUE(shell.waitForFinished(30000));
    Orphan orphan;
    QFile pidFile(QDir(dir.path()).filePath(QStringLiteral("pid")));
    ASSERT_TRUE(waitForPublished(pidFile));
    ASSERT_TRUE(orphan.adopt(pidFile.readAll().trimmed().toInt(), script.toUtf8()));
    QFile ready(QDir(dir.path()).filePath(QStringLiteral("ready")));
    ASSERT_TRUE(waitForPublished(ready));
    if (const std::optional<ProcessRecord> live = liveRecord(orphan.pid()); !live || live->ppid != 1)
        GTEST_SKIP() << "orphans are adopted by a subreaper here, not the service manager";

    SettingsStore defaults(QStringLiteral("com.korvane.mac"), home.path() + QStringLiteral("/config/korvane"));
    // The readings are dated by a clock the test moves ahead once the run
    // confirms, so that its minute of measuring passes at the next reading.
    AheadClock clock;
    auto collector = std::make_shared<Collector>();
    AppModel::Environment env;
    env.clock = &clock;
    env.collect = [collector, &clock](bool enableGPU, bool probeProtectedFolders) {
        Collection collection = collector->collect(enableGPU, probeProtectedFolders);
        collection.sample.date = collection.sample.date.addMSecs(clock.ahead.load());
        return collection;
    };
    env.defaults = &defaults;
    env.productFolder = home.path() + QStringLiteral("/data/Korvane");
    auto model = std::make_unique<AppModel>(env);
    ASSERT_EQ(model->preferences().interval(), 5);
    RecoveryModel &recovery = model->recovery();

    std::optional<Finding> finding;
    ASSERT_TRUE(spinUntil([&] { return (finding = stopping(recovery.findings(), orphan.pid())).has_value(); }, 60000))
        << "no finding stops the server";
    const auto *stop = finding->fix->action.as<FixAction::Terminate>();
    if (stop->targets.size() != 1)
        GTEST_SKIP() << "other leftovers run on this machine; the fix would stop them too";

    // Phases as the readings see them: seconds from the run's start to the
    // reading that moved it on.
    QMap<FixRun::Phase::Case, double> reached;
    QObject::connect(&recovery, &RecoveryModel::changed, &recovery, [&] {
        const std::optional<FixRun> &run = recovery.run();
        if (!run || reached.contains(run->phase.value))
            return;
        const QDateTime at = run->phase.is(FixRun::Phase::Case::acting) || !model->sample()
            ? run->started
            : model->sample()->date;
        reached.insert(run->phase.value, double(run->started.msecsTo(at)) / 1000.0);
        if (run->phase.is(FixRun::Phase::Case::confirming))
            clock.ahead = qint64(FixRun::settleAfterStop * 1000);
    });
    bool acted = false;
    runFix(recovery, *finding, acted);
    ASSERT_TRUE(spinUntil([&] { return acted; }, 30000));
    EXPECT_TRUE(orphan.waitForExit(0));
    ASSERT_TRUE(spinUntil([&] { return reached.contains(FixRun::Phase::Case::done); }, 100000));

    using C = FixRun::Phase::Case;
    EXPECT_TRUE(reached.contains(C::acting));
    EXPECT_TRUE(reached.contains(C::measuring));
    EXPECT_GE(reached.value(C::confirming), 10.0);
    EXPECT_GE(reached.value(C::done), 60.0);
    EXPECT_FALSE(reached.contains(C::failed));

    OffMainThread::waitForDone(30000);
    const QString ledgerPath = env.productFolder + QStringLiteral("/ledger.json");
    const RecoveryLedger stored = RecoveryLedger::load(ledgerPath);
    ASSERT_EQ(stored.receipts.size(), 1);
    const Receipt &receipt = stored.receipts.first();
    EXPECT_TRUE(receipt.confirmed);
    EXPECT_GE(receipt.freedBytes, 550 * MiB);
    EXPECT_LE(receipt.freedBytes, 700 * MiB);
    EXPECT_EQ(receipt.title, finding->title);

    // The next start reads the same receipt back.
    model.reset();
    AppModel again(env);
    EXPECT_EQ(again.recovery().ledger().receipts.value(0), receipt);
}

} // namespace
} // namespace korvane::test
