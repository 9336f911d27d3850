// The hand-off between a second launch and the running copy, over the
// owner-only socket in the runtime folder.
#include "app/shell/InstanceLink.h"
#include "core/alerts/InstanceGuard.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {
namespace {

// These tests play both ends of the hand-off inside a temporary runtime folder. Either this
// process or a helper child holds the session's job, while handOffTo sends links from a worker
// thread and the test thread keeps serving Qt events, so that a server living here can answer.
// Each hand-off ends as delivered, keeperGone or timedOut, depending on who holds the job, who
// listens at the socket and whether the job can be claimed meanwhile. The job has to be held
// before a hand-off begins, so tests claim it or start the helper first.
class InstanceLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without its
        // folder.
        ASSERT_TRUE(folder.isValid());
        ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
    }

    // Runs the hand-off on a worker while this thread serves the event loop.
    InstanceLink::Outcome handOffTo(const QStringList &links, int deadlineMs, std::function<bool()> claim = {})
    {
        // Read on this thread, so the worker captures its own QString and does not reach into the
        // fixture.
        const QString path = folder.path();
        // Calling an empty std::function throws, so a missing claim becomes one that always fails
        // to take the job. A test that expects keeperGone has to pass its own.
        if (!claim)
            claim = [] { return false; };
        // The async policy is needed: a deferred future would never report ready, and the loop
        // below would spin for ever.
        std::future<InstanceLink::Outcome> outcome = std::async(std::launch::async, [=] {
            return InstanceLink::handOff(path, InstanceGuard::mainApp, links, claim, deadlineMs);
        });
        // Calling get() straight away would block the thread that owns the server, and its signals
        // would not be handled until the hand-off had already given up.
        while (outcome.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return outcome.get();
    }

    // A copy of the program in another process that takes this session's
    // job and then only waits (it never listens).
    void startSilentKeeper(QProcess &keeper)
    {
        // The child keeps the rest of the environment but gets this folder as its runtime
        // directory, so it competes for the same job as the test.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", folder.path());
        keeper.setProcessEnvironment(env);
        keeper.start(QStringLiteral(KORVANE_HELPER_guard_copy), {"stay", InstanceGuard::mainApp});
        ASSERT_TRUE(keeper.waitForStarted());
        // Waiting for the "keep" line makes sure the child has reported before the hand-off
        // starts. A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(keeper.waitForReadyRead(5000));
        ASSERT_EQ(keeper.readLine().trimmed(), "keep");
    }

    QTemporaryDir folder;
};

TEST_F(InstanceLinkTest, TheRunningCopyTakesTheLinksAndTheirActivation)
{
    // The claim stays in a local for the whole test, so the lock holder and the listening process
    // are the same one.
    const InstanceGuard::Claim job = InstanceGuard::claim(folder.path(), InstanceGuard::mainApp);
    ASSERT_TRUE(job.lock);
    InstanceServer server;
    ASSERT_TRUE(server.listen(folder.path()));
    EXPECT_EQ(QFileInfo(server.path()).fileName(), QStringLiteral("korvane-main.socket"));
    // The mask keeps the group and other bits: 0600 & 077 is 0, while 0660 & 077 would be 060 and
    // fail.
    EXPECT_EQ(modeOf(server.path()) & 077, 0u) << "the socket is the owner's only";
    QList<std::pair<QStringList, bool>> received;
    QObject::connect(&server, &InstanceServer::received,
                     [&](const QStringList &urls, bool activate) { received.append({urls, activate}); });

    const QStringList links{QStringLiteral("korvane://open?page=History")};
    EXPECT_EQ(handOffTo(links, 3000), InstanceLink::Outcome::delivered);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].first, links);
    EXPECT_TRUE(received[0].second);

    // One wake link is enough to drop activation for the whole batch, even beside a plain open
    // link.
    const QStringList wake{QStringLiteral("korvane://open"), QStringLiteral("korvane://autopilot?t=1")};
    EXPECT_EQ(handOffTo(wake, 3000), InstanceLink::Outcome::delivered);
    ASSERT_EQ(received.size(), 2);
    EXPECT_FALSE(received[1].second) << "a wake link keeps the running copy in the background";

    // A launch without links still sends a message, and the server reports it with an empty list.
    EXPECT_EQ(handOffTo({}, 3000), InstanceLink::Outcome::delivered);
    ASSERT_EQ(received.size(), 3);
    EXPECT_TRUE(received[2].first.isEmpty());

    server.close();
    EXPECT_FALSE(QFile::exists(server.path()));
}

