// The fix model's notices, autopilot and holds on a private bus with a stand-in
// notification service, driven by readings the test writes and a clock it moves.
#include "RecoveryFixture.h"

#include "core/fixes/AutopilotRules.h"
#include "core/fixes/HoldTexts.h"
#include "platform/ProductFolder.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

#include <sys/wait.h>

namespace korvane::test {
namespace {

constexpr uint64_t MiB = 1ull << 20;

// Each test gets its own bus and its own fake service, so what the service records came from that
// test's model alone. Tests follow one path: set the readings, start a model on the bus, move the
// clock with readingAfter, then compare the model's state with what the service received.
class RecoveryOnBus : public RecoveryFixture {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can
        // use server without a null check.
        if (!bus.available())
            GTEST_SKIP() << "no private bus: " << bus.why().toStdString();
        server = std::make_unique<FakeNotificationServer>(bus.connection());
        ASSERT_TRUE(server->registered());
    }

    AppModel::Environment busEnvironment()
    {
        AppModel::Environment env = recoveryEnvironment();
        // A name of its own: a name used before would hand back a connection to an earlier test's bus.
        static int connections = 0;
        // The counter is static, so it keeps rising across the tests of one process: the first
        // call connects as korvane-recovery-1, the next as korvane-recovery-2.
        env.notificationBus = bus.connect(QStringLiteral("korvane-recovery-%1").arg(++connections));
        return env;
    }

    QList<FakeNotificationServer::Posted> postedTitled(const QString &summary) const
    {
        // Matches keep the order of arrival, and an unknown title gives an empty list. Callers
        // therefore check the size before they index, and a size of 1 also rules out a repeated
        // notice.
        QList<FakeNotificationServer::Posted> found;
        for (const auto &p : server->posted())
            if (p.summary == summary)
                found.append(p);
        return found;
    }

    // The child stands in for an idle Adobe helper under memory pressure: its
    // name and size are the readings', its identity the real process's, so a
    // stop reaches it.
    ProcessRecord readAsAdobeHelper(const Child &child)
    {
        // Dereferences the record, so callers assert that it has a value first.
        ProcessRecord helper = *child.record();
        helper.name = QStringLiteral("CCLibrary");
        helper.footprint = 300 * MiB;
        helper.cpu = 0;
        helper.readRate = 0;
        helper.writeRate = 0;
        // The child is captured by reference and must outlive the model that takes these readings;
        // the helper's record is a copy. Since alive() is asked at each reading, the helper drops
        // out of the list once it is stopped, and its whole 300 MiB then counts as freed.
        readings.set([&child, helper](const QDateTime &now) {
            Sample sample = plainSample(now);
            sample.pressure = Pressure::warning;
            QList<ProcessRecord> processes;
            if (child.alive())
                processes.append(helper);
            return Collection{sample, processes, {}, {}};
        });
        return helper;
    }

    // The helpers' rule is on and the user stopped this helper by hand before.
    bool approveHelper(const QString &folder, const ProcessRecord &helper)
    {
        // Callers save this state before the model that is to use it ingests its first reading.
        // Every rule but one is switched off, so a run seen later can only come from that rule.
        AutopilotState state(AutopilotEngine::defaultRules());
        for (AutopilotRule &rule : state.rules)
            rule.enabled = rule.id == QLatin1String("creative.adobe");
        state.approvedCommands = {Target(helper).command};
        return bool(state.save(ProductFolder(folder, clock), clock.now()));
    }

