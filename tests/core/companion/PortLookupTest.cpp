/*
 * Follows a port lookup from the text a user types to the listeners shown for it. Most tests feed
 * prepared socket readings to the pure functions or, through a Runner, to query(), which turns a
 * reading into a list of listeners or an error. Others run the real readSockets() on a recorded
 * proc folder, a missing one and one that hangs, to check that the caller is answered on its own
 * thread and within its limit. The last test races two threads on ResumeOnce, which must accept a
 * single answer.
 */
#include "core/companion/PortLookup.h"
#include "support/HeldSockets.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

using PortLookup::Listeners;
using test::answered;
using test::listener;
using test::reading;

TEST(PortLookupTest, ValidatedPort)
{
    struct Case { QString text; std::optional<uint16_t> port; };
    // White space is dropped at the ends only, and at most five ASCII digits may remain: "00080"
    // is 80, but "000080" fails on its length although the value is the same. The number must lie
    // from 1 to 65535.
    const Case cases[] = {
        {" 8080\n", 8080}, {"080", 80}, {"00080", 80}, {"1", 1}, {"65535", 65535}, {"\t443 \r\n", 443},
        {"0", std::nullopt}, {"65536", std::nullopt}, {"99999", std::nullopt}, {"+80", std::nullopt},
        {"-80", std::nullopt}, {"8o80", std::nullopt}, {"123456", std::nullopt}, {"000080", std::nullopt},
        {"", std::nullopt}, {"  \n", std::nullopt}, {"80 80", std::nullopt},
        {QStringLiteral("\u0668\u0660"), std::nullopt}, // Arabic-Indic digits are not ASCII digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(PortLookup::validatedPort(c.text), c.port) << c.text.toStdString();
}

TEST(PortLookupTest, ListenersAreOnePerSocketOfThePort)
{
    const QString longName(300, QLatin1Char('x'));
    // Of these ten sockets five remain: the second wildcard, the other port, the connection, the
    // datagram socket and the one without a process drop out. The result is ordered by pid and
    // then by address text, whatever the order here. Names are cut at 256 characters, and an empty
    // one is replaced by "Local service".
    const SocketTable::Reading found = reading({
        listener(900, "", 4, "127.0.0.1", 3000),                 // no command name
        listener(812, "node", 21, "0.0.0.0", 3000),
        listener(812, "node", 22, "::", 3000),                   // the same wildcard over IPv6: one listener
        listener(812, "node", 23, "::1", 3000),
        listener(812, "node", 24, "127.0.0.1", 30001),           // another port
        test::connection(812, "node", 25, "127.0.0.1", 3000, "127.0.0.1", 50000),
        test::datagram(812, "node", 26, "0.0.0.0", 3000),
        listener(0, "kernel", 3, "0.0.0.0", 3000),               // no process
        listener(41, longName, 3, "fe80::1", 3000),
        listener(42, "vite", 3, "192.168.1.5", 3000),
    });
    EXPECT_EQ(PortLookup::listeners(found, 3000),
              (QList<PortListener>{{41, QString(256, QLatin1Char('x')), "[fe80::1]:3000", 3000},
                                   {42, "vite", "192.168.1.5:3000", 3000},
                                   {812, "node", "*:3000", 3000},
                                   {812, "node", "[::1]:3000", 3000},
                                   {900, "Local service", "127.0.0.1:3000", 3000}}));

    // The pids go in from 200 down to 1, so the limit of 128 has to be applied after sorting.
    // Cutting first would keep pids 200 to 73.
    QList<HeldSocket> many;
    for (int pid = 200; pid >= 1; --pid)
        many.append(listener(pid, "worker", 3, "0.0.0.0", 8080));
    const QList<PortListener> bounded = PortLookup::listeners(reading(many), 8080);
    ASSERT_EQ(bounded.size(), 128);
    EXPECT_EQ(bounded.first().pid, 1);
    EXPECT_EQ(bounded.last().pid, 128);
}

TEST(PortLookupTest, AddressText)
{
    // Both wildcards give the same text, which is what lets an IPv4 and an IPv6 socket of one
    // process merge into one listener. Other IPv6 addresses get brackets, so that the colon before
    // the port stands apart.
    EXPECT_EQ(PortLookup::addressText("0.0.0.0", 3000), "*:3000");
    EXPECT_EQ(PortLookup::addressText("::", 3000), "*:3000");
    EXPECT_EQ(PortLookup::addressText("::1", 8080), "[::1]:8080");
    EXPECT_EQ(PortLookup::addressText("fe80::1", 22), "[fe80::1]:22");
    EXPECT_EQ(PortLookup::addressText("127.0.0.1", 5173), "127.0.0.1:5173");
}

TEST(PortLookupTest, BrowserAddress)
{
    struct Case { QString address; std::optional<QString> url; };
    const Case cases[] = {
        {"*:3000", "http://127.0.0.1:3000"}, // any wildcard, IPv4 or IPv6
        {"0.0.0.0:3000", "http://127.0.0.1:3000"},
        {"127.0.0.1:3000", "http://127.0.0.1:3000"},
        {"[::]:3000", "http://[::1]:3000"},
        {"[::1]:3000", "http://[::1]:3000"},
        {"192.168.1.5:3000", std::nullopt},
        {"127.0.0.2:3000", std::nullopt},
        {"[fe80::1]:3000", std::nullopt},
        {"localhost:3000", std::nullopt},
    };
    for (const Case &c : cases) {
        const PortListener listener{812, "node", c.address, 3000};
        EXPECT_EQ(listener.browserURL(), c.url) << c.address.toStdString();
        // Pid and address together tell apart two listeners of one process, as in "812:*:3000" and
        // "812:[::1]:3000".
        EXPECT_EQ(listener.id(), "812:" + c.address);
    }
}

TEST(PortLookupTest, QueryMapsTheReading)
{
    // unheld has the sockets whose holding process could not be found. Only the socket part of the
    // entry is copied into it, so the pid 1 given below is not used.
    SocketTable::Reading othersOnly = reading({});
    othersOnly.unheld.append(listener(1, "", 3, "0.0.0.0", 3000).socket);
    SocketTable::Reading mineAndOthers = reading({listener(5, "node", 3, "0.0.0.0", 3000)});
    mineAndOthers.unheld = othersOnly.unheld;
    struct Case {
        const char *what;
        PortLookup::Reading answer;
        Listeners expected;
    };
    // An unheld socket matters only when no listener was found, since an empty list would then
    // claim that the port is free. A table that could not be read gives incomplete even beside a
    // listener that was found.
    const Case cases[] = {
        {"listeners", reading({listener(5, "node", 3, "0.0.0.0", 3000)}),
         QList<PortListener>{{5, "node", "*:3000", 3000}}},
        {"nothing listens", reading({}), QList<PortListener>{}},
        {"a table unread", reading({listener(5, "node", 3, "0.0.0.0", 3000)}, true), PortLookupError::incomplete},
        {"only a process that could not be looked into", othersOnly, PortLookupError::incomplete},
        {"ours beside one that could not be looked into", mineAndOthers,
         QList<PortListener>{{5, "node", "*:3000", 3000}}},
        {"error passes through", PortLookupError::timedOut, PortLookupError::timedOut},
        {"error passes through", PortLookupError::unavailable, PortLookupError::unavailable},
    };
    for (const Case &c : cases) {
        QList<SocketTable::Wanted> asked;
        // Stands in for the real reading and notes what was asked for, so that the checks below
        // can see that query() reads once and wants listening sockets of this port only.
        const PortLookup::Runner runner = [&](SocketTable::Wanted wanted) {
            asked.append(wanted);
            return answered(c.answer);
        };
        EXPECT_EQ(QCoro::waitFor(PortLookup::query(3000, runner)), c.expected) << c.what;
        ASSERT_EQ(asked.size(), 1) << c.what;
        EXPECT_TRUE(asked[0].listening && !asked[0].connected && !asked[0].datagram) << c.what;
        EXPECT_EQ(asked[0].port, 3000) << c.what;
    }

    bool ran = false;
    const PortLookup::Runner runner = [&](SocketTable::Wanted) {
        ran = true;
        return answered(reading({}));
    };
    // Port 0 is turned down before any reading starts, which is why the runner must not have run.
    EXPECT_EQ(QCoro::waitFor(PortLookup::query(0, runner)), Listeners(PortLookupError::unavailable));
    EXPECT_FALSE(ran);
}

// The lookup on socket tables and descriptors recorded from real programs.
TEST(PortLookupTest, RecordedProgramsAreFoundByPort)
{
    SocketTable::Options recorded;
    recorded.procRoot = test::fixturePath(QStringLiteral("proc/sockets"));
    const PortLookup::Runner runner = [recorded](SocketTable::Wanted wanted) {
        return PortLookup::readSockets(wanted, recorded, PortLookup::answerSeconds);
    };
    struct Case {
        uint16_t port;
        Listeners expected;
    };
    const Case cases[] = {
        // A server that renamed itself is found under the name it gave.
        {41310, QList<PortListener>{{15909, "next-server (v16.5.2)", "*:41310", 41310}}},
        // One socket at three descriptors of two processes: one listener.
        {41500, QList<PortListener>{{16415, "flask", "127.0.0.1:41500", 41500}}},
        {41311, QList<PortListener>{}},
        // Another user's listener: something is there, so the port is not free.
        {22, PortLookupError::incomplete},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QCoro::waitFor(PortLookup::query(c.port, runner)), c.expected) << c.port;
}

TEST(PortLookupTest, AReadingAnswersOnTheCallersThreadOrTimesOut)
{
    SocketTable::Wanted wanted;
    wanted.listening = true;
    SocketTable::Options recorded;
    recorded.procRoot = test::fixturePath(QStringLiteral("proc/sockets"));
    QThread *resumedOn = nullptr;
    // A lambda coroutine reaches its captures through the lambda object, so flow must outlive its
    // tasks; waitFor ends each one while flow is still in scope. The options and the limit are
    // passed by value and so live in the coroutine itself.
    const auto flow = [&](SocketTable::Options options, double limit) -> QCoro::Task<PortLookup::Reading> {
        PortLookup::Reading answer = co_await PortLookup::readSockets(wanted, options, limit);
        // Noted after the co_await, so it is the thread on which the coroutine went on and not the
        // one that did the reading.
        resumedOn = QThread::currentThread();
        co_return answer;
    };
    const PortLookup::Reading answer = QCoro::waitFor(flow(recorded, 20));
    ASSERT_TRUE(std::holds_alternative<SocketTable::Reading>(answer));
    EXPECT_EQ(std::get<SocketTable::Reading>(answer).held.size(), 2);
    EXPECT_EQ(resumedOn, QThread::currentThread());

    SocketTable::Options missing;
    // A root that does not exist must be reported as an error, not as a reading without sockets.
    missing.procRoot = QStringLiteral("/nonexistent/proc");
    EXPECT_EQ(QCoro::waitFor(flow(missing, 20)), PortLookup::Reading(PortLookupError::unavailable));

    // A table whose read never ends (a FIFO stands in for a stuck /proc
    // file): the caller is answered at the limit all the same.
    QTemporaryDir stuck;
    ASSERT_TRUE(stuck.isValid());
    ASSERT_TRUE(QDir(stuck.path()).mkpath(QStringLiteral("net")));
    const QByteArray fifo = QFile::encodeName(stuck.filePath(QStringLiteral("net/tcp")));
    // Opening a FIFO to read blocks until someone opens it to write, so the reading thread is
    // stuck at net/tcp while the 0.2 second limit below runs out.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    SocketTable::Options hanging;
    hanging.procRoot = stuck.path();
    EXPECT_EQ(QCoro::waitFor(flow(hanging, 0.2)), PortLookup::Reading(PortLookupError::timedOut));
    EXPECT_EQ(resumedOn, QThread::currentThread());
    // Let the reading go on to its end before the folder goes.
    const int writer = ::open(fifo.constData(), O_WRONLY);
    // Opening for writing waits in turn for a reader, so success means that the reading thread has
    // the FIFO open. The close then gives it the end of the file.
    ASSERT_GE(writer, 0);
    ::close(writer);
}

TEST(PortLookupTest, ErrorTexts)
{
    EXPECT_EQ(errorDescription(PortLookupError::unavailable), "The local service check could not run. Try again.");
    EXPECT_EQ(errorDescription(PortLookupError::timedOut),
              "The local service check took too long. No changes were made.");
    // The wording goes with query(), which answers incomplete and not an empty list when it saw a
    // socket without its process.
    EXPECT_EQ(errorDescription(PortLookupError::incomplete),
              "Some service details could not be read. An empty result would not prove this port is unused.");
}

TEST(PortLookupTest, ResumeOnceAnswersOnce)
{
    // A single round may happen to run the threads one after the other; many rounds with a new
    // object each make a real race likely.
    for (int round = 0; round < 50; ++round) {
        ResumeOnce<int> once;
        std::atomic<int> answered{0};
        std::atomic<bool> go{false};
        const auto racer = [&](int value) {
            // Holds both threads until the second has been created, so that they call resume() as
            // close together as possible.
            while (!go)
                std::this_thread::yield();
            if (once.resume(value))
                ++answered;
        };
        std::thread first(racer, 1);
        std::thread second(racer, 2);
        go = true;
        // Both threads use locals of this round by reference, so they must have ended before the
        // checks and before the round does.
        first.join();
        second.join();
        EXPECT_EQ(answered, 1);
        const QFuture<int> future = once.future();
        // result() would block on an unfinished future, so this check has to come first. Either
        // thread may win, hence the two values allowed below.
        ASSERT_TRUE(future.isFinished());
        EXPECT_EQ(future.resultCount(), 1);
        EXPECT_TRUE(future.result() == 1 || future.result() == 2);
    }
}

} // namespace
} // namespace korvane
