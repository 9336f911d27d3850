#include "core/companion/PortLookup.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvane {
namespace {

using PortLookup::Fields;
using PortLookup::Listeners;

QCoro::Task<Fields> answered(Fields fields)
{
    co_return fields;
}

// A wait status as waitpid() reports a normal exit.
int exited(int code)
{
    return code << 8;
}

TEST(PortLookupTest, ValidatedPort)
{
    struct Case { QString text; std::optional<uint16_t> port; };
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

TEST(PortLookupTest, ParseKeepsMatchingListenersOfKnownProcesses)
{
    const QString longName(300, QLatin1Char('x'));
    const QString text = QStringLiteral(
        "n*:3000\n"                  // before any process: dropped
        "p812\n"
        "cnode\n"
        "n*:3000\n"
        "n*:3000\n"                  // the same listener twice
        "n[::1]:3000\n"
        "p812\n"
        "cnode-renamed\n"
        "n*:3000\n"                  // the same pid and address under another name: one row
        "n*:30001\n"                 // another port
        "n127.0.0.1:13000\n"
        "x unknown field\n"
        "\n"
        "p900\n"                     // no command name
        "n127.0.0.1:3000\n"
        "pabc\n"                     // not a pid
        "cbroken\n"
        "n*:3000\n"
        "p\n"
        "n*:3000\n"
        "p0\n"
        "n*:3000\n"
        "p-5\n"
        "n*:3000\n"
        "p99999999999\n"             // above 32 bits
        "n*:3000\n"
        "p+41\n"
        "c%1\n"
        "n0.0.0.0:3000\n"
        "p42\n"
        "cvite\n"
        "n192.168.1.5:3000");        // cut output: no final line feed
    const QList<PortListener> listeners = PortLookup::parse(text.arg(longName), 3000);
    const QList<PortListener> expected{
        {812, "node", "*:3000", 3000},
        {812, "node", "[::1]:3000", 3000},
        {900, "Local service", "127.0.0.1:3000", 3000},
        {41, QString(256, QLatin1Char('x')), "0.0.0.0:3000", 3000},
        {42, "vite", "192.168.1.5:3000", 3000},
    };
    EXPECT_EQ(listeners, expected);
    EXPECT_TRUE(PortLookup::parse(QString(), 3000).isEmpty());
}

TEST(PortLookupTest, ParseLimits)
{
    // At most 128 listeners, and addresses of at most 511 characters.
    QString many;
    for (int pid = 1; pid <= 200; ++pid)
        many += QStringLiteral("p%1\nn*:8080\n").arg(pid);
    const QList<PortListener> listeners = PortLookup::parse(many, 8080);
    ASSERT_EQ(listeners.size(), 128);
    EXPECT_EQ(listeners.last().pid, 128);

    const QString host506(506, QLatin1Char('h'));
    const QString host507(507, QLatin1Char('h'));
    const QString text = "p7\nn" + host506 + ":8080\nn" + host507 + ":8080\n";
    const QList<PortListener> bounded = PortLookup::parse(text, 8080);
    ASSERT_EQ(bounded.size(), 1);
    EXPECT_EQ(bounded[0].address.size(), 511);
    EXPECT_EQ(bounded[0].id(), "7:" + host506 + ":8080");
}

TEST(PortLookupTest, BrowserAddress)
{
    struct Case { QString address; std::optional<QString> url; };
    const Case cases[] = {
        {"*:3000", "http://127.0.0.1:3000"}, // any wildcard, IPv4 or IPv6, as Linux lsof prints it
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
        EXPECT_EQ(listener.id(), "812:" + c.address);
    }
}

TEST(PortLookupTest, RunOutcome)
{
    const QString cut = QStringLiteral("p1\ncnode\nn*:30");
    struct Case {
        const char *what;
        Subprocess::Result run;
        Fields expected;
    };
    const auto run = [](std::optional<int> status, QString output, bool timedOut = false,
                        bool truncated = false, QString errors = {}) {
        Subprocess::Result result;
        result.status = status;
        result.output = output;
        result.timedOut = timedOut;
        result.truncated = truncated;
        result.errors = errors;
        return result;
    };
    const Case cases[] = {
        {"complete", run(exited(0), "p1\nn*:80\n"), SocketFields{"p1\nn*:80\n", false}},
        {"nothing found", run(exited(1), ""), SocketFields{"", false}},
        {"status 1 with output", run(exited(1), "p1\n"), SocketFields{"p1\n", true}},
        {"warning on standard error", run(exited(0), "p1\n", false, false, "lsof: WARNING: x\n"),
         SocketFields{"p1\n", true}},
        {"cut output ends at its last line", run(exited(0), cut, false, true), SocketFields{"p1\ncnode\n", true}},
        {"cut output without a line feed", run(exited(0), "p123", false, true), SocketFields{"", true}},
        {"other status", run(exited(2), "p1\n"), PortLookupError::incomplete},
        {"ended by a signal", run(SIGKILL, ""), PortLookupError::incomplete},
        {"timed out", run(SIGTERM, "p1\n", true), PortLookupError::timedOut},
        {"not started", run(std::nullopt, ""), PortLookupError::unavailable},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PortLookup::fields(c.run), c.expected) << c.what;
}

TEST(PortLookupTest, QueryMapsTheRun)
{
    struct Case {
        const char *what;
        Fields run;
        Listeners expected;
    };
    const Case cases[] = {
        {"listeners", SocketFields{"p5\ncnode\nn*:3000\n", false},
         QList<PortListener>{{5, "node", "*:3000", 3000}}},
        {"nothing listens", SocketFields{"", false}, QList<PortListener>{}},
        {"partial", SocketFields{"p5\ncnode\nn*:3000\n", true}, PortLookupError::incomplete},
        {"output without a listener", SocketFields{"p5\ncnode\n", false}, PortLookupError::incomplete},
        {"error passes through", PortLookupError::timedOut, PortLookupError::timedOut},
        {"error passes through", PortLookupError::unavailable, PortLookupError::unavailable},
    };
    for (const Case &c : cases) {
        QList<QStringList> calls;
        const PortLookup::Runner runner = [&](QStringList arguments) {
            calls.append(arguments);
            return answered(c.run);
        };
        EXPECT_EQ(QCoro::waitFor(PortLookup::query(3000, runner)), c.expected) << c.what;
        EXPECT_EQ(calls, (QList<QStringList>{{"-nP", "-a", "-iTCP:3000", "-sTCP:LISTEN", "-Fpcn"}})) << c.what;
    }

    bool ran = false;
    const PortLookup::Runner runner = [&](QStringList) {
        ran = true;
        return answered(SocketFields{});
    };
    EXPECT_EQ(QCoro::waitFor(PortLookup::query(0, runner)), Listeners(PortLookupError::unavailable));
    EXPECT_FALSE(ran);
}

TEST(PortLookupTest, ErrorTexts)
{
    EXPECT_EQ(errorDescription(PortLookupError::unavailable), "The local service check could not run. Try again.");
    EXPECT_EQ(errorDescription(PortLookupError::timedOut),
              "The local service check took too long. No changes were made.");
    EXPECT_EQ(errorDescription(PortLookupError::incomplete),
              "Some service details could not be read. An empty result would not prove this port is unused.");
}

TEST(PortLookupTest, ResumeOnceAnswersOnce)
{
    for (int round = 0; round < 50; ++round) {
        ResumeOnce<int> once;
        std::atomic<int> answered{0};
        std::atomic<bool> go{false};
        const auto racer = [&](int value) {
            while (!go)
                std::this_thread::yield();
            if (once.resume(value))
                ++answered;
        };
        std::thread first(racer, 1);
        std::thread second(racer, 2);
        go = true;
        first.join();
        second.join();
        EXPECT_EQ(answered, 1);
        const QFuture<int> future = once.future();
        ASSERT_TRUE(future.isFinished());
        EXPECT_EQ(future.resultCount(), 1);
        EXPECT_TRUE(future.result() == 1 || future.result() == 2);
    }
}

// A stand-in for lsof: a script run exactly as lsof would be.
class PortLookupRunTest : public ::testing::Test {
protected:
    QString script(const QByteArray &body)
    {
        EXPECT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("tool%1").arg(++m_count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Runs the tool through the runner and checks the answer comes back on this thread.
    Fields await(const QString &tool, const QStringList &arguments, double answerLimit = 20)
    {
        QThread *resumedOn = nullptr;
        const auto flow = [&]() -> QCoro::Task<Fields> {
            Fields fields = co_await PortLookup::socketFields(tool, arguments, answerLimit);
            resumedOn = QThread::currentThread();
            co_return fields;
        };
        Fields fields = QCoro::waitFor(flow());
        EXPECT_EQ(resumedOn, QThread::currentThread());
        return fields;
    }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(PortLookupRunTest, RunsWithTheFixedEnvironmentAndArguments)
{
    const test::ScopedEnvironment secret{{"KORVANE_PORT_LOOKUP_SECRET", "leaked"}};
    const QString tool = script("tr '\\0' '\\n' < /proc/$$/environ | sort; printf '%s|' \"$@\"");
    const Fields fields = await(tool, {"-nP", "a b", "$HOME"});
    EXPECT_EQ(fields, Fields(SocketFields{"LC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n-nP|a b|$HOME|", false}));
}

TEST_F(PortLookupRunTest, KeepsTheFirstBytesOfLongOutput)
{
    // 70000 bytes of 10-byte lines: the answer ends at the last line feed in
    // the first 65536 bytes.
    const Fields fields = await(script("i=0; while [ $i -lt 7000 ]; do echo 'p12345678'; i=$((i+1)); done"), {});
    const auto *output = std::get_if<SocketFields>(&fields);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->partial);
    EXPECT_EQ(output->text.size(), 65530);
    EXPECT_TRUE(output->text.endsWith(QLatin1String("p12345678\n")));
}

TEST_F(PortLookupRunTest, ErrorsAndStatuses)
{
    struct Case { const char *what; QByteArray body; Fields expected; };
    const Case cases[] = {
        {"warning", "echo p1; echo 'lsof: WARNING: can not stat' >&2", SocketFields{"p1\n", true}},
        {"nothing found", "exit 1", SocketFields{"", false}},
        {"bad status", "echo p1; exit 3", PortLookupError::incomplete},
    };
    for (const Case &c : cases)
        EXPECT_EQ(await(script(c.body), {}), c.expected) << c.what;

    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const QString missing = empty.filePath("missing-tool");
    EXPECT_EQ(await(missing, {}), Fields(PortLookupError::unavailable));

    QFile plain(empty.filePath("not-executable"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString found = script("exit 0");
    EXPECT_EQ(PortLookup::tool({missing, empty.path(), plain.fileName(), found}), found);
    EXPECT_EQ(PortLookup::tool({missing, empty.path(), plain.fileName()}), std::nullopt);
}

TEST_F(PortLookupRunTest, AnswersWhenTheRunOutlivesTheLimit)
{
    // The run itself goes on; the caller is answered at the limit.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(await(script("exec sleep 2"), {}, 0.2), Fields(PortLookupError::timedOut));
    EXPECT_LT(timer.elapsed(), 1500);
}

} // namespace
} // namespace korvane
