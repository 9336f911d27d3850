// Termination against fake processes (every list, order and text) and against
// real children of this test through the native layer.
#include "core/fixes/Termination.h"

#include "support/TestSupport.h"
#include "vq.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane;

namespace {

// Builds the identity of a made-up process. The pid is 1000 plus the code of the name's first
// character, so the name must not be empty, and names within one case need different first letters
// to get different pids. "a" has code 97, which gives pid 1097 and the identity "1097:7000:0".
Target fakeTarget(const QString &name)
{
    const int32_t pid = 1000 + int32_t(name.at(0).unicode());
    return Target(QStringLiteral("%1:7000:0").arg(pid), pid, 7000, 0, 1000,
                  QStringLiteral("/usr/bin/") + name, name, 0, QStringLiteral("/usr/bin/") + name);
}

// Keeps the order of the list, so comparing the result checks the order of a report's lists as
// well as their content.
QStringList names(const QList<Target> &targets)
{
    QStringList out;
    for (const Target &t : targets)
        out << t.name;
    return out;
}

// One fake process: what signalling it returns, and at which liveness check
// (0 = the one right after the signals, n = after the n-th pause) it is
// first found gone; -1 never.
struct FakeProcess {
    // Doubles as the key of the lookup table in the test, so it must be unique within a case.
    QString name;
    // 0 means the signal was delivered and the process is then waited for. In the cases below 16
    // lands in the paused list, while 1, 3 and 13 land in the skipped list.
    int32_t signalResult = 0;
    int goneAtCheck = -1;
};

struct Case {
    const char *label;
    QList<FakeProcess> processes;
    // Timeout and poll are in seconds and together bound the pauses: 5 / 0.25 gives 20, and 1 /
    // 0.25 gives 4.
    double timeout;
    double poll;
    // Expected names in report order. For exited targets that is the order in which they were
    // found gone, not the order in which they were passed in.
    QStringList exited, stillRunning, skipped, paused;
    int pauses;
    std::optional<QString> note;
    // Absent as soon as one target exited, even if another is still running. With no target exited
    // there is a text, and that includes the case with an empty target list.
    std::optional<QString> failure;
};

// Shared by the cases in which a single process outlives the wait. It is the expected note; the
// next constant is the expected failure text for the same outcome.
const QString oneStill = QStringLiteral(
    "1 was asked to quit but is still running. Korvane never forces a quit; try again in a moment, "
    "or quit it from the app that started it.");
const QString oneStillFailure = QStringLiteral(
    "Asked it to quit, but it is still running. Nothing was forced. Try again in a moment, or quit "
    "it from the app that started it.");
const QString nothingStopped =
    QStringLiteral("Nothing was stopped. The processes may have already exited or changed.");

TEST(Termination, SortsEveryTargetAndTellsWhatHappened)
{
    // In the poll-by-poll case, c is gone at the check right after the signals, b after one pause,
    // and a and d after three. That gives the order c, b, a, d and ends the wait after 3 pauses
    // instead of 20, since nothing is left to wait for. The process that dies after 0.5 s is the
    // one gone at check 2, because two pauses of 0.25 s have passed by then.
    const QList<Case> cases = {
        {"all gone at the first check: no pause", {{"a", 0, 0}, {"b", 0, 0}}, 5, 0.25,
         {"a", "b"}, {}, {}, {}, 0, std::nullopt, std::nullopt},
        {"one that never dies: 20 pauses", {{"a", 0, -1}}, 5, 0.25,
         {}, {"a"}, {}, {}, 20, oneStill, oneStillFailure},
        {"one dies after 0.5 s, one never", {{"a", 0, 2}, {"b", 0, -1}}, 5, 0.25,
         {"a"}, {"b"}, {}, {}, 20, oneStill, std::nullopt},
        {"timeout 0: no pause", {{"a", 0, -1}}, 0, 0.25,
         {}, {"a"}, {}, {}, 0, oneStill, oneStillFailure},
        {"a poll that is not above zero waits for nothing", {{"a", 0, -1}}, 5, 0,
         {}, {"a"}, {}, {}, 0, oneStill, oneStillFailure},
        {"refused, gone, a kill error and a stopped one",
         {{"a", 1}, {"b", 3}, {"c", 13}, {"d", 16}}, 5, 0.25,
         {}, {}, {"a", "b", "c"}, {"d"}, 0,
         QStringLiteral("1 is paused (held or suspended) and was left alone. 3 had already exited "
                        "or changed and were left alone."),
         QStringLiteral("Nothing was stopped: it is paused (held or suspended). Resume it first, "
                        "then try again.")},
        {"found gone poll by poll, in order", {{"a", 0, 3}, {"b", 0, 1}, {"c", 0, 0}, {"d", 0, 3}},
         5, 0.25, {"c", "b", "a", "d"}, {}, {}, {}, 3, std::nullopt, std::nullopt},
        {"two paused", {{"a", 16}, {"b", 16}}, 5, 0.25, {}, {}, {}, {"a", "b"}, 0,
         QStringLiteral("2 are paused (held or suspended) and were left alone."),
         QStringLiteral("Nothing was stopped: they are paused (held or suspended). Resume them "
                        "first, then try again.")},
        {"two still running, one skipped", {{"a", 0, -1}, {"b", 0, -1}, {"c", 3}}, 1, 0.25,
         {}, {"a", "b"}, {"c"}, {}, 4,
         QStringLiteral("2 were asked to quit but are still running. Korvane never forces a quit; "
                        "try again in a moment, or quit them from the app that started them. 1 had "
                        "already exited or changed and was left alone."),
         QStringLiteral("Asked them to quit, but they are still running. Nothing was forced. Try "
                        "again in a moment, or quit them from the app that started them.")},
        {"only skipped", {{"a", 3}}, 5, 0.25, {}, {}, {"a"}, {}, 0,
         QStringLiteral("1 had already exited or changed and was left alone."), nothingStopped},
        {"no targets", {}, 5, 0.25, {}, {}, {}, {}, 0, std::nullopt, nothingStopped},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QHash<QString, FakeProcess> table;
        QList<Target> targets;
        for (const FakeProcess &p : c.processes) {
            table.insert(p.name, p);
            targets << fakeTarget(p.name);
        }
        QHash<QString, int> signalCount, checks;
        // Serves as the fake processes' time. The pause callback advances it and the liveness
        // callback reads it, so a process can die only between two pauses.
        int pauses = 0;
        test::FakeClock clock;
        const auto report = Termination::run(
            targets, c.timeout, c.poll,
            [&](const Target &t) {
                ++signalCount[t.name];
                return table.value(t.name).signalResult;
            },
            [&](const Target &t) {
                ++checks[t.name];
                const int gone = table.value(t.name).goneAtCheck;
                // True means alive. With 0 the comparison 0 < 0 fails, so the process is gone at
                // the first check; with 2 it is alive after zero and one pauses and gone after the
                // second. A negative value never dies.
                return gone < 0 || pauses < gone;
            },
            [&](double seconds) {
                ++pauses;
                clock.sleep(seconds);
            });

        EXPECT_EQ(names(report.exited), c.exited);
        EXPECT_EQ(names(report.stillRunning), c.stillRunning);
        EXPECT_EQ(names(report.skipped), c.skipped);
        EXPECT_EQ(names(report.paused), c.paused);
        EXPECT_EQ(pauses, c.pauses);
        // The clock adds up seconds rather than calls: 20 pauses of 0.25 s must come to 5.0.
        EXPECT_DOUBLE_EQ(clock.sleeps, c.pauses * c.poll);
        EXPECT_EQ(report.note(), c.note);
        EXPECT_EQ(report.failure(), c.failure);
        for (const FakeProcess &p : c.processes) {
            // Never a second signal; targets that were not signalled are never looked at.
            EXPECT_EQ(signalCount.value(p.name), 1) << p.name.toStdString();
            // A delivered signal allows one check right after it and one more after each pause, so
            // 3 pauses allow at most 4. The bound is not an exact count because a process found
            // gone early need not be looked at again.
            if (p.signalResult != 0)
                EXPECT_EQ(checks.value(p.name), 0) << p.name.toStdString();
            else
                EXPECT_LE(checks.value(p.name), c.pauses + 1) << p.name.toStdString();
        }
    }
}

// ---- real children --------------------------------------------------------

const std::string helperPath = std::filesystem::canonical(KORVANE_HELPER_idle_child).string();

// A child running the idle helper, optionally with SIGTERM ignored (which
// survives exec). Killed and reaped on every path.
class Child {
public:
    // Returns after the helper has printed its ready line, so the signals a test sends reach the
    // helper itself and not the fork that precedes it. If a step fails, ready() stays false; tests
    // must assert it before they use the pid.
    explicit Child(bool ignoreTerm)
    {
        int out[2];
        // Both ends carry the close-on-exec flag, so the helper inherits neither of them. On
        // failure the pid stays -1 and the destructor has nothing to kill.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        // A writable copy, because argv takes non-const pointers. It is made before the fork so
        // that the child allocates nothing between fork and exec.
        std::string program = helperPath;
        char *argv[] = {program.data(), nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            // The duplicate does not inherit the close-on-exec flag, so standard output stays
            // connected to the pipe in the helper.
            dup2(out[1], STDOUT_FILENO);
            // Set before the exec, so there is no moment at which the helper runs with the default
            // SIGTERM action.
            if (ignoreTerm)
                signal(SIGTERM, SIG_IGN);
            execv(argv[0], argv);
            // Reached only if the exec failed. Unlike exit, _exit skips the exit handlers and
            // buffered output that the fork copied from the test process.
            _exit(127);
        }
        // The parent must drop its own write end, or a child that dies before printing would leave
        // the read below without an end of file.
        close(out[1]);
        // Six bytes are exactly the word and its newline. After a failed fork the pid is -1 and
        // the read is skipped.
        m_ready = m_pid > 0 && test::readUpTo(out[0], 6) == "ready\n";
        close(out[0]);
    }
    ~Child()
    {
        if (m_pid > 0) {
            // SIGKILL also ends a child that is stopped or ignores SIGTERM. The guard on the pid
            // matters because kill with -1 would address every process the user may signal.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid a second time.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    Target target() const
    {
        // The start time is read back from the system, because it is part of the identity together
        // with the pid.
        uint64_t sec = 0, usec = 0;
        vq_process_start(m_pid, &sec, &usec);
        const QString path = QString::fromStdString(helperPath);
        return Target(QStringLiteral("%1:%2:%3").arg(m_pid).arg(sec).arg(usec), m_pid, sec, usec,
                      uint32_t(getuid()), path, QStringLiteral("idle_child"), 0, path);
    }

    void stop() const
    {
        kill(m_pid, SIGSTOP);
        int status = 0;
        // WUNTRACED makes the wait return once the child has stopped. Without it a test could look
        // at the state before SIGSTOP had taken effect.
        waitpid(m_pid, &status, WUNTRACED);
    }

    // Signals waiting for the process as a whole, from its status file.
    uint64_t pendingSignals() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
        // Failing to read yields all bits set, so a test that expects no waiting SIGTERM fails
        // instead of passing unnoticed.
        if (!status.open(QIODevice::ReadOnly))
            return ~0ull;
        // The value is a hexadecimal mask in which signal n is bit n - 1. SIGTERM is 15, so it
        // shows as 0x4000.
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("ShdPnd:"))
                return line.mid(7).trimmed().toULongLong(nullptr, 16);
        return ~0ull;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

TEST(TerminationLive, ChildThatHonoursSigtermExits)
{
    Child child(false);
    ASSERT_TRUE(child.ready());
    const Target target = child.target();
    // Uses the system clock because a real child needs real time to exit.
    const auto report = Termination::run({target}, Termination::defaultTimeout,
                                         Termination::defaultPoll, SystemClock::shared());
    EXPECT_EQ(report.exited, QList<Target>{target});
    EXPECT_TRUE(report.stillRunning.isEmpty());
    EXPECT_EQ(report.failure(), std::nullopt);
    EXPECT_EQ(report.note(), std::nullopt);
    // Nothing in this test reaps the child before its destructor does, so an exited process that
    // still has a process table entry must count as gone.
    EXPECT_FALSE(Termination::isAlive(target));
}

TEST(TerminationLive, ChildThatIgnoresSigtermIsLeftRunningAndStoppedOneIsLeftAlone)
{
    Child stubborn(true);
    Child stopped(false);
    ASSERT_TRUE(stubborn.ready());
    ASSERT_TRUE(stopped.ready());
    stopped.stop();
    // Confirms the precondition: state 2 is how the stopped child reads before the run, and it
    // must read the same afterwards.
    ASSERT_EQ(vq_process_state(stopped.pid(), stopped.target().startSec, stopped.target().startUsec), 2);

    test::FakeClock clock;
    const Target stubbornTarget = stubborn.target();
    const Target stoppedTarget = stopped.target();
    const auto report = Termination::run({stubbornTarget, stoppedTarget}, 5, 0.25, clock);

    EXPECT_EQ(report.stillRunning, QList<Target>{stubbornTarget});
    EXPECT_EQ(report.paused, QList<Target>{stoppedTarget});
    EXPECT_TRUE(report.exited.isEmpty());
    EXPECT_TRUE(report.skipped.isEmpty());
    // The stubborn child uses up the whole timeout, 20 pauses of 0.25 s. The stopped one adds no
    // waiting.
    EXPECT_DOUBLE_EQ(clock.sleeps, 5.0);
    EXPECT_EQ(report.failure(), oneStillFailure);

    // Nothing was forced: the stubborn one lives on, the stopped one is still
    // stopped and has no SIGTERM waiting for it.
    EXPECT_TRUE(Termination::isAlive(stubbornTarget));
    // With WNOHANG, 0 means the child exists and has not changed state; had it exited, its pid
    // would be returned.
    EXPECT_EQ(waitpid(stubborn.pid(), nullptr, WNOHANG), 0);
    EXPECT_EQ(vq_process_state(stopped.pid(), stoppedTarget.startSec, stoppedTarget.startUsec), 2);
    // A SIGTERM sent to a stopped process stays pending and takes effect on resume, so the
    // unchanged state alone would not prove that none was sent.
    EXPECT_EQ(stopped.pendingSignals() & (1ull << (SIGTERM - 1)), 0u);
}

// The targets all carry the pid of one live child, each with one field altered, so a mistaken
// signal would reach that child and show up in the last two checks.
TEST(TerminationLive, ChangedOrRefusedTargetsAreSkippedUnsignalled)
{
    Child child(false);
    ASSERT_TRUE(child.ready());
    const Target real = child.target();
    Target otherStart = real;
    // Looks like a pid that was reused by a process started a second later.
    otherStart.startSec += 1;
    Target otherPath = real;
    otherPath.path += QStringLiteral("-elsewhere");
    Target cutPath = real;
    // A C string made from this path would end at "/usr/bin", so the embedded null character must
    // not let the shortened path pass for the real one.
    cutPath.path = QStringLiteral("/usr/bin") + QChar(0) + QStringLiteral("x");
    Target systemPath = real;
    systemPath.path = QStringLiteral("/usr/sbin/idle_child");

    test::FakeClock clock;
    const auto report = Termination::run({otherStart, otherPath, cutPath, systemPath}, 5, 0.25, clock);
    // The inner parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(report.skipped, (QList<Target>{otherStart, otherPath, cutPath, systemPath}));
    EXPECT_EQ(clock.sleeps, 0.0);
    EXPECT_TRUE(Termination::isAlive(real));
    EXPECT_EQ(child.pendingSignals() & (1ull << (SIGTERM - 1)), 0u);
}

} // namespace
