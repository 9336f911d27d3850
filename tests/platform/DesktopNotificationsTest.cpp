#include "platform/DesktopNotifications.h"
#include "support/FakeNotificationServer.h"
#include "support/SilentNotificationServer.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

using korvane::DesktopNotifications;
using korvane::Notice;
using korvane::test::FakeNotificationServer;
using korvane::test::PrivateBus;
using korvane::test::SilentNotificationServer;

namespace {

// Turns the event loop until done() holds, and returns false once ms have passed. The condition is
// tested before the deadline, so one that came true during the last turn still counts.
bool settle(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The 10 ms limit bounds a single turn, so a steady stream of events can't keep the
        // condition and the deadline from being looked at.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets queued bus traffic arrive when the test expects nothing to happen.
void drain()
{
    // The condition can't come true, so this spends the full 300 ms and its false result is
    // expected.
    settle([] { return false; }, 300);
}

class DesktopNotificationsTest : public ::testing::Test {
protected:
    // The server takes its place on the bus before the client is built, so the client finds a
    // service from the start. A skip here leaves the server and the client unset.
    void SetUp() override
    {
        if (!bus.available())
            GTEST_SKIP() << bus.why().toStdString();
        serverBus.emplace(bus.connect(QStringLiteral("notification-server")));
        server = std::make_unique<FakeNotificationServer>(*serverBus);
        ASSERT_TRUE(server->registered());
        notices = std::make_unique<DesktopNotifications>(QStringLiteral("Korvane"), bus.connection());
        // Id and action are joined with a slash, so a test can compare a whole click as one
        // string.
        QObject::connect(notices.get(), &DesktopNotifications::activated,
                         [this](const QString &id, const QString &action) { clicks << id + '/' + action; });
        QObject::connect(notices.get(), &DesktopNotifications::closed,
                         [this](const QString &id) { closings << id; });
    }
    // Runs after a skipped SetUp too, hence the check on serverBus. The client goes first, while
    // the server and the lists its signals write to still exist.
    void TearDown() override
    {
        notices.reset();
        server.reset();
        // The name must match the one given in SetUp, or the connection stays open into the next
        // test.
        if (serverBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    // Declared first and so destroyed last, after the members that use it.
    PrivateBus bus;
    // Optional because QDBusConnection has no default constructor and the bus may be unavailable.
    std::optional<QDBusConnection> serverBus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DesktopNotifications> notices;
    QStringList clicks;
    QStringList closings;
};

TEST_F(DesktopNotificationsTest, RepostingAnIdReplacesTheNoticeAndWithdrawingClosesTheOneShown)
{
    ASSERT_TRUE(settle([&] { return notices->ownerKnown(); }));
    EXPECT_TRUE(notices->authorized());
    QStringList answers;
    QObject::connect(notices.get(), &DesktopNotifications::answered,
                     [&](const QString &id, bool shown) { answers << id + (shown ? "/shown" : "/failed"); });
    ASSERT_TRUE(notices->post({"shield", "Memory is running low", "Close something.", "memory",
                               {{"default", "Open"}, {"fix", "Fix it"}}, true}));
    ASSERT_TRUE(notices->post({"weekly-100", "Your computer this week", "Calm.", {}, {}, false}));
    ASSERT_TRUE(settle([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, QStringList({"shield/shown", "weekly-100/shown"}));
    ASSERT_EQ(server->posted().size(), 2);
    const auto first = server->posted().at(0);
    EXPECT_EQ(first.appName, "Korvane");
    EXPECT_EQ(first.summary, "Memory is running low");
    EXPECT_EQ(first.body, "Close something.");
    // The key and label pairs travel as one flat list, each key followed by its label.
    EXPECT_EQ(first.actions, (QStringList{"default", "Open", "fix", "Fix it"}));
    // The notice's last field, true here, arrives as urgency 2, which is critical in the
    // notification specification.
    EXPECT_EQ(first.hints.value("urgency").toInt(), 2);
    // A replaced id of 0 means a new notice. The reposts below must carry the id the server gave
    // this one.
    EXPECT_EQ(first.replacesId, 0u);

    // Posted again twice before the first answer: each replaces the one before.
    ASSERT_TRUE(notices->post({"shield", "Memory is critically low", "Now.", {}, {}, true}));
    ASSERT_TRUE(notices->post({"shield", "Memory is critically low", "Right now.", {}, {}, true}));
    ASSERT_TRUE(settle([&] { return server->posted().size() == 4; }));
    EXPECT_EQ(server->posted().at(2).replacesId, first.id);
    EXPECT_EQ(server->posted().at(3).replacesId, first.id);
    // Four posts leave two notices: the third and fourth took the place of the first.
    EXPECT_EQ(server->shown().size(), 2);
    EXPECT_EQ(notices->delivered("weekly-"), QStringList{"weekly-100"});

    ASSERT_TRUE(settle([&] { return answers.size() == 4; }));
    // An id that was never posted goes along. The close that arrives must carry the server's
    // number for weekly-100, which was the second post.
    notices->withdraw(QStringList{"weekly-100", "never-posted"});
    ASSERT_TRUE(settle([&] { return server->closedByApp().size() == 1; }));
    EXPECT_EQ(server->closedByApp().first(), server->posted().at(1).id);
    EXPECT_EQ(notices->delivered(), QStringList{"shield"});
}

TEST_F(DesktopNotificationsTest, ClicksAndClosingsCountOnlyFromTheServiceForOurNotices)
{
    ASSERT_TRUE(settle([&] { return notices->ownerKnown(); }));
    bool answered = false;
    QObject::connect(notices.get(), &DesktopNotifications::answered, [&] { answered = true; });
    ASSERT_TRUE(notices->post({"resource-cpu", "CPU is busy", "", {}, {}, false}));
    ASSERT_TRUE(settle([&] { return answered; }));
    // Signals on the bus carry the server's number, not our own string id, so the forgery needs
    // this number to be convincing.
    const uint ours = server->posted().last().id;

    // Another program on the bus forges the service's signal for our notice.
    QDBusConnection forger = bus.connect(QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "ActionInvoked");
    // The number and the action are both right, so only the sender tells this signal from a real
    // one.
    forged << ours << QStringLiteral("default");
    ASSERT_TRUE(forger.send(forged));
    // The service itself reports a click on a notice some other program posted.
    server->invoke(ours + 100, QStringLiteral("default"));
    drain();
    EXPECT_TRUE(clicks.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));

    // The real click shows that the listener works, so the empty list above wasn't due to signals
    // going unheard.
    server->invoke(ours, QStringLiteral("default"));
    ASSERT_TRUE(settle([&] { return !clicks.isEmpty(); }));
    EXPECT_EQ(clicks, QStringList{"resource-cpu/default"});

    // A dismissed notice is reported once under our id and drops out of the delivered ones.
    server->dismiss(ours);
    ASSERT_TRUE(settle([&] { return !closings.isEmpty(); }));
    EXPECT_EQ(closings, QStringList{"resource-cpu"});
    EXPECT_TRUE(notices->delivered().isEmpty());
}

// With no service on the bus, the owner still becomes known, as nobody. The post itself is
// accepted, and the failure comes later through answered, with the reason in error().
TEST(DesktopNotificationsWithoutService, PostingFailsWithAReason)
{
    PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << bus.why().toStdString();
    DesktopNotifications notices(QStringLiteral("Korvane"), bus.connection());
    ASSERT_TRUE(settle([&] { return notices.ownerKnown(); }));
    EXPECT_FALSE(notices.authorized());
    // Empty until an answer comes, which keeps "no answer yet" apart from "not shown".
    std::optional<bool> shown;
    QObject::connect(&notices, &DesktopNotifications::answered, [&](const QString &, bool ok) { shown = ok; });
    ASSERT_TRUE(notices.post({"shield", "t", "b", {}, {}, false}));
    ASSERT_TRUE(settle([&] { return shown.has_value(); }));
    EXPECT_FALSE(*shown);
    EXPECT_FALSE(notices.error().isEmpty());
    EXPECT_TRUE(notices.delivered().isEmpty());
}

// Posting to a service that never answers costs the posting thread nothing:
// its event loop goes on turning, each post is answered as failed once the
// wait is over, and the next post of the same id follows that answer. The
// longest the loop went without turning is measured and reported; the check
// is only that no post waited for the service (a waiting post holds the
// thread for two seconds).
TEST(DesktopNotificationsWithSilentService, PostsNeverHoldUpTheThread)
{
    PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << bus.why().toStdString();
    QDBusConnection serverBus = bus.connect(QStringLiteral("silent-server"));
    SilentNotificationServer server(serverBus);
    ASSERT_TRUE(server.registered());
    DesktopNotifications notices(QStringLiteral("Korvane"), bus.connection());
    ASSERT_TRUE(settle([&] { return notices.ownerKnown(); }));
    // Owning the service name is enough to count as authorized, even though this server answers
    // nothing.
    EXPECT_TRUE(notices.authorized());

    QElapsedTimer sinceTurn;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(4);
    // restart() returns the time since the last beat and starts again from zero, so longest holds
    // the widest gap between two turns.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTurn.restart());
    });
    QStringList failed;
    QObject::connect(&notices, &DesktopNotifications::answered, [&](const QString &id, bool shown) {
        if (!shown)
            failed << id;
    });
    sinceTurn.start();
    beat.start();
    // Each round posts a new resource id and the same shield id, then lets the loop turn for 100
    // ms. That makes ten posts under six ids.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer posting;
        posting.start();
        EXPECT_TRUE(notices.post({QStringLiteral("resource-") + QString::number(i), "t", "b", {}, {}, false}));
        EXPECT_TRUE(notices.post({QStringLiteral("shield"), "t", QString::number(i), {}, {}, false}));
        longest = std::max(longest, posting.elapsed());
        settle([] { return false; }, 100);
    }
    // Six failures are the five resource posts and the first shield post. The second shield answer
    // must not be among them yet.
    ASSERT_TRUE(settle([&] { return failed.size() == 6 && failed.count("shield") == 1; }, 10000));
    // The shield's later posts waited for the first one's answer, then went as one.
    ASSERT_TRUE(settle([&] { return failed.count("shield") == 2; }, 10000));
    // Five resource calls, the first shield call, and one more for the four shield posts that
    // waited make seven, not ten.
    EXPECT_EQ(server.calls(), 7);
    beat.stop();
    std::cout << "longest the loop went without turning: " << longest << " ms\n";
    RecordProperty("longestTurnMs", int(longest));
    // The limit is half of what a waiting post would cost, which leaves room for a slow machine.
    EXPECT_LT(longest, 1000) << "a post waited for the service";
}

} // namespace

