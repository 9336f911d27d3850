#include "core/sampling/Subprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

namespace korvane {
namespace {

const QString shell = QStringLiteral("/bin/sh");
constexpr qint64 MiB = 1024 * 1024;

// The children below sleep this long when nothing stops them; a call that
// returns before then was not held up by them.
constexpr int childSleepSeconds = 30;
const QString childSleep = QString::number(childSleepSeconds);

Subprocess::Result sh(const QString &script, qint64 tail = MiB, double timeout = 20)
{
    return Subprocess::run(shell, {QStringLiteral("-c"), script}, tail, timeout);
}

// True once the process has ended (gone, or a zombie waiting for its new parent).
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// Waits (boundedly) for a process the test's child left behind to end; kills it
// if it is still there so no test leaves a sleeper.
bool endsSoon(qint64 pid)
{
    for (int i = 0; i < 200 && !ended(pid); ++i)
        QThread::msleep(50);
    const bool result = ended(pid);
    if (!result)
        ::kill(pid_t(pid), SIGKILL);
    return result;
}

qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

TEST(SubprocessTest, KeepsExactlyTheLastTailBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A position-dependent ASCII pattern, so a wrong cut shows.
    QByteArray data;
    data.reserve(3 * MiB + 16);
    for (int line = 0; data.size() < 3 * MiB; ++line)
        data += QByteArray::number(line).rightJustified(9, '0') + '\n';
    data.truncate(3 * MiB);
    QFile file(dir.filePath("three-mebibytes"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
    file.close();

    for (qint64 tail : {MiB, qint64(0), 4 * MiB, qint64(1)}) {
        const auto result = Subprocess::run("/bin/cat", {file.fileName()}, tail, 60);
        EXPECT_TRUE(result.succeeded());
        const QByteArray expected = data.right(tail);
        const QByteArray output = result.output.toUtf8();
        ASSERT_EQ(output.size(), expected.size()) << tail;
        EXPECT_TRUE(output == expected) << tail;
    }
}

TEST(SubprocessTest, StatusArgumentsAndStandardStreams)
{
    struct Case { const char *what; QString path; QStringList arguments; QString output; std::optional<int> exit; };
    const Case cases[] = {
        {"success", shell, {"-c", "echo out; echo err >&2"}, "out\n", 0},
        {"exit 1", shell, {"-c", "exit 1"}, "", 1},
        {"stdin is empty", "/bin/cat", {}, "", 0},
        {"arguments reach the tool as given", shell,
         {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*", "; rm -rf x"},
         "a b|$HOME|*|; rm -rf x|", 0},
        {"missing executable", "/nonexistent/korvane-tool", {}, "", std::nullopt},
        {"no search path", "sh", {"-c", "exit 0"}, "", std::nullopt},
        {"a folder", "/", {}, "", std::nullopt},
    };
    const qsizetype descriptors = openDescriptors();
    for (const Case &c : cases) {
        const auto result = Subprocess::run(c.path, c.arguments, MiB, 20);
        EXPECT_EQ(result.output, c.output) << c.what;
        EXPECT_FALSE(result.timedOut) << c.what;
        ASSERT_EQ(result.status.has_value(), c.exit.has_value()) << c.what;
        if (c.exit) {
            EXPECT_TRUE(WIFEXITED(*result.status)) << c.what;
            EXPECT_EQ(WEXITSTATUS(*result.status), *c.exit) << c.what;
        }
        EXPECT_EQ(result.succeeded(), c.exit == 0) << c.what;
    }
    EXPECT_EQ(openDescriptors(), descriptors); // every path closed what it opened
}

TEST(SubprocessTest, OutputCutMidCharacterGetsReplacementCharacter)
{
    struct Case { const char *script; qint64 tail; QString output; };
    const Case cases[] = {
        {"printf 'x\\303\\251'", 2, QStringLiteral("\u00e9")},
        {"printf 'x\\303\\251'", 1, QStringLiteral("\ufffd")},
        {"printf 'a\\303'", 16, QStringLiteral("a\ufffd")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sh(c.script, c.tail).output, c.output) << c.script << " " << c.tail;
}

TEST(SubprocessTest, ChildIgnoringTermIsKilledAfterTheTimeOut)
{
    QElapsedTimer timer;
    timer.start();
    const auto result = sh("trap '' TERM; exec sleep " + childSleep, MiB, 0.5);
    EXPECT_LT(timer.elapsed(), childSleepSeconds * 1000 - 5000);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    ASSERT_TRUE(result.status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*result.status));
    EXPECT_EQ(WTERMSIG(*result.status), SIGKILL);
}

TEST(SubprocessTest, TimeOutReachesTheWholeProcessGroup)
{
    // The grandchild holds the pipe too; it must end with the child.
    QElapsedTimer timer;
    timer.start();
    const auto result = sh("sleep " + childSleep + " & echo $!; exec sleep " + childSleep, MiB, 0.5);
    EXPECT_LT(timer.elapsed(), childSleepSeconds * 1000 - 5000);
    EXPECT_TRUE(result.timedOut);
    ASSERT_TRUE(result.status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*result.status));
    EXPECT_EQ(WTERMSIG(*result.status), SIGTERM);
    const qint64 grandchild = result.output.trimmed().toLongLong();
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(endsSoon(grandchild));
}

TEST(SubprocessTest, GrandchildHoldingThePipeDoesNotHoldTheCaller)
{
    // The child exits at once; its background sleeper keeps the pipe open. The
    // call returns well before its 20-second time-out, with the child's status.
    QElapsedTimer timer;
    timer.start();
    const auto result = sh("sleep " + childSleep + " & echo $!", MiB, 20);
    EXPECT_LT(timer.elapsed(), childSleepSeconds * 1000 - 5000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.succeeded());
    const qint64 grandchild = result.output.trimmed().toLongLong();
    ASSERT_GT(grandchild, 1);
    EXPECT_FALSE(ended(grandchild)); // it was left running, not signalled
    ::kill(pid_t(grandchild), SIGKILL);
    EXPECT_TRUE(endsSoon(grandchild));
}

TEST(SubprocessTest, ClosedOutputStillWaitsForTheExitWithinTheTimeOut)
{
    const auto exited = sh("exec >&-; sleep 0.3; exit 3");
    ASSERT_TRUE(exited.status.has_value());
    EXPECT_TRUE(WIFEXITED(*exited.status));
    EXPECT_EQ(WEXITSTATUS(*exited.status), 3);
    EXPECT_FALSE(exited.timedOut);

    QElapsedTimer timer;
    timer.start();
    const auto hung = sh("exec >&-; exec sleep " + childSleep, MiB, 0.5);
    EXPECT_LT(timer.elapsed(), childSleepSeconds * 1000 - 5000);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_FALSE(hung.succeeded());
}

} // namespace
} // namespace korvane
