// Resource alerts as desktop notices on a private bus with a stand-in
// notification service: one notice per alert, withdrawn when it ends, the
// clicks routed, and the back-off after a refused notice.
#include "AlertFixture.h"

#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

namespace korvane::test {
namespace {

// Runs the model against a fake notification server on a private bus and checks both what the
// server received and what the model recorded. A test sets a high CPU reading, starts the model
// and moves the fake clock in 5-second ticks until an alert opens and its notice is posted. Server
// and model sit on separately named bus connections, so clicks, withdrawals and refusals arrive
// through the event loop and are awaited with spinUntil. The last test needs none of this and
// checks the routing rules from a table.
class AlertNotices : public AlertFixture {
protected:
    void SetUp() override
    {
        // Skipping returns from here before serve(), so server stays null. TearDown still runs
        // after a skip, and resetting a null pointer there does nothing.
        if (!bus.available())
            GTEST_SKIP() << bus.why().toStdString();
        serve();
    }
    void TearDown() override
    {
        // The server goes before the connection it was built on is dropped. serve() keeps the same
        // order.
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        AlertFixture::TearDown();
    }
    void serve()
    {
        // Qt keeps D-Bus connections by name for the whole process, so the old one is dropped
        // before the name is used again. On the first call from SetUp there is nothing to drop;
        // the back-off test calls this again to bring the service back.
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("notification-server")));
        ASSERT_TRUE(server->registered());
    }
    std::unique_ptr<AppModel> startOnBus()
    {
        AppModel::Environment env = environment();
        env.notificationBus = bus.connection();
        return start(std::move(env));
    }
    QList<FakeNotificationServer::Posted> resourceNotices() const
    {
        QList<FakeNotificationServer::Posted> found;
        // Only notices carrying the resource thread hint are counted, so a notice of another kind
        // does not disturb the sizes the tests expect. The list holds copies, which stay as they
        // were when the server receives more.
        for (const auto &notice : server->posted())
            if (notice.hints.value(QStringLiteral("x-korvane-thread")).toString() == QStringLiteral("korvane-resources"))
                found.append(notice);
        return found;
    }

    PrivateBus bus;
    std::unique_ptr<FakeNotificationServer> server;
};

TEST_F(AlertNotices, AnAlertPostsOneNoticeThatItsEndWithdraws)
{
    cpu(97);
    const auto model = startOnBus();
    EXPECT_EQ(model->alerts().notificationAuthorization(), NotificationAuthorization::authorized);
    bool done = false;
    runTask(model->alerts().enableDesktopAlerts(), done);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(model->preferences().desktopAlerts());

    // 120 seconds are 24 ticks, well past the point where the alert opens, so a notice repeated on
    // later ticks would show up in the count.
    run(*model, 120);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    const QList<FakeNotificationServer::Posted> notices = resourceNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().summary, model->alerts().activeAlerts().first().title);
    EXPECT_EQ(notices.first().body, QStringLiteral("Open Korvane to review it."));
    EXPECT_TRUE(notices.first().actions.contains(QStringLiteral("snooze")));
    EXPECT_TRUE(notices.first().actions.contains(QStringLiteral("review")));
    EXPECT_EQ(model->alerts().notificationService().center().delivered(QStringLiteral("resource-")),
              QStringList{QStringLiteral("resource-cpu")});
    // Loaded afresh from the stored defaults, which shows that the delivery time was saved and not
    // just held by the running model.
    EXPECT_TRUE(AlertDeliveryPolicy::load(*defaults).lastDelivery());

    cpu(5);
    // Seven calm ticks, a little more than the 30 seconds of lower readings that end a CPU alert.
    run(*model, 35);
    EXPECT_TRUE(model->alerts().activeAlerts().isEmpty());
    // The withdrawal crosses the bus, so it is awaited, while the alert itself is already gone
    // once run() returns.
    EXPECT_TRUE(spinUntil([&] { return server->closedByApp().contains(notices.first().id); }));
    EXPECT_EQ(resourceNotices().size(), 1);
}

TEST_F(AlertNotices, ClicksOpenTheAlertsPageAndMuteForAnHour)
{
    cpu(97);
    const auto model = startOnBus();
    model->preferences().setDesktopAlerts(true);
    run(*model, 65);
    ASSERT_EQ(resourceNotices().size(), 1);
    const uint id = resourceNotices().first().id;

    server->invoke(id, QStringLiteral("default"));
    EXPECT_TRUE(spinUntil([&] { return model->selection().page() == Page::alerts; }));

    // Put back to the overview so that the check after the snooze can tell whether that click
    // opened a page.
    model->selection().setPage(Page::overview);
    server->invoke(id, QStringLiteral("snooze"));
    ASSERT_TRUE(spinUntil([&] { return model->alerts().alertSnoozed(); }));
    // The fake clock moves only when a test advances it, so the mute ends exactly 3600 seconds
    // from now, however long the wait above took.
    EXPECT_EQ(*model->preferences().alertSnoozeUntil(), clock.now().addSecs(3600));
    EXPECT_EQ(model->selection().page(), Page::overview);
    EXPECT_TRUE(spinUntil([&] { return server->closedByApp().contains(id); }));
}

