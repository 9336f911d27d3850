// The watchdog's script: its sleep, its order, its start-time check against
// real children, and a failed start.
#include "core/fixes/HoldWatchdog.h"
#include "shim/vq.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const HoldWatchdog::Boot boot{1'700'000'000, 100};

Target at(int32_t pid, uint64_t sec, uint64_t usec)
{
    return Target(QStringLiteral("%1:%2:%3").arg(pid).arg(sec).arg(usec), pid, sec, usec, 1000,
                  QStringLiteral("/usr/bin/x"), QStringLiteral("x"), 0, QStringLiteral("/usr/bin/x\t"));
}

HeldItem itemEnding(qint64 msecsFromNow, QList<Target> targets)
{
    HeldItem item;
    item.id = QStringLiteral("a");
    item.targets = std::move(targets);
    item.since = t0;
    item.until = t0.addMSecs(msecsFromNow);
    return item;
}

QString sleepOf(const QStringList &arguments)
{
    return QRegularExpression(QStringLiteral("sleep [0-9]+")).match(arguments.value(1)).captured(0);
}

TEST(HoldWatchdog, SleepsUntilJustAfterTheEnd)
{
    const QList<std::pair<qint64, const char *>> cases = {
        {1'200'000, "sleep 1205"}, {200, "sleep 6"},    {1'199'500, "sleep 1205"},
        {-4'000, "sleep 1"},       {-10'000, "sleep 1"}, {-3'000, "sleep 2"},
    };
    for (const auto &[msecs, expected] : cases) {
        const QStringList args = HoldWatchdog::command(itemEnding(msecs, {}), t0, boot);
        EXPECT_EQ(args.value(0), QStringLiteral("-c"));
        EXPECT_EQ(sleepOf(args), QString::fromUtf8(expected)) << msecs;
    }
}

TEST(HoldWatchdog, ScriptResumesLastFirstByPidAndStartTicks)
{
    const HeldItem item = itemEnding(1'200'000, {at(300, 1'700'000'010, 0), at(310, 1'700'000'010, 250'000),
                                                 at(320, 1'700'000'011, 990'000),
                                                 at(330, 1'600'000'000, 0) /* before boot */});
    const QStringList args = HoldWatchdog::command(item, t0, boot);
    ASSERT_EQ(args.size(), 2);
    EXPECT_TRUE(args[1].startsWith(QStringLiteral(
        "trap 'kill $! 2>/dev/null; exit 0' TERM; sleep 1205 & wait $!; trap - TERM; set -f; r() { ")))
        << args[1].toStdString();
    EXPECT_TRUE(args[1].endsWith(QStringLiteral("; r 320 1199; r 310 1025; r 300 1000; exit 0"))) << args[1].toStdString();

    // Recorded ticks are used as they stand: the boot time may have moved
    // since, with a step of the wall clock.
    Target ticked = at(340, 1'600'000'000, 0);
    ticked.startTicks = 777;
    EXPECT_TRUE(HoldWatchdog::command(itemEnding(0, {ticked}), t0, boot)
                    .value(1)
                    .endsWith(QStringLiteral("; r 340 777; exit 0")));

    // Start times this boot could not have given are never matched.
    EXPECT_EQ(HoldWatchdog::startTicks(at(1, 1'700'000'000, 5'000), boot), std::nullopt);
    EXPECT_EQ(HoldWatchdog::startTicks(at(1, 1'699'999'999, 0), boot), std::nullopt);
    EXPECT_EQ(HoldWatchdog::startTicks(at(1, 1'700'000'000, 0), boot), std::optional<uint64_t>(0));
}

// A child of this test, stopped unless asked otherwise; killed and reaped on every path.
class StoppedChild {
public:
    explicit StoppedChild(bool stop = true)
    {
        m_pid = fork();
        if (m_pid == 0) {
            for (;;)
                pause();
        }
        if (stop) {
            kill(m_pid, SIGSTOP);
            int status = 0;
            waitpid(m_pid, &status, WUNTRACED);
        }
    }
    ~StoppedChild()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    StoppedChild(const StoppedChild &) = delete;
    StoppedChild &operator=(const StoppedChild &) = delete;

    Target target() const
    {
        uint64_t sec = 0, usec = 0;
        vq_process_start(m_pid, &sec, &usec);
        return at(m_pid, sec, usec);
    }
    int32_t state() const
    {
        const Target t = target();
        return vq_process_state(t.pid, t.startSec, t.startUsec);
    }

private:
    pid_t m_pid = -1;
};

TEST(HoldWatchdogLive, ResumesOnlyTheProcessWhoseStartTimeStillMatches)
{
    const auto current = HoldWatchdog::Boot::current();
    ASSERT_TRUE(current.has_value());
    StoppedChild same;
    StoppedChild reused;
    ASSERT_EQ(same.state(), 2);
    ASSERT_EQ(reused.state(), 2);
    Target wrong = reused.target();
    wrong.startSec -= 1; // as if the recorded process had ended and its pid been taken

    const HeldItem item = itemEnding(0, {same.target(), wrong});
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), HoldWatchdog::command(item, item.until.addSecs(10), *current));
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0);

    // The signal is delivered before kill returns; the state follows at once.
    for (int i = 0; i < 200 && same.state() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(same.state(), 1);
    EXPECT_EQ(reused.state(), 2) << "a pid with another start time is left stopped";
}

TEST(HoldWatchdogLive, FailedStartRecordsNothingAndCancelChecksTheStartTime)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("Korvane/holds.json"));
    const HeldItem item = itemEnding(0, {at(4242, 1, 0)});
    EXPECT_EQ(HoldWatchdog::arm(item, t0, book, dir.filePath(QStringLiteral("no-such-shell"))),
              std::nullopt);
    EXPECT_FALSE(QFile::exists(book));

    // A pid whose start time differs is left alone; the recorded one is ended.
    StoppedChild shell(false);
    const Target t = shell.target();
    HoldWatchdog::cancel({t.pid, t.startSec + 1, t.startUsec});
    EXPECT_EQ(shell.state(), 1);
    HoldWatchdog::cancel({t.pid, t.startSec, t.startUsec});
    // Ended: a zombie until the destructor reaps it.
    for (int i = 0; i < 200 && shell.state() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(shell.state(), 0);
}

// Cancelling ends the shell and the sleep it waits on: nothing of the
// watchdog is left to run out the hold.
TEST(HoldWatchdogLive, ACancelledWatchdogLeavesNoSleepBehind)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    HeldItem item = itemEnding(0, {});
    item.until = now.addSecs(600);
    const auto watchdog = HoldWatchdog::start(item, now);
    ASSERT_TRUE(watchdog.has_value());
    ASSERT_NE(watchdog->startTicks, 0u);

    // The shell's sleep, once it runs.
    std::optional<std::pair<int32_t, VQStart>> sleeper;
    for (int i = 0; i < 400 && !sleeper; ++i) {
        int32_t count = 0, denied = 0;
        VQProcess *table = vq_processes(&count, &denied);
        for (int32_t p = 0; table && p < count; ++p) {
            if (table[p].ppid == watchdog->pid && QByteArray(table[p].comm) == "sleep")
                sleeper = {table[p].pid, VQStart{table[p].start_sec, table[p].start_usec, table[p].start_ticks}};
        }
        vq_free_processes(table);
        if (!sleeper)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(sleeper.has_value()) << "the watchdog's sleep never showed";

    HoldWatchdog::cancel(*watchdog);
    const VQStart shell{watchdog->startSec, watchdog->startUsec, watchdog->startTicks};
    for (int i = 0; i < 400 && (vq_process_state_at(nullptr, sleeper->first, sleeper->second) != 0
                                || vq_process_state_at(nullptr, watchdog->pid, shell) != 0);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(vq_process_state_at(nullptr, sleeper->first, sleeper->second), 0) << "the sleep outlived its shell";
    EXPECT_EQ(vq_process_state_at(nullptr, watchdog->pid, shell), 0);
}

// A watchdog held back until its record is written never runs without it:
// dropped unreleased it ends without running the shell.
TEST(HoldWatchdogLive, AWatchdogHeldBackAndDroppedNeverRuns)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    HeldItem item = itemEnding(0, {});
    item.until = now.addSecs(600);
    HeldItem::Watchdog watchdog;
    {
        const auto started = HoldWatchdog::startHeldBack(item, now);
        ASSERT_TRUE(started.has_value());
        watchdog = started->watchdog;
        // Waiting: no shell yet.
        const QByteArray argv0 = test::readAll(QStringLiteral("/proc/%1/cmdline").arg(watchdog.pid)).split('\0').value(0);
        EXPECT_NE(argv0, QByteArray("/bin/sh"));
    }
    const VQStart start{watchdog.startSec, watchdog.startUsec, watchdog.startTicks};
    for (int i = 0; i < 400 && vq_process_state_at(nullptr, watchdog.pid, start) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(vq_process_state_at(nullptr, watchdog.pid, start), 0) << "a dropped watchdog kept running";
}

// The kill trial: a holder with real watchdogs killed at random moments of
// its hold and record, 60 times, in a private PID namespace of the test's
// own. No watchdog shell is left that the book does not name.
TEST(HoldWatchdogLive, AKillTrialLeavesNoWatchdogWithoutARecord)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    if (!QFileInfo(QStringLiteral("/bin/sh")).isExecutable())
        GTEST_SKIP() << "no /bin/sh for the watchdogs";
    const quint32 seed = QRandomGenerator::global()->generate();
    QStringList arguments;
    if (geteuid() != 0)
        arguments << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    arguments << QStringLiteral("--pid") << QStringLiteral("--fork") << QStringLiteral("--mount-proc")
              << QString::fromLocal8Bit(KORVANE_HELPER_watchdog_trial)
              << QString::fromLocal8Bit(KORVANE_HELPER_holds_cycler) << QStringLiteral("60")
              << QString::number(seed);
    QProcess run;
    run.start(unshare, arguments);
    ASSERT_TRUE(run.waitForStarted(10000));
    ASSERT_TRUE(run.waitForFinished(100000));
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed();
    const QString errors = QString::fromLocal8Bit(run.readAllStandardError()).trimmed();
    if (run.exitCode() != 0 && out.isEmpty())
        GTEST_SKIP() << "a private pid namespace is not permitted here: " << errors.toStdString();
    ASSERT_EQ(run.exitCode(), 0) << out.toStdString() << errors.toStdString();
    const QStringList words = out.split(QLatin1Char(' '));
    ASSERT_EQ(words.size(), 17) << out.toStdString();
    const auto figure = [&](const char *name) { return words.value(words.indexOf(QLatin1String(name)) + 1).toInt(); };
    std::cout << out.toStdString() << " (seed " << seed << ")\n";
    EXPECT_EQ(figure("rounds"), 60);
    EXPECT_EQ(figure("unrecorded"), 0) << "watchdog shells no record names, seed " << seed;
    EXPECT_EQ(figure("waiting"), 0) << "held-back watchdogs that outlived their holder, seed " << seed;
}

} // namespace