TEST_F(InstanceLinkTest, AKeeperThatQuitsBeforeTakingTheLinksLetsThisLaunchTakeTheJob)
{
    QProcess keeper;
    startSilentKeeper(keeper);
    // It never listens, and quits while the hand-off keeps trying.
    QTimer::singleShot(300, &keeper, [&keeper] { keeper.kill(); });
    // Declared outside the claim so that the lock outlives the worker. The worker writes it, and
    // this thread reads it only after get() has returned, which orders the two accesses.
    std::unique_ptr<SessionLock> job;
    const QString path = folder.path();
    const auto claim = [&job, path] {
        job = InstanceGuard::claim(path, InstanceGuard::mainApp).lock;
        return job != nullptr;
    };
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(handOffTo({QStringLiteral("korvane://open")}, 8000, claim), InstanceLink::Outcome::keeperGone);
    // The kill comes about 300 ms in and the deadline is 8000 ms, so ending below 4000 ms shows
    // that the keeper's exit ended the wait, not the deadline.
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - started, 4000);
    EXPECT_TRUE(job);
    keeper.waitForFinished();
}

TEST_F(InstanceLinkTest, AKeeperThatNeverAnswersEndsTheHandOffAtTheDeadline)
{
    QProcess keeper;
    startSilentKeeper(keeper);
    // The keeper stays alive, nobody listens and the default claim fails, which leaves the
    // deadline as the only way out.
    EXPECT_EQ(handOffTo({}, 600), InstanceLink::Outcome::timedOut);
    keeper.kill();
    keeper.waitForFinished();
}

TEST_F(InstanceLinkTest, ASocketOfAnotherProcessThanTheLockHolderIsNotTrusted)
{
    // This process listens at the session's socket while a child holds the lock.
    QProcess keeper;
    startSilentKeeper(keeper);
    QLocalServer impostor;
    ASSERT_TRUE(impostor.listen(InstanceLink::socketPath(folder.path())));
    int connections = 0;
    QObject::connect(&impostor, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *socket = impostor.nextPendingConnection()) {
            ++connections;
            socket->write("ok\n");
            socket->flush();
        }
    });
    // The listener answers "ok" to every connection it takes, yet the result must not be
    // delivered: the lock belongs to the child, and the socket to this process.
    EXPECT_EQ(handOffTo({QStringLiteral("korvane://autopilot?t=1")}, 600), InstanceLink::Outcome::timedOut);
    keeper.kill();
    keeper.waitForFinished();
}

TEST(InstanceLink, MessagesOfAnotherShapeAreRefused)
{
    // Only the presence of a decoded message is checked here, not its contents. The refused inputs
    // are text that is not JSON, a number among the urls, a string for activate, and an array at
    // the top level.
    EXPECT_TRUE(InstanceLink::decode(InstanceLink::encode({QStringLiteral("korvane://open")}, true)));
    EXPECT_FALSE(InstanceLink::decode("not json\n"));
    EXPECT_FALSE(InstanceLink::decode(R"({"activate":true,"urls":[1]})"));
    EXPECT_FALSE(InstanceLink::decode(R"({"activate":"yes","urls":[]})"));
    EXPECT_FALSE(InstanceLink::decode(R"(["korvane://open"])"));
}

} // namespace
} // namespace korvane::test