    // Declared before the server, so it is destroyed after it: the server works on this bus's
    // connection.
    PrivateBus bus;
    std::unique_ptr<FakeNotificationServer> server;
};

TEST_F(RecoveryOnBus, ACriticalForecastPostsTheShieldNoticeAndCalmWithdrawsIt)
{
    // Set before startModel, because the forecast and its notice are checked right after the
    // start, with no further reading.
    readings.set([](const QDateTime &now) {
        Sample sample = plainSample(now);
        sample.pressure = Pressure::critical;
        return Collection{sample, {}, {}, {}};
    });
    const auto model = startModel(busEnvironment());
    ASSERT_TRUE(model->recovery().forecast().has_value());
    EXPECT_EQ(model->recovery().forecast()->risk, MemoryRisk::critical);

    const auto shield = postedTitled(QStringLiteral("Your computer is about to run out of memory"));
    ASSERT_EQ(shield.size(), 1);
    EXPECT_EQ(shield[0].body, QStringLiteral("This is when Linux starts closing apps on its own. Free memory now "
                                             "to avoid it. Open Korvane to see what is holding memory."));
    // Urgency 2 is the critical level of the desktop notification specification.
    EXPECT_EQ(shield[0].hints.value(QStringLiteral("urgency")).toInt(), 2);

    // The shared stamp holds the next warning back.
    readingAfter(*model, 60);
    EXPECT_EQ(postedTitled(QStringLiteral("Your computer is about to run out of memory")).size(), 1);

    // Calm again: the notice shown is withdrawn.
    readings.set([](const QDateTime &now) { return Collection{plainSample(now), {}, {}, {}}; });
    // This reading comes 720 seconds after the start, 60 from the step before and 660 from this
    // one.
    readingAfter(*model, 660);
    EXPECT_EQ(model->recovery().forecast()->risk, MemoryRisk::calm);
    // The close travels over the bus, so the test waits for it, and it compares the id the service
    // gave the notice, not its title.
    EXPECT_TRUE(spinUntil([&] { return server->closedByApp().contains(shield[0].id); }));
}

TEST_F(RecoveryOnBus, AnEnabledRuleActsOnceRecordsItsFireAndPostsItsNotice)
{
    // Declared before the model so that it is destroyed after it; the readings hold a reference to
    // it.
    Child child;
    ASSERT_TRUE(child.record().has_value());
    const ProcessRecord helper = readAsAdobeHelper(child);
    ASSERT_TRUE(approveHelper(productFolder(), helper));

    const auto model = startModel(busEnvironment());
    RecoveryModel &recovery = model->recovery();
    // Quiet for ten minutes, then memory pressure held for two.
    readingAfter(*model, 610);
    // Readings now fall at 610, 670 and 730 seconds after the start. The one at 670 must not start
    // a run; the one at 730, 120 seconds after the reading at 610, must.
    readingAfter(*model, 60);
    EXPECT_FALSE(recovery.run().has_value()) << "pressure has not held long enough yet";
    readingAfter(*model, 60);
    // The clock is fake but the process is real, so stopping it takes real time; the wait allows
    // up to 20 seconds.
    ASSERT_TRUE(spinUntil([&] { return phaseOf(*model) == FixRun::Phase::Case::measuring; }, 20000));
    // The fix call is over once its closing reading is in.
    ASSERT_TRUE(spinUntil([&] { return !recovery.autopilotBusy(); }));
    EXPECT_TRUE(recovery.run()->receipt.byAutopilot);
    EXPECT_FALSE(child.alive());

    // Read from disk and not from the model, which shows that the fire was saved and would outlast
    // a restart.
    const std::optional<AutopilotState> stored = AutopilotState::read(ProductFolder(productFolder(), clock));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->fires.value(QStringLiteral("creative.adobe")).size(), 1);

    // Ten seconds after the stop the first measurement is due and the run turns to confirming. The
    // 50 seconds that follow bring it to 60, when the receipt becomes final.
    readingAfter(*model, 10);
    EXPECT_EQ(phaseOf(*model), FixRun::Phase::Case::confirming);
    readingAfter(*model, 50);
    // Done and reported: an autopilot run leaves the screen by itself.
    EXPECT_FALSE(recovery.run().has_value());
    ASSERT_EQ(recovery.ledger().receipts.size(), 1);
    const Receipt &receipt = recovery.ledger().receipts.first();
    EXPECT_TRUE(receipt.confirmed);
    EXPECT_EQ(receipt.freedBytes, 300 * MiB);

