// The watchdog's script: its sleep, its order, its start-time check against
// real children, and a failed start.
#include "TavrelCore/fixes/HoldWatchdog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace {

// Both the end of an item and the current time are given relative to this, so the sleep can be
// worked out by hand.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
// Boot time in seconds and clock ticks per second; at 100 ticks a second, one tick is 10'000
// microseconds.
const HoldWatchdog::Boot boot{1'700'000'000, 100};

Target at(int32_t pid, uint64_t sec, uint64_t usec)
{
    return Target(QStringLiteral("%1:%2:%3").arg(pid).arg(sec).arg(usec), pid, sec, usec, 1000,
                  QStringLiteral("/usr/bin/x"), QStringLiteral("x"), 0, QStringLiteral("/usr/bin/x\t"));
}

// The offset may be negative, for an item whose end has already passed.
HeldItem itemEnding(qint64 msecsFromNow, QList<Target> targets)
{
    HeldItem item;
    item.id = QStringLiteral("a");
    item.targets = std::move(targets);
    item.since = t0;
    item.until = t0.addMSecs(msecsFromNow);
    return item;
}

// The arguments are "-c" and the script; the sleep is the script's first command, up to the first
// semicolon.
QString sleepOf(const QStringList &arguments)
{
    return arguments.value(1).section(QLatin1Char(';'), 0, 0);
}

TEST(HoldWatchdog, SleepsUntilJustAfterTheEnd)
{
    // The time left is rounded up to whole seconds, 5 are added, and the result is at least 1. So
    // 200 ms gives 1 + 5 = 6, -3'000 gives -3 + 5 = 2, and -10'000 would give -5 and is raised to
    // 1.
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
    // Ticks count from boot: 10 s is 1000, 10.25 s is 1025, and 11.99 s is 1199. Pid 330 has no
    // valid tick count and is left out of the script.
    const HeldItem item = itemEnding(1'200'000, {at(300, 1'700'000'010, 0), at(310, 1'700'000'010, 250'000),
                                                 at(320, 1'700'000'011, 990'000),
                                                 at(330, 1'600'000'000, 0) /* before boot */});
    const QStringList args = HoldWatchdog::command(item, t0, boot);
    ASSERT_EQ(args.size(), 2);
    // "set -f" turns off file name expansion in the shell.
    EXPECT_TRUE(args[1].startsWith(QStringLiteral("sleep 1205; set -f; r() { ")));
    EXPECT_TRUE(args[1].endsWith(QStringLiteral("; r 320 1199; r 310 1025; r 300 1000; exit 0"))) << args[1].toStdString();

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
        // The child never returns from the constructor, so it cannot go on to run the tests
        // itself.
        m_pid = fork();
        if (m_pid == 0) {
            for (;;)
                pause();
        }
        if (stop) {
            kill(m_pid, SIGSTOP);
            int status = 0;
            // WUNTRACED makes waitpid return when the child stops, not only when it ends, so the
            // child is already stopped once the constructor is done.
            waitpid(m_pid, &status, WUNTRACED);
        }
    }
    ~StoppedChild()
    {
        // SIGKILL works on a stopped process too, so it need not be continued first.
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
        // The start time is read afresh on each call, so this reports on whichever process has the
        // pid now.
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
    // The current time is given as 10 seconds past the end, so the script sleeps for the minimum
    // of 1 second.
    shell.start(QStringLiteral("/bin/sh"), HoldWatchdog::command(item, item.until.addSecs(10), *current));
    ASSERT_TRUE(shell.waitForFinished(30000));
    // Skipping a target that does not match is not an error for the script.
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
    // The last argument replaces the shell, here with a path that does not exist, so the start
    // itself fails.
    EXPECT_EQ(HoldWatchdog::arm(item, t0, book, dir.filePath(QStringLiteral("no-such-shell"))),
              std::nullopt);
    // The book is written only after a successful start; otherwise it would name a watchdog that
    // is not there.
    EXPECT_FALSE(QFile::exists(book));

    // A pid whose start time differs is left alone; the recorded one is ended.
    StoppedChild shell(false);
    const Target t = shell.target();
    // One second off, as if the watchdog had ended and its pid had passed to another process.
    HoldWatchdog::cancel({t.pid, t.startSec + 1, t.startUsec});
    EXPECT_EQ(shell.state(), 1);
    HoldWatchdog::cancel({t.pid, t.startSec, t.startUsec});
    // Ended: a zombie until the destructor reaps it.
    for (int i = 0; i < 200 && shell.state() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // A zombie still holds its pid, so the state reads 0 without the number being reused in the
    // meantime.
    EXPECT_EQ(shell.state(), 0);
}

} // namespace
