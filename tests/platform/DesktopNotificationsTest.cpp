#include "platform/DesktopNotifications.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <functional>

using korvane::DesktopNotifications;
using korvane::Notice;
using korvane::test::FakeNotificationServer;
using korvane::test::PrivateBus;

namespace {

bool settle(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets queued bus traffic arrive when the test expects nothing to happen.
void drain()
{
    settle([] { return false; }, 300);
}

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.available())
            GTEST_SKIP() << bus.why().toStdString();
        serverBus.emplace(bus.connect(QStringLiteral("notification-server")));
        server = std::make_unique<FakeNotificationServer>(*serverBus);
        ASSERT_TRUE(server->registered());
        notices = std::make_unique<DesktopNotifications>(QStringLiteral("Korvane"), bus.connection());
        QObject::connect(notices.get(), &DesktopNotifications::activated,
                         [this](const QString &id, const QString &action) { clicks << id + '/' + action; });
        QObject::connect(notices.get(), &DesktopNotifications::closed,
                         [this](const QString &id) { closings << id; });
    }
    void TearDown() override
    {
        notices.reset();
        server.reset();
        if (serverBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    PrivateBus bus;
    std::optional<QDBusConnection> serverBus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DesktopNotifications> notices;
    QStringList clicks;
    QStringList closings;
};

TEST_F(DesktopNotificationsTest, RepostingAnIdReplacesTheNoticeAndWithdrawingClosesTheOneShown)
{
    EXPECT_TRUE(notices->authorized());
    ASSERT_TRUE(notices->post({"shield", "Memory is running low", "Close something.", "memory",
                               {{"default", "Open"}, {"fix", "Fix it"}}, true}));
    ASSERT_TRUE(notices->post({"weekly-100", "Your computer this week", "Calm.", {}, {}, false}));
    ASSERT_EQ(server->posted().size(), 2);
    const auto first = server->posted().at(0);
    EXPECT_EQ(first.appName, "Korvane");
    EXPECT_EQ(first.summary, "Memory is running low");
    EXPECT_EQ(first.body, "Close something.");
    EXPECT_EQ(first.actions, (QStringList{"default", "Open", "fix", "Fix it"}));
    EXPECT_EQ(first.hints.value("urgency").toInt(), 2);
    EXPECT_EQ(first.replacesId, 0u);

    ASSERT_TRUE(notices->post({"shield", "Memory is critically low", "Now.", {}, {}, true}));
    EXPECT_EQ(server->posted().last().replacesId, first.id);
    EXPECT_EQ(server->shown().size(), 2);
    EXPECT_EQ(notices->delivered("weekly-"), QStringList{"weekly-100"});

    notices->withdraw(QStringList{"weekly-100", "never-posted"});
    ASSERT_TRUE(settle([&] { return server->closedByApp().size() == 1; }));
    EXPECT_EQ(server->closedByApp().first(), server->posted().at(1).id);
    EXPECT_EQ(notices->delivered(), QStringList{"shield"});
}

TEST_F(DesktopNotificationsTest, ClicksAndClosingsCountOnlyFromTheServiceForOurNotices)
{
    ASSERT_TRUE(notices->post({"resource-cpu", "CPU is busy", "", {}, {}, false}));
    const uint ours = server->posted().last().id;

    // Another program on the bus forges the service's signal for our notice.
    QDBusConnection forger = bus.connect(QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "ActionInvoked");
    forged << ours << QStringLiteral("default");
    ASSERT_TRUE(forger.send(forged));
    // The service itself reports a click on a notice some other program posted.
    server->invoke(ours + 100, QStringLiteral("default"));
    drain();
    EXPECT_TRUE(clicks.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));

    server->invoke(ours, QStringLiteral("default"));
    ASSERT_TRUE(settle([&] { return !clicks.isEmpty(); }));
    EXPECT_EQ(clicks, QStringList{"resource-cpu/default"});

    server->dismiss(ours);
    ASSERT_TRUE(settle([&] { return !closings.isEmpty(); }));
    EXPECT_EQ(closings, QStringList{"resource-cpu"});
    EXPECT_TRUE(notices->delivered().isEmpty());
}

TEST(DesktopNotificationsWithoutService, PostingFailsWithAReason)
{
    PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << bus.why().toStdString();
    DesktopNotifications notices(QStringLiteral("Korvane"), bus.connection());
    EXPECT_FALSE(notices.authorized());
    EXPECT_FALSE(notices.post({"shield", "t", "b", {}, {}, false}));
    EXPECT_FALSE(notices.error().isEmpty());
    EXPECT_TRUE(notices.delivered().isEmpty());
}

} // namespace