    // Posted without waiting: the service has it once the bus delivered it.
    ASSERT_TRUE(spinUntil([&] { return postedTitled(QStringLiteral("Autopilot freed 300 MiB")).size() == 1; }));
    const auto notices = postedTitled(QStringLiteral("Autopilot freed 300 MiB"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].body, receipt.outcome);
    // The notice's id is the prefix plus the receipt's id in upper case without braces, so a
    // notice can be traced to its receipt.
    EXPECT_EQ(model->alerts().notificationService().center().delivered(QStringLiteral("autopilot-")),
              QStringList{QStringLiteral("autopilot-") + receipt.id.toString(QUuid::WithoutBraces).toUpper()});

    // Once: nothing is left to act on, and the rule fired a single time.
    readingAfter(*model, 60);
    EXPECT_FALSE(recovery.run().has_value());
    EXPECT_EQ(recovery.autopilot().fires.value(QStringLiteral("creative.adobe")).size(), 1);
}

TEST_F(RecoveryOnBus, AHeldTreeIsStoppedRecordedAndResumedAtItsEnd)
{
    // The holds_tree helper: a parent, two children and a grandchild.
    QProcess tree;
    tree.setProgram(QString::fromStdString(std::filesystem::canonical(KORVANE_HELPER_holds_tree).string()));
    tree.start();
    // Waits for output as well as for the start, because the process table is read only once and
    // all four processes must be in it by then.
    ASSERT_TRUE(tree.waitForStarted(10000) && tree.waitForReadyRead(10000));
    const int32_t root = int32_t(tree.processId());
    QList<ProcessRecord> members;
    {
        int32_t count = 0, denied = 0;
        // The table is a native array, so each entry is copied into a record before the array is
        // freed. The loop also tests the pointer, so a null table yields no records.
        VQProcess *table = vq_processes(&count, &denied);
        QList<ProcessRecord> all;
        for (int32_t i = 0; table && i < count; ++i)
            all.append(ProcessRecord::fromNative(table[i]));
        vq_free_processes(table);
        // Collects the root's descendants by parent pid, repeating until a pass adds nothing,
        // because a child may be listed before its parent. If the grandchild comes first, pass one
        // adds the children, pass two the grandchild, and pass three ends the loop.
        QSet<int32_t> inTree{root};
        for (bool grew = true; grew;) {
            grew = false;
            for (const ProcessRecord &r : all)
                if (inTree.contains(r.ppid) && !inTree.contains(r.pid))
                    grew = (inTree.insert(r.pid), true);
        }
        for (const ProcessRecord &r : all)
            if (inTree.contains(r.pid))
                members.append(r);
    }
    ASSERT_EQ(members.size(), 4);
    HoldCandidate candidate;
    // The first member in table order, which need not be the root. Each of the four processes is a
    // target of its own, so the hold does not depend on which one gives the id.
    candidate.id = members.first().id();
    candidate.kind = HoldCandidate::Kind::tool;
    candidate.label = QStringLiteral("holds_tree");
    candidate.bytes = 500 * MiB;
    for (const ProcessRecord &r : members)
        candidate.targets.append(Target(r));

    const auto model = startModel(busEnvironment());
    RecoveryModel &recovery = model->recovery();
    recovery.hold(candidate);
    ASSERT_TRUE(spinUntil([&] { return recovery.holds().items.size() == 1; }));
    // T is the state Linux reports for a stopped process. Each member is checked, since stopping
    // the root alone would leave its children running.
    for (const ProcessRecord &r : members)
        EXPECT_TRUE(spinUntil([&] { return processState(r.pid) == QLatin1String("T"); })) << r.pid;
    const HoldBook onDisk = HoldBook::load(recovery.fileURL(QStringLiteral("holds.json")));
    ASSERT_EQ(onDisk.items.size(), 1);
    EXPECT_EQ(onDisk.items[0].id, candidate.id);
    // The clock has not moved since the hold, so the end is exactly 1200 seconds, or 20 minutes,
    // from now.
    EXPECT_EQ(onDisk.items[0].until, clock.now().addSecs(1200));
    EXPECT_EQ(model->toasts().toast(), HoldCopy::held(candidate));

    // Not yet: a reading before the end keeps it held.
    readingAfter(*model, 1199);
    EXPECT_EQ(processState(root), QStringLiteral("T"));
    // The readings fall 1199 and then 1201 seconds after the hold, one second on either side of
    // its end.
    readingAfter(*model, 2);
    for (const ProcessRecord &r : members)
        EXPECT_TRUE(spinUntil([&] { return processState(r.pid) != QLatin1String("T"); })) << r.pid;
    EXPECT_TRUE(spinUntil([&] { return recovery.holds().items.isEmpty(); }));
    EXPECT_TRUE(HoldBook::load(recovery.fileURL(QStringLiteral("holds.json"))).items.isEmpty());
    EXPECT_TRUE(model->toasts().toast().value_or(QString()).startsWith(QStringLiteral("Resumed holds_tree. ")));

    tree.kill();
    tree.waitForFinished(10000);
}

