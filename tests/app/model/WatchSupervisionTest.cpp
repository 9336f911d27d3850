// Keeping the watcher running and exactly one status icon between it and us.
#include "ModelFixture.h"

namespace korvane::test {
namespace {

struct FakeWatcher : WatcherControl {
    bool isInstalled = true;
    bool isEnabled = true;
    bool isRunning = false;
    bool isOutdated = false;
    bool approvalPending = false;
    std::optional<QDateTime> lastHeartbeat;
    QStringList calls;

    bool installed() const override { return isInstalled; }
    bool enabled() const override { return isEnabled; }
    bool running() const override { return isRunning; }
    bool outdated() const override { return isOutdated; }
    std::optional<QDateTime> heartbeat() const override { return lastHeartbeat; }
    bool awaitingApproval() const override { return approvalPending; }
    void refreshStatuses() override { calls.append("refresh"); }
    void migrateDefault() override { calls.append("migrate"); }
    void removeLeftoverLoginItem() override { calls.append("leftover"); }
    void apply() override { calls.append("apply"); }
    void restartHung() override { calls.append("restartHung"); }

    int count(const QString &call) const { return int(calls.count(call)); }
};

struct FakeTrayControl : TrayControl {
    FakeTrayControl(QStringList &calls, const bool &trayShown, bool trayIcon)
        : log(calls), item(trayIcon && trayShown), tray(trayShown)
    {
        log.append(trayIcon ? "create with item" : "create without item");
    }
    bool hasItem() const override { return item; }
    bool trayAvailable() const override { return tray; }
    void restore() override
    {
        item = tray;
        log.append("restore");
    }
    void removeTrayIcon() override
    {
        item = false;
        log.append("remove");
    }
    QStringList &log;
    bool item;
    const bool &tray;
};

class WatchSupervision : public ModelFixture {
protected:
    // The test calls the supervision itself: the loop's tick never finishes.
    void SetUp() override { readings.hold(); }

    AppModel::Environment supervised()
    {
        AppModel::Environment env = environment();
        env.watcher = &watcher;
        env.trayControl = [this](AppModel &, bool trayIcon) {
            return std::make_unique<FakeTrayControl>(menuLog, trayShown, trayIcon);
        };
        return env;
    }
    FakeWatcher watcher;
    QStringList menuLog;
    bool trayShown = true;
};

TEST_F(WatchSupervision, AMissingWatcherIsStartedAtOnceThenAtMostOnceAMinute)
{
    auto model = std::make_unique<AppModel>(supervised());
    // Start-up: the login-item chores, then the watcher is brought in line.
    EXPECT_EQ(watcher.calls.mid(0, 3), (QStringList{"migrate", "leftover", "apply"}));
    EXPECT_EQ(menuLog, (QStringList{"create with item"}));
    watcher.calls.clear();

    const QDateTime t0 = clock.now();
    model->watcherKeeper().supervise(t0);
    EXPECT_EQ(watcher.count("apply"), 1);
    model->watcherKeeper().supervise(t0.addSecs(30));
    model->watcherKeeper().supervise(t0.addSecs(60));
    EXPECT_EQ(watcher.count("apply"), 1);
    model->watcherKeeper().supervise(t0.addSecs(61));
    EXPECT_EQ(watcher.count("apply"), 2);
    // Statuses are re-read once a minute.
    EXPECT_EQ(watcher.count("refresh"), 2);

    // Running and current: left alone, and the icon passes to the watcher.
    watcher.isRunning = true;
    watcher.lastHeartbeat = t0.addSecs(100);
    model->watcherKeeper().supervise(t0.addSecs(200));
    EXPECT_EQ(watcher.count("apply"), 2);
    EXPECT_TRUE(model->watcherKeeper().watchShowsIcon());
    EXPECT_EQ(menuLog.last(), QStringLiteral("remove"));

    // Running an outdated build: replaced, at most once a minute.
    watcher.isOutdated = true;
    model->watcherKeeper().supervise(t0.addSecs(210));
    model->watcherKeeper().supervise(t0.addSecs(240));
    EXPECT_EQ(watcher.count("apply"), 3);
}

TEST_F(WatchSupervision, AHungWatcherIsRestartedOnceAnHour)
{
    watcher.isRunning = true;
    const auto model = std::make_unique<AppModel>(supervised());
    const QDateTime t0 = clock.now();
    watcher.lastHeartbeat = t0.addSecs(-200);
    watcher.calls.clear();
    for (int s = 0; s <= 300; s += 10)
        model->watcherKeeper().supervise(t0.addSecs(s));
    EXPECT_EQ(watcher.count("restartHung"), 1);
    EXPECT_EQ(watcher.count("apply"), 0);

    // Hung again within the hour: nothing, as the watcher is current.
    for (int s = 310; s <= 700; s += 10)
        model->watcherKeeper().supervise(t0.addSecs(s));
    EXPECT_EQ(watcher.count("restartHung"), 1);
    EXPECT_EQ(watcher.count("apply"), 0);

    // A watcher that never wrote a heartbeat is not restarted for a hang.
    watcher.lastHeartbeat.reset();
    for (int s = 4000; s <= 4400; s += 10)
        model->watcherKeeper().supervise(t0.addSecs(s));
    EXPECT_EQ(watcher.count("restartHung"), 1);
}

TEST_F(WatchSupervision, TurningTheWatcherOffAppliesOnceAndBringsBackOurIcon)
{
    watcher.isRunning = true;
    const auto model = std::make_unique<AppModel>(supervised());
    EXPECT_TRUE(model->watcherKeeper().watchShowsIcon());
    EXPECT_EQ(menuLog, (QStringList{"create without item", "remove"}));
    watcher.calls.clear();

    watcher.isEnabled = false;
    const QDateTime t0 = clock.now();
    model->watcherKeeper().supervise(t0);
    // Applied, the switched-off watcher leaves; until then its icon is the one shown.
    EXPECT_TRUE(model->watcherKeeper().watchShowsIcon());
    watcher.isRunning = false;
    model->watcherKeeper().supervise(t0.addSecs(5));
    EXPECT_EQ(watcher.count("apply"), 1);
    EXPECT_FALSE(model->watcherKeeper().watchShowsIcon());
    EXPECT_EQ(menuLog.last(), QStringLiteral("restore"));
}

TEST_F(WatchSupervision, RestoreTraySaysWhoShowsTheIcon)
{
    const auto model = std::make_unique<AppModel>(supervised());
    watcher.approvalPending = true;
    model->watcherKeeper().restoreTray();
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("Korvane Watch shows the icon once you allow it to start at login in "
                                             "your desktop's settings."));
    watcher.approvalPending = false;
    model->watcherKeeper().restoreTray();
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("Korvane Watch shows the tray icon. If you still can't see it, the panel "
                                             "may be hiding icons."));

