// The hand-off between a second launch and the running copy, over the
// owner-only socket in the runtime folder.
#include "app/shell/InstanceLink.h"
#include "support/TestSupport.h"

#include "shim/vq.h"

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

#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {
namespace {

class InstanceLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
    }

    // Runs the hand-off on a worker while this thread serves the event loop.
    InstanceLink::Outcome handOffTo(pid_t pid, const QStringList &links, int deadlineMs)
    {
        uint64_t sec = 0;
        uint64_t usec = 0;
        EXPECT_EQ(vq_process_start(pid, &sec, &usec), 0);
        const QString path = folder.path();
        std::future<InstanceLink::Outcome> outcome = std::async(std::launch::async, [=] {
            return InstanceLink::handOff(path, pid, sec, usec, links, deadlineMs);
        });
        while (outcome.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return outcome.get();
    }

    QTemporaryDir folder;
};

TEST_F(InstanceLinkTest, TheRunningCopyTakesTheLinksAndTheirActivation)
{
    InstanceServer server;
    ASSERT_TRUE(server.listen(folder.path()));
    EXPECT_EQ(QFileInfo(server.path()).fileName(),
              QStringLiteral("korvane-main-%1.socket").arg(::getpid()));
    EXPECT_EQ(modeOf(server.path()) & 077, 0u) << "the socket is the owner's only";
    QList<std::pair<QStringList, bool>> received;
    QObject::connect(&server, &InstanceServer::received,
                     [&](const QStringList &urls, bool activate) { received.append({urls, activate}); });

    const QStringList links{QStringLiteral("korvane://open?page=History")};
    EXPECT_EQ(handOffTo(::getpid(), links, 3000), InstanceLink::Outcome::delivered);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].first, links);
    EXPECT_TRUE(received[0].second);

    const QStringList wake{QStringLiteral("korvane://open"), QStringLiteral("korvane://autopilot?t=1")};
    EXPECT_EQ(handOffTo(::getpid(), wake, 3000), InstanceLink::Outcome::delivered);
    ASSERT_EQ(received.size(), 2);
    EXPECT_FALSE(received[1].second) << "a wake link keeps the running copy in the background";

    EXPECT_EQ(handOffTo(::getpid(), {}, 3000), InstanceLink::Outcome::delivered);
    ASSERT_EQ(received.size(), 3);
    EXPECT_TRUE(received[2].first.isEmpty());

    server.close();
    EXPECT_FALSE(QFile::exists(server.path()));
}

TEST_F(InstanceLinkTest, AKeeperThatQuitsBeforeTakingTheLinksLetsThisLaunchStart)
{
    QProcess keeper;
    keeper.start(QStringLiteral(KORVANE_HELPER_idle_child), {});
    ASSERT_TRUE(keeper.waitForStarted());
    ASSERT_TRUE(keeper.waitForReadyRead(5000));
    const pid_t pid = pid_t(keeper.processId());
    // It never listens, and quits while the hand-off keeps trying.
    QTimer::singleShot(300, &keeper, [&keeper] { keeper.kill(); });
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(handOffTo(pid, {QStringLiteral("korvane://open")}, 8000), InstanceLink::Outcome::keeperGone);
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - started, 4000);
    keeper.waitForFinished();
}

TEST_F(InstanceLinkTest, AKeeperThatNeverAnswersEndsTheHandOffAtTheDeadline)
{
    QProcess keeper;
    keeper.start(QStringLiteral(KORVANE_HELPER_idle_child), {});
    ASSERT_TRUE(keeper.waitForStarted());
    ASSERT_TRUE(keeper.waitForReadyRead(5000));
    EXPECT_EQ(handOffTo(pid_t(keeper.processId()), {}, 600), InstanceLink::Outcome::timedOut);
    keeper.kill();
    keeper.waitForFinished();
}

TEST_F(InstanceLinkTest, ASocketOfAnotherProcessUnderTheKeepersNameIsNotTrusted)
{
    // This process listens under the name of a child: the peer's pid differs.
    QProcess keeper;
    keeper.start(QStringLiteral(KORVANE_HELPER_idle_child), {});
    ASSERT_TRUE(keeper.waitForStarted());
    ASSERT_TRUE(keeper.waitForReadyRead(5000));
    const pid_t pid = pid_t(keeper.processId());
    QLocalServer impostor;
    ASSERT_TRUE(impostor.listen(InstanceLink::socketPath(folder.path(), pid)));
    int connections = 0;
    QObject::connect(&impostor, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *socket = impostor.nextPendingConnection()) {
            ++connections;
            socket->write("ok\n");
            socket->flush();
        }
    });
    EXPECT_EQ(handOffTo(pid, {QStringLiteral("korvane://autopilot?t=1")}, 600), InstanceLink::Outcome::timedOut);
    keeper.kill();
    keeper.waitForFinished();
}

TEST(InstanceLink, MessagesOfAnotherShapeAreRefused)
{
    EXPECT_TRUE(InstanceLink::decode(InstanceLink::encode({QStringLiteral("korvane://open")}, true)));
    EXPECT_FALSE(InstanceLink::decode("not json\n"));
    EXPECT_FALSE(InstanceLink::decode(R"({"activate":true,"urls":[1]})"));
    EXPECT_FALSE(InstanceLink::decode(R"({"activate":"yes","urls":[]})"));
    EXPECT_FALSE(InstanceLink::decode(R"(["korvane://open"])"));
}

TEST(InstanceLink, TheRuntimeFolderMustBeTheUsersAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnvironment env{{"XDG_RUNTIME_DIR", QFile::encodeName(dir.path())}};
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_EQ(InstanceLink::runtimeFolder(), dir.path());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0750);
    EXPECT_EQ(InstanceLink::runtimeFolder(), std::nullopt);
    env.set("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(InstanceLink::runtimeFolder(), std::nullopt);
}

} // namespace
} // namespace korvane::test