TEST_F(RecoveryOnBus, SwitchingWeeklySummariesOffWithdrawsTheWeeklyNoticesPosted)
{
    const auto model = startModel(busEnvironment());
    RecoveryModel &recovery = model->recovery();
    // A precondition: with notifications not allowed, the wait below would fail for a reason
    // unrelated to the weekly switch.
    ASSERT_TRUE(model->alerts().appNotificationsAllowed());
    recovery.deliverNotice(QStringLiteral("weekly-1798451200"), QStringLiteral("Your computer this week"),
                           QStringLiteral("Korvane freed 2 GiB."), QStringLiteral("korvane-weekly"),
                           QStringLiteral("Your Mac"));
    ASSERT_TRUE(spinUntil([&] { return postedTitled(QStringLiteral("Your computer this week")).size() == 1; }));
    const auto weekly = postedTitled(QStringLiteral("Your computer this week"));
    ASSERT_EQ(weekly.size(), 1);

    recovery.setWeeklySummary(false);
    // Waits for the close of this very notice by id; the switch itself must also reach the stored
    // settings.
    EXPECT_TRUE(spinUntil([&] { return server->closedByApp().contains(weekly[0].id); }));
    EXPECT_EQ(defaults->boolValue(RecoveryModel::Key::weeklySummary), false);
}

// A watcher that is installed, switched on and running.
class RunningWatcher final : public WatcherControl {
public:
    bool installed() const override { return true; }
    bool enabled() const override { return true; }
    bool running() const override { return true; }
    bool outdated() const override { return false; }
    std::optional<QDateTime> heartbeat() const override { return std::nullopt; }
    bool awaitingApproval() const override { return false; }
    // The actions do nothing, so a model given this watcher cannot change a real background
    // service.
    void refreshStatuses() override {}
    void migrateDefault() override {}
    void removeLeftoverLoginItem() override {}
    void apply() override {}
    void restartHung() override {}
};

// The references must stay valid until done is set, as the coroutine may suspend in between. A
// QCoro task starts at once and runs on when its handle is dropped, so the caller can ignore the
// result and wait on done.
QCoro::Task<> ingestInto(RecoveryModel &recovery, const AppModel &app, bool &done)
{
    co_await recovery.ingest(app.processes(), *app.sample(), app.history());
    done = true;
}