    watcher.isEnabled = false;
    const qsizetype restores = menuLog.count("restore");
    model->watcherKeeper().restoreTray();
    EXPECT_EQ(menuLog.count("restore"), restores + 1);
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("Tray icon restored. If you still can't see it, the panel may be hiding "
                                             "icons."));

    // Without a tray the answer says so and nothing claims an icon.
    trayShown = false;
    model->watcherKeeper().trayControl()->removeTrayIcon();
    for (const bool enabled : {true, false}) {
        watcher.isEnabled = enabled;
        model->watcherKeeper().restoreTray();
        ASSERT_TRUE(model->toasts().toast());
        EXPECT_TRUE(model->toasts().toast()->startsWith(QStringLiteral("Your desktop shows no system tray, so there is no icon "
                                                              "to restore.")))
            << model->toasts().toast()->toStdString();
        EXPECT_FALSE(model->watcherKeeper().trayControl()->hasItem());
    }
}

TEST_F(WatchSupervision, OneIconAtATimeAndATrayThatComesLaterGetsOurs)
{
    // Started before the switch was ever set, the watcher runs and shows its icon: ours stays away.
    watcher.isEnabled = false;
    watcher.isRunning = true;
    trayShown = false;
    const auto model = std::make_unique<AppModel>(supervised());
    EXPECT_TRUE(model->watcherKeeper().watchShowsIcon());
    EXPECT_FALSE(model->watcherKeeper().trayControl()->hasItem());

    // The watcher leaves while there is no tray: nothing to show yet.
    const QDateTime t0 = clock.now();
    watcher.isRunning = false;
    model->watcherKeeper().supervise(t0);
    EXPECT_FALSE(model->watcherKeeper().watchShowsIcon());
    EXPECT_FALSE(model->watcherKeeper().trayControl()->hasItem());
    // A tray turns up: ours shows once a tick looks again (once a minute:
    // looking asks the display server), and only once.
    trayShown = true;
    model->watcherKeeper().supervise(t0.addSecs(5));
    EXPECT_FALSE(model->watcherKeeper().trayControl()->hasItem());
    model->watcherKeeper().supervise(t0.addSecs(65));
    model->watcherKeeper().supervise(t0.addSecs(130));
    EXPECT_TRUE(model->watcherKeeper().trayControl()->hasItem());
    EXPECT_EQ(menuLog.count("restore"), 2) << menuLog.join(", ").toStdString();
}

TEST_F(WatchSupervision, WithoutTheWatcherInstalledNothingIsSupervised)
{
    watcher.isInstalled = false;
    const auto model = std::make_unique<AppModel>(supervised());
    watcher.calls.clear();
    model->watcherKeeper().supervise(clock.now().addSecs(100));
    EXPECT_EQ(watcher.count("apply") + watcher.count("restartHung"), 0);
    EXPECT_TRUE(model->watcherKeeper().trayControl()->hasItem());
}

} // namespace
} // namespace korvane::test