TEST_F(AlertNotices, AClickAsksTheGivenWindowOpenerForTheAlertsPage)
{
    cpu(97);
    QList<Page> opened;
    AppModel::Environment env = environment();
    env.notificationBus = bus.connection();
    // The opener keeps a reference to opened, which is declared before the model and so outlives
    // it.
    env.openMainWindow = [&opened](Page page) { opened.append(page); };
    const auto model = start(std::move(env));
    model->preferences().setDesktopAlerts(true);
    run(*model, 65);
    ASSERT_EQ(resourceNotices().size(), 1);

    server->invoke(resourceNotices().first().id, QStringLiteral("default"));
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<Page>{Page::alerts});
    // The opener decides the page; the model leaves its own alone.
    EXPECT_EQ(model->selection().page(), Page::overview);
}

TEST_F(AlertNotices, ARefusedNoticeBacksOffForTenMinutes)
{
    cpu(97);
    const auto model = startOnBus();
    model->preferences().setDesktopAlerts(true);
    // 55 seconds are 11 ticks, one short of opening the alert. The service can then be removed
    // before the single tick that opens it, so the first notice is the one refused.
    run(*model, 55);
    ASSERT_TRUE(model->alerts().activeAlerts().isEmpty());
    // The permission stands as read a moment ago; then the service goes away.
    model->alerts().refreshNotificationAuthorization();
    server.reset();
    run(*model, 5);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    // The refusal is the bus's answer, handled when it comes.
    ASSERT_TRUE(spinUntil([&] { return model->alerts().notificationBackoffUntil().has_value(); }));
    EXPECT_EQ(model->alerts().notificationError(),
              QStringLiteral("A notification could not be sent. Korvane will try again in 10 minutes."));
    ASSERT_TRUE(model->alerts().notificationBackoffUntil());
    // Waiting for the refusal does not move the fake clock, so the back-off is exactly 600 seconds
    // from the tick that opened the alert.
    EXPECT_EQ(*model->alerts().notificationBackoffUntil(), clock.now().addSecs(600));
    EXPECT_FALSE(AlertDeliveryPolicy::load(*defaults).lastDelivery());

    serve();
    // 590 seconds stay inside the 600-second back-off, so nothing is posted although the service
    // is back and the alert still open. The next 15 bring the total to 605, and the notice goes
    // out and clears the error.
    run(*model, 590);
    EXPECT_TRUE(resourceNotices().isEmpty());
    run(*model, 15);
    EXPECT_EQ(resourceNotices().size(), 1);
    EXPECT_FALSE(model->alerts().notificationError());
    EXPECT_FALSE(model->alerts().notificationBackoffUntil());
}

TEST(AlertNoticeRouting, TheFirstMatchingRuleDecides)
{
    using Route = AlertNotifications::Route;
    const std::optional<QString> none;
    const std::optional<QString> storage = QStringLiteral("Storage");
    struct Case {
        QString id;
        QString action;
        std::optional<QString> page;
        Route route;
    };
    // The shield id leads to rescue even for a default click. For other ids a given page turns the
    // default click into openPage, and without one it is open. An empty action gives nothing even
    // when a page is set, as the last row shows.
    const QList<Case> cases{
        {"shield", "default", none, Route::rescue},
        {"shield", "rescue", none, Route::rescue},
        {"resource-cpu", "snooze", none, Route::snooze},
        {"resource-cpu", "review", none, Route::open},
        {"resource-cpu", "default", none, Route::open},
        {"issue-lowDisk", "default", storage, Route::openPage},
        {"agent-budget", "default", QStringLiteral("Agents"), Route::openPage},
        {"resource-cpu", "", none, Route::nothing},
        {"issue-lowDisk", "", storage, Route::nothing},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AlertNotifications::route(c.id, c.action, c.page), c.route) << c.id.toStdString() << "/"
                                                                                << c.action.toStdString();
    StabilityIssue low(StabilityKind::lowDisk, false, "Disk", "Low.", "Free some.");
    StabilityIssue heat(StabilityKind::heat, false, "Hot", "Warm.", "Rest.");
    EXPECT_EQ(AlertNotifications::issuePage(low), QStringLiteral("Storage"));
    EXPECT_EQ(AlertNotifications::issuePage(heat), QStringLiteral("Your Mac"));
    EXPECT_EQ(AlertNotifications::requestID(AlertKind::memory), QStringLiteral("resource-memory"));
}

} // namespace
} // namespace korvane::test