TEST_F(RecoveryOnBus, AWakeLaunchedAppQuitsOnlyAfterItsAutopilotRunSettled)
{
    Child child;
    ASSERT_TRUE(child.record().has_value());
    const ProcessRecord helper = readAsAdobeHelper(child);
    // A folder of its own keeps this fix model's rules, fires and ledger apart from those of the
    // application's model.
    const QString folder = productFolder() + QStringLiteral("-rescue");
    ASSERT_TRUE(approveHelper(folder, helper));

    // The application's model, and beside it a fix model whose quit the test sees.
    const auto model = startModel(busEnvironment());
    RunningWatcher watcher;
    int quits = 0;
    RecoveryModel::Environment env;
    env.clock = &clock;
    env.defaults = defaults.get();
    env.productFolder = folder;
    // Sleeps wait until the test releases them, so each step of the watch and the quit delay
    // happens when the test says so.
    env.sleep = sleeps.function();
    env.watcher = &watcher;
    env.runningApps = [] { return QList<RunningApp>(); };
    env.frontmost = [] { return AppLaunch::Frontmost{true, std::nullopt}; };
    // Counts the quits instead of ending the test process.
    env.terminateApplication = [&quits] { ++quits; };
    env.applicationInFront = [] { return false; };
    env.startCompanion = false;
    env.watchSleep = false;
    RecoveryModel recovery(env);
    recovery.setApp(model.get());
    // Feeds both models: the application's model takes the reading, then the fix model ingests it.
    // Waiting for the ingest keeps two readings from overlapping.
    const auto reading = [&](double seconds) {
        readingAfter(*model, seconds);
        bool done = false;
        ingestInto(recovery, *model, done);
        ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
    };
    // Tells sleeps apart by their length alone, so it picks out the watch's checks from the other
    // sleeps pending.
    const auto isCheck = [](double s) { return s == RecoveryModel::rescueCheck; };

    // The fix model has not seen the reading taken at the application model's start, so it gets
    // one at zero before the 610, 60 and 60 second steps that make the rule act.
    reading(0);
    reading(610);
    reading(60);
    // Marked before the rescue starts, as it would be for an application launched by a wake.
    model->setWakeLaunchedApp(true);
    recovery.startBackgroundRescue(AutopilotWake::Reason::rules);
    EXPECT_TRUE(recovery.wokenForRules());
    reading(60);
    // The run is tested first because its phase can't be read while there is none.
    ASSERT_TRUE(spinUntil([&] { return recovery.run() && recovery.run()->phase.is(FixRun::Phase::Case::measuring); }, 20000));
    ASSERT_TRUE(spinUntil([&] { return !recovery.autopilotBusy(); }));

    // The watch sees the run measuring and keeps watching; once it is past
    // measuring the watch ends and the quit delay begins.
    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(isCheck); }));
    sleeps.release(isCheck);
    // A new check after the release shows that the watch went round again, because the run was
    // still measuring.
    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(isCheck); }));
    reading(10);
    sleeps.release(isCheck);
    const auto isDelay = [](double s) { return s == RecoveryModel::quitDelayAfterFix; };
    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(isDelay); }));
    // The rescue is already over while the quit delay still runs, so this flag alone does not mean
    // the application has quit.
    EXPECT_FALSE(recovery.backgroundRescue());
    sleeps.release(isDelay);

    // Still confirming: the application stays until the receipt is final.
    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(isCheck); }));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(recovery.run()->phase.value, FixRun::Phase::Case::confirming);
    // Brings the run to 60 seconds after the stop: the receipt is confirmed and the run leaves by
    // itself. Nothing quits until the pending check is released and finds no run left.
    reading(50);
    EXPECT_FALSE(recovery.run().has_value());
    // value(0) gives a default receipt when the list is empty, so a missing receipt fails the
    // check instead of reading out of range.
    EXPECT_TRUE(recovery.ledger().receipts.value(0).confirmed);
    sleeps.release(isCheck);
    EXPECT_TRUE(spinUntil([&] { return quits == 1; }));
}

} // namespace
} // namespace korvane::test
