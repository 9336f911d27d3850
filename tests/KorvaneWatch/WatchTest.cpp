// The watcher engine in this process, on a private bus with a stand-in
// notification service, with its readings and the outside world replaced.
#include "concurrency/OffMainThread.h"
#include "KorvaneWatch/MainAppHandOff.h"
#include "KorvaneWatch/Watch.h"
#include "core/fixes/AutopilotRules.h"
#include "core/fixes/RecoveryLedger.h"
#include "core/fixes/Receipt.h"
#include "platform/ProductFolder.h"
#include "core/alerts/InstanceGuard.h"
#include "core/alerts/SignedNotice.h"
#include "core/alerts/WakeKey.h"
#include "core/alerts/WatchContract.h"
#include "core/fixes/HoldBook.h"
#include "platform/BusSignals.h"
#include "shim/vq.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "WatchTestSupport.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrlQuery>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>


namespace korvane {
namespace {

using test::FakeNotificationServer;
using test::PrivateBus;
using test::settle;
using test::drain;
using test::WaitingChild;
using test::running;
using test::stopped;
// The type is 64 bits wide because the tests multiply it: 500 * gib, used for a disk size below,
// does not fit in 32 bits.
constexpr uint64_t gib = 1ull << 30;

// Gives each test its own temporary folder, settings, fake clock and recorders for opened links. A
// test that looks at posted notices calls startBus() first, then makeWatch(), then launch(), since
// the fake service must own its name before the watcher talks to it. Some tests skip launch() and
// call a single method of the watcher with a time of their own.
class WatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        defaults = std::make_unique<SettingsStore>(WatchContract::suite, home.filePath("config"));
        folder = home.filePath("share");
    }

    // Opens two named connections to the same private bus. Each has its own sender name there, so
    // a signal sent from posterBus can be told apart from one that the fake notification service
    // sends.
    void startBus()
    {
        if (!bus.available())
            GTEST_SKIP() << bus.why().toStdString();
        serverBus.emplace(bus.connect(QStringLiteral("notification-server")));
        server = std::make_unique<FakeNotificationServer>(*serverBus);
        ASSERT_TRUE(server->registered());
        posterBus.emplace(bus.connect(QStringLiteral("main-application")));
    }

    void TearDown() override
    {
        // Passes still running on workers use this fixture's fakes.
        OffMainThread::waitForDone(30000);
        // The watch goes first, because it was built with references to the center and the
        // settings, and its services capture this fixture. Left to the members' destructors, the
        // lists and functions declared after it would be gone before it.
        watch.reset();
        center.reset();
        server.reset();
        // The connection is dropped by the name given in startBus(), so the two strings must stay
        // equal. A test that never called startBus() has nothing to disconnect.
        if (serverBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        if (posterBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("main-application"));
    }

    // Builds the watcher's whole outside world from the fixture's members. The lambdas capture
    // this and the clock is passed by address, so the result must not be used after the fixture is
    // gone, and a test may change nextSample or the clock after the watcher is built.
    WatchServices services()
    {
        WatchServices s;
        s.clock = &clock;
        s.sample = [this] {
            Sample reading = nextSample ? nextSample() : test::plainSample(clock.now());
            // Overrides the date a test's own reading carries, so that readings follow the fake
            // clock even when nextSample sets another one.
            reading.date = clock.now();
            return reading;
        };
        // The count is atomic because passes run on worker threads.
        s.collect = [this] {
            ++passes;
            return Collection{test::plainSample(clock.now()), {}, {}, {}};
        };
        s.unitsTable = [this] { return serviceUnits ? serviceUnits() : std::optional<ServiceUnits::Table>(); };
        s.assertions = [] { return QString(); };
        s.lidClosed = [] { return std::optional<bool>(); };
        // The boot time stays fixed while the clock moves, so sessions can be matched to this boot
        // by comparing it.
        s.bootTime = [this] { return std::optional<QDateTime>(boot); };
        s.evidence.reports = [] { return CrashReports{}; };
        s.evidence.bootHistory = [](const QTimeZone &) { return QString(); };
        s.evidence.powerLog = [](const QDateTime &) { return QString(); };
        s.mainAppRunning = [] { return false; };
        // Links for the main application and links opened plainly go to separate lists, so a test
        // can prove which way a link went.
        s.openInMainApp = [this](const QUrl &link) {
            opened << link;
            return true;
        };
        s.openPlainly = [this](const QUrl &link) {
            plain << link;
            return true;
        };
        s.productFolder = folder;
        // Tests read and write these files directly, under the same names, to prepare a state
        // before launch or to check what was stored.
        s.stabilityPath = folder + "/stability.json";
        s.growthPath = folder + "/growth.json";
        s.holdsPath = folder + "/holds.json";
        s.keyPath = folder + "/watch.key";
        s.cores = 4;
        return s;
    }

    // Builds a fresh center and watch on the fixture's current state, without launching. Any
    // earlier watch must be reset before a second call: assigning the new center destroys the old
    // one, which the old watch still refers to.
    void makeWatch()
    {
        // An empty name gives a connection that isn't connected, so tests that need no bus can run
        // where none is available.
        const QDBusConnection connection = bus.available() ? bus.connection() : QDBusConnection(QString());
        center = std::make_unique<DesktopNotifications>(QStringLiteral("KorvaneWatch"), connection);
        watch = std::make_unique<Watch>(services(), *defaults, *center, connection);
        QObject::connect(watch.get(), &Watch::scanFinished, [this] { ++scans; });
    }

    // Ticks every 10 s of the fake clock.
    void tickFor(int ticks)
    {
        // The time moves before each tick, so tickFor(20) ends 200 s later with the last tick at
        // that very time. The drain lets queued work and signals be handled before the next step.
        for (int i = 0; i < ticks; ++i) {
            clock.advance(10);
            watch->tick();
            drain(20);
        }
    }

    // Declared first and so destroyed last: the folder outlives everything that keeps files in it.
    QTemporaryDir home;
    QString folder;
    PrivateBus bus;
    // Optional because QDBusConnection has no default constructor; both stay empty until
    // startBus() fills them.
    std::optional<QDBusConnection> serverBus;
    std::optional<QDBusConnection> posterBus;
    std::unique_ptr<FakeNotificationServer> server;
    test::FakeClock clock{QDateTime::currentDateTimeUtc()};
    // Stored logs keep whole seconds.
    QDateTime boot = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
    // Declared ahead of the center and the watch, which is built with a reference to these
    // settings.
    std::unique_ptr<SettingsStore> defaults;
    std::unique_ptr<DesktopNotifications> center;
    std::unique_ptr<Watch> watch;
    std::function<Sample()> nextSample;
    // The service manager's answer (asked on a worker); absent: it fails.
    std::function<std::optional<ServiceUnits::Table>()> serviceUnits;
    QList<QUrl> opened;
    QList<QUrl> plain;
    std::atomic<int> passes = 0;
    int scans = 0;
};

TEST_F(WatchTest, RisingSwapGivesOneFreezeWarningWhoseRescueOpensTheRescueFlow)
{
    startBus();
    uint64_t swap = 1 * gib;
    // Swap starts at 1 GiB of 4 and grows by 100 MiB with each reading. At one reading per 10 s
    // tick, 20 ticks bring it to about 3 GiB, with less than two minutes left at that pace.
    nextSample = [&] {
        Sample s = test::plainSample(clock.now());
        s.swap = swap;
        s.swapTotal = 4 * gib;
        swap += 100 * 1048576; // 600 MiB a minute
        return s;
    };
    makeWatch();
    ASSERT_EQ(watch->launch(), Watch::Launch::running);
    // The status is awaited, not just read, because it can arrive after launch() has returned.
    ASSERT_TRUE(settle([&] { return defaults->integerValue(WatchContract::Key::notificationStatus) == 2; }));
    tickFor(20);
    ASSERT_TRUE(watch->forecast());
    EXPECT_EQ(watch->forecast()->risk, MemoryRisk::warning);
    ASSERT_TRUE(settle([&] { return !center->delivered("shield").isEmpty(); }));
    // Gives a second warning time to arrive; without this the count below could pass merely by
    // being early.
    drain();
    QList<FakeNotificationServer::Posted> shields;
    for (const auto &p : server->posted())
        if (p.actions.contains("rescue"))
            shields << p;
    ASSERT_EQ(shields.size(), 1) << "the shared stamp holds back the next ticks";
    EXPECT_EQ(shields[0].summary, watch->forecast()->headline);
    // The notification protocol sends actions as one flat list that alternates key and label, so
    // these four strings are two buttons.
    EXPECT_EQ(shields[0].actions, (QStringList{"default", "Open", "rescue", "Free memory now"}));
    EXPECT_EQ(shields[0].hints.value("x-korvane-thread").toString(), "korvane-shield");

    // Another program on the bus forging the service's click is ignored.
    QDBusMessage forged = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "ActionInvoked");
    // The path, interface, signal name and notice number are all the real ones. Only the sender
    // differs, so the sender is what the watcher must check.
    forged << shields[0].id << QStringLiteral("rescue");
    posterBus->send(forged);
    drain();
    EXPECT_TRUE(opened.isEmpty());
    // A number we never got is ignored too.
    server->invoke(shields[0].id + 1000, "default");
    drain();
    EXPECT_TRUE(opened.isEmpty());

    server->invoke(shields[0].id, "rescue");
    ASSERT_TRUE(settle([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("korvane://rescue")}));

    // Calm again: the warning is withdrawn.
    nextSample = [&] { return test::plainSample(clock.now()); };
    // 700 s of plain readings follow the steep rise, enough for the forecast to turn calm.
    tickFor(70);
    EXPECT_EQ(watch->forecast()->risk, MemoryRisk::calm);
    EXPECT_TRUE(settle([&] { return center->delivered("shield").isEmpty(); }));
}

// Signs notices with the watcher's own key, as the sending side must, and posts them from the
// other connection. The clock passed to sign() is the one the watcher reads, so the time in a
// signature and the watcher's time agree.
TEST_F(WatchTest, SignedNoticesShowOnceAndUnsignedOnesNever)
{
    startBus();
    makeWatch();
    ASSERT_EQ(watch->launch(), Watch::Launch::running);
    ASSERT_TRUE(settle([&] { return defaults->integerValue(WatchContract::Key::notificationStatus) == 2; }));
    // Loaded only after launch(), which writes the file; the same path is given to the watcher as
    // keyPath.
    const std::optional<WakeKey> key = WakeKey::load(folder + "/watch.key");
    ASSERT_TRUE(key) << "the launch creates the shared key";

    const SignedNotice::Fields fields{{"id", "agent-budget"},
                                      {"title", "AI agents are over their memory limit"},
                                      {"body", "2 sessions use 9 GiB together."},
                                      {"page", "Agents"}};
    const SignedNotice::Fields signedFields =
        SignedNotice::sign(WatchContract::postNotice, fields, *key, clock.now());
    // Counts by title, so a notice with another title isn't seen here; the check of the total
    // below covers that.
    const auto count = [&] {
        int n = 0;
        for (const auto &p : server->posted())
            n += p.summary == "AI agents are over their memory limit";
        return n;
    };
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::postNotice, signedFields));
    ASSERT_TRUE(settle([&] { return count() == 1; }));
    const auto shown = server->posted().last();
    EXPECT_EQ(shown.body, "2 sessions use 9 GiB together.");
    EXPECT_EQ(shown.hints.value("x-korvane-thread").toString(), "korvane");

    clock.advance(10);
    // The very same fields again, signature included. The clock is only 10 s further on, so it is
    // the repetition that must be noticed.
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::postNotice, signedFields));
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::postNotice, fields));
    SignedNotice::Fields forged = signedFields;
    // Changed after signing, so the signature no longer fits the title.
    forged["title"] = "Something else";
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::postNotice, forged));
    // There is no event to wait for when nothing should appear, so the test waits a fixed while
    // for all three signals to be handled.
    drain(800);
    EXPECT_EQ(count(), 1) << "a resend, an unsigned and an altered copy show nothing";
    // The altered copy carries another title and would slip past count(), so the total number of
    // posts is checked too.
    EXPECT_EQ(server->posted().size(), 1);

    // A tap opens the notice's page.
    server->invoke(shown.id, "default");
    ASSERT_TRUE(settle([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.last(), WatchContract::openURL("Agents"));

    // The autopilot's report: "acted" must be exactly "1".
    const SignedNotice::Fields idle =
        SignedNotice::sign(WatchContract::autopilotFinished, {{"acted", "0"}}, *key, clock.now());
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::autopilotFinished, idle));
    // 2147483648 bytes are 2 × 2^30, hence the "2 GiB" in the title expected below.
    const SignedNotice::Fields acted = SignedNotice::sign(
        WatchContract::autopilotFinished, {{"acted", "1"}, {"freed", "2147483648"}}, *key, clock.now());
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::autopilotFinished, acted));
    // The idle report left first on the same connection, and the bus keeps one sender's order.
    // Once the second notice is there, the idle one has already been delivered, so a total of two
    // proves it was silent.
    ASSERT_TRUE(settle([&] { return server->posted().size() == 2; }));
    drain();
    EXPECT_EQ(server->posted().size(), 2);
    EXPECT_EQ(server->posted().last().summary, "Autopilot freed 2 GiB");
    EXPECT_EQ(server->posted().last().body, "Open Korvane to see the receipt.");
    EXPECT_FALSE(watch->lastScan().isValid()) << "the next tick scans";

    // The application's settings changed: one tick at once. Its mute changed: the panel is told.
    int mutes = 0;
    QObject::connect(watch.get(), &Watch::snoozeChanged, [&] { ++mutes; });
    const qsizetype readings = watch->history().size();
    clock.advance(1);
    // Both signals go out without fields or a signature and are still acted on. The settings one
    // is sent first, so the tick it causes has been asked for by the time the mute is counted.
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::settingsChanged));
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::snoozeChanged));
    ASSERT_TRUE(settle([&] { return mutes == 1; }));
    // Exactly one more reading: the settings signal caused a tick, the mute signal didn't.
    EXPECT_EQ(watch->history().size(), readings + 1);
}

// A watcher that is switched off still has duties left from an earlier run: processes it stopped
// must run again, and this boot's session must be closed. The test prepares both in the files
// before the watcher exists.
TEST_F(WatchTest, ASwitchedOffLaunchResumesHoldsAndEndsOnlyThisBootsSession)
{
    WaitingChild child;
    const HoldCandidate candidate = child.candidate();
    // Stops the child for 1200 s from now, so the hold is far from expired and only the
    // switched-off launch or the quit can resume it.
    ASSERT_TRUE(HoldBook::update(folder + "/holds.json", [&](HoldBook &book) {
                    return book.hold(candidate, clock.now(), 1200);
                }).result);
    ASSERT_TRUE(settle([&] { return child.state() == stopped; }));

    StabilityLog log;
    // Same boot time as the services report, last seen a minute ago and not clean: the record of a
    // session still open in this boot.
    log.sessions.append(SessionRecord(boot, clock.now().addSecs(-60), false));
    log.save(folder + "/stability.json");
    defaults->setBool(WatchContract::Key::enabled, false);

    makeWatch();
    EXPECT_EQ(watch->launch(), Watch::Launch::switchedOff);
    EXPECT_FALSE(defaults->value(WatchContract::Key::build)) << "nothing of the start-up ran";
    watch->terminate();
    EXPECT_TRUE(settle([&] { return child.state() == running; }));
    EXPECT_TRUE(HoldBook::load(folder + "/holds.json").items.isEmpty());
    const StabilityLog after = StabilityLog::load(folder + "/stability.json");
    ASSERT_EQ(after.sessions.size(), 1);
    EXPECT_TRUE(after.sessions.last().clean);

    // A session left open by an earlier boot is that boot's crash: never closed here.
    StabilityLog earlier;
    // Booted a day before the current boot and last seen 4000 s before it, so the boot time no
    // longer matches and the record must stay as it is.
    earlier.sessions.append(SessionRecord(boot.addSecs(-86400), boot.addSecs(-4000), false));
    earlier.save(folder + "/stability.json");
    // Destroyed before makeWatch() replaces the center it refers to.
    watch.reset();
    makeWatch();
    EXPECT_EQ(watch->launch(), Watch::Launch::switchedOff);
    watch->terminate();
    EXPECT_FALSE(StabilityLog::load(folder + "/stability.json").sessions.last().clean);
}

TEST_F(WatchTest, AClockSetBackDoesNotStallScansOrHeartbeats)
{
    makeWatch();
    ASSERT_EQ(watch->launch(), Watch::Launch::running);
    ASSERT_TRUE(settle([&] { return scans == 1; }));
    // The start-up work must be over before the clock is moved, or its results could mix with
    // those of the tick under test.
    ASSERT_TRUE(settle([&] { return watch->sessionChecked(); }));
    const QDateTime first = *defaults->dateValue(WatchContract::Key::heartbeat);

    // The last scan and heartbeat now lie 3600 s in the future. A plain "has enough time passed"
    // test would see a negative age and wait more than an hour.
    clock.advance(-3600);
    watch->tick();
    ASSERT_TRUE(settle([&] { return scans == 2; })) << "a last scan an hour ahead is due at once";
    EXPECT_EQ(defaults->dateValue(WatchContract::Key::heartbeat), clock.now());
    EXPECT_LT(clock.now(), first);
    EXPECT_EQ(watch->history().size(), 1) << "the readings dated after the new one are gone";

    // Then the ordinary cadence again.
    tickFor(5);
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(defaults->dateValue(WatchContract::Key::heartbeat), clock.now().addSecs(-50));
}

// Where the service manager can't be asked, each failure doubles the wait
// before the next asking; one answer brings back the minute.
TEST_F(WatchTest, AServiceManagerThatFailsIsAskedLessAndLessOften)
{
    // Atomic because the question is asked on a worker while the test reads the count.
    std::atomic<int> asked = 0;
    // The first three questions fail and each one from the fourth on is answered with an empty
    // table, which still counts as an answer.
    serviceUnits = [&] { return ++asked > 3 ? std::optional(ServiceUnits::Table{}) : std::nullopt; };
    makeWatch();
    ASSERT_EQ(watch->launch(), Watch::Launch::running);
    ASSERT_TRUE(settle([&] { return scans == 1; }));
    ASSERT_EQ(asked, 1);

    QList<int> askedAt{0}; // minutes
    for (int minute = 1; minute <= 16; ++minute) {
        clock.advance(60);
        const int before = asked;
        // Calls scan() directly, one per fake minute, so that the cadence of ticks plays no part
        // in when the question is asked.
        watch->scan(test::plainSample(clock.now()));
        // Waiting for the scan to finish makes sure that any question it asked is already in the
        // count compared below.
        ASSERT_TRUE(settle([&] { return scans == minute + 1; }));
        if (asked > before)
            askedAt << minute;
    }
    // Failures at minutes 0, 2 and 6 are followed by waits of 2, 4 and 8 minutes, which gives 2, 6
    // and 14. The answer at 14 brings the wait back to one minute, hence 15 and 16.
    EXPECT_EQ(askedAt, (QList<int>{0, 2, 6, 14, 15, 16}));
}

TEST_F(WatchTest, QuittingResumesAHeldChildAndEndsTheSessionClean)
{
    makeWatch();
    ASSERT_EQ(watch->launch(), Watch::Launch::running);
    ASSERT_TRUE(settle([&] { return watch->sessionChecked(); }));
    // The launch itself opens this session and stores it as not clean, so that a crash leaves it
    // that way; only terminate() changes that.
    StabilityLog log = StabilityLog::load(folder + "/stability.json");
    ASSERT_FALSE(log.sessions.isEmpty());
    EXPECT_EQ(log.sessions.last().boot, boot);
    EXPECT_FALSE(log.sessions.last().clean);

    WaitingChild child;
    watch->hold(child.candidate());
    ASSERT_TRUE(settle([&] { return child.state() == stopped; }));
    // The child stopping and the hold showing up in holds() are awaited separately, since the one
    // doesn't prove the other has happened.
    ASSERT_TRUE(settle([&] { return watch->holds().items.size() == 1; }));

    watch->terminate();
    EXPECT_TRUE(settle([&] { return child.state() == running; }));
    log = StabilityLog::load(folder + "/stability.json");
    EXPECT_TRUE(log.sessions.last().clean);
}

TEST_F(WatchTest, FreezeWakesAtMostEveryTenMinutesAndNeverWhileTheApplicationRuns)
{
    bool appRunning = true;
    // Built by hand rather than with makeWatch(), because the answer to mainAppRunning has to be
    // replaced before the watch takes its services.
    WatchServices s = services();
    s.mainAppRunning = [&] { return appRunning; };
    center = std::make_unique<DesktopNotifications>(QStringLiteral("KorvaneWatch"), QDBusConnection(QString()));
    watch = std::make_unique<Watch>(s, *defaults, *center, QDBusConnection(QString()));
    defaults->setBool(WatchContract::Key::autopilotArmed, true);
    MemoryForecast critical;
    critical.risk = MemoryRisk::critical;

    // The time is an argument, so the test moves through the ten minutes without touching the
    // clock.
    watch->wakeAutopilotIfNeeded(critical, clock.now());
    EXPECT_TRUE(opened.isEmpty()) << "the application is running";
    appRunning = false;
    watch->wakeAutopilotIfNeeded(critical, clock.now());
    ASSERT_EQ(opened.size(), 1) << "its running did not start the wait";
    EXPECT_EQ(opened[0].scheme(), "korvane");
    EXPECT_EQ(opened[0].host(), "autopilot");
    EXPECT_TRUE(plain.isEmpty()) << "a wake link never goes to the desktop at large";
    // One second short of 600 is still held back; the call after it shows that exactly 600 s is
    // enough.
    watch->wakeAutopilotIfNeeded(critical, clock.now().addSecs(599));
    EXPECT_EQ(opened.size(), 1);
    watch->wakeAutopilotIfNeeded(critical, clock.now().addSecs(600));
    EXPECT_EQ(opened.size(), 2);
    MemoryForecast warning;
    warning.risk = MemoryRisk::warning;
    // An hour on, the wait is long over, so only the lower risk can be what prevents this wake.
    watch->wakeAutopilotIfNeeded(warning, clock.now().addSecs(3600));
    EXPECT_EQ(opened.size(), 2);
    // A clock set back an hour does not hold the next wake back for an hour.
    watch->wakeAutopilotIfNeeded(critical, clock.now().addSecs(-3000));
    EXPECT_EQ(opened.size(), 3);
}

TEST_F(WatchTest, StuckWindowWakesOnePerScanAndRemembersEachForThreeHours)
{
    makeWatch();
    defaults->setBool(WatchContract::Key::stuckWindowArmed, true);
    // Findings that differ only in id and in whether they need confirmation, the two things this
    // test is about.
    auto stuck = [](const QString &id, bool confirm) {
        Finding f;
        f.id = id;
        f.detectorID = QStringLiteral("editor.busy-window");
        f.needsConfirmation = confirm;
        return f;
    };
    // The finding that needs confirmation stands first, so it has to be passed over and not merely
    // come too late: the first call must wake for "one".
    const QList<Finding> findings{stuck("asks", true), stuck("one", false), stuck("two", false)};
    const QDateTime now = clock.now();
    watch->wakeForStuckWindowIfNeeded(findings, now);
    watch->wakeForStuckWindowIfNeeded(findings, now.addSecs(30));
    watch->wakeForStuckWindowIfNeeded(findings, now.addSecs(60));
    EXPECT_EQ(opened.size(), 2) << "one, then two, then nothing new";
    for (const QUrl &link : opened)
        EXPECT_EQ(QUrlQuery(link).queryItemValue("r"), "stuck-window") << link.toString().toStdString();
    // One second short of three hours after the wake for "one".
    watch->wakeForStuckWindowIfNeeded(findings, now.addSecs(10799));
    EXPECT_EQ(opened.size(), 2);
    // Only "one" is forgotten by now. "two" was woken for at +30 s and is remembered until +10830
    // s, so just one link is added.
    watch->wakeForStuckWindowIfNeeded(findings, now.addSecs(10800));
    EXPECT_EQ(opened.size(), 3) << "forgotten after three hours";

    // Rules: an autopilot file whose rules allow nothing wakes nothing.
    defaults->setBool(WatchContract::Key::autopilotArmed, true);
    ASSERT_TRUE(AutopilotState().save(ProductFolder(folder), now).ok);
    watch->wakeForRulesIfNeeded(findings, now);
    EXPECT_EQ(opened.size(), 3);
}

TEST_F(WatchTest, IssuesAndExpiredHoldsAreAnnouncedAndOpenTheirPages)
{
    startBus();
    nextSample = [&] {
        Sample s = test::plainSample(clock.now());
        // 2 GiB free of 500 is 0.4 percent, low enough for the disk notice.
        s.freeDisk = 2 * gib;
        s.totalDisk = 500 * gib;
        return s;
    };
    WaitingChild child;
    // Started 1300 s ago for 1200 s, so the hold ran out 100 s before the watcher starts.
    ASSERT_TRUE(HoldBook::update(folder + "/holds.json", [&](HoldBook &book) {
                    return book.hold(child.candidate(), clock.now().addSecs(-1300), 1200);
                }).result);
    makeWatch();
    // Written before launch() so that the first tick can already post its notices.
    defaults->setInteger(WatchContract::Key::notificationStatus, 2);
    ASSERT_EQ(watch->launch(), Watch::Launch::running);
    EXPECT_TRUE(settle([&] { return child.state() == running; })) << "the first tick resumes the expired hold";
    ASSERT_TRUE(settle([&] { return server->posted().size() >= 2; }));
    // Three more ticks with the disk still full must not repeat the notice.
    tickFor(3);
    drain();
    QStringList titles;
    for (const auto &p : server->posted())
        titles << p.summary;
    EXPECT_EQ(titles.count("Your disk is almost full"), 1) << titles.join(" | ").toStdString();
    // One notice for the disk and one for the hold, and no others.
    EXPECT_EQ(server->posted().size(), 2) << titles.join(" | ").toStdString();
    EXPECT_TRUE(center->delivered("issue-lowDisk").size() == 1);
    EXPECT_EQ(center->delivered("hold-").size(), 1);

    for (const auto &p : server->posted())
        if (p.summary == "Your disk is almost full")
            server->invoke(p.id, "default");
    ASSERT_TRUE(settle([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.last(), WatchContract::openURL("Storage"));

    // Muted: nothing more, and nothing stamped.
    clock.advance(86400);
    // Set after the clock has moved. Two hours counted from the old time would have ended long
    // before this tick.
    SharedSnooze::set(clock.now().addSecs(7200), *defaults, false);
    watch->tick();
    drain();
    EXPECT_EQ(server->posted().size(), 2);
}

// Runs a small shell script in place of the application. Command-line arguments can be seen by
// other processes in the process list, so the link must travel on standard input, with only a
// fixed flag as argument.
TEST(MainAppHandOffLive, TheLinkReachesTheProgramOnStandardInputNotItsArguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("Korvane");
    // The script collects its input under a temporary name and renames it at the end. When "input"
    // exists it is therefore complete, and "args" was written before it.
    test::writeFile(dir.path(), "Korvane",
                    QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/args'\ncat > '%1/input.tmp'\nmv '%1/input.tmp' '%1/input'\n")
                        .arg(dir.path())
                        .toUtf8());
    // The script can't be started without the owner's execute permission.
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QUrl link("korvane://autopilot?t=1&n=ab&s=cd");
    ASSERT_TRUE(MainAppHandOff::open(link, program));
    ASSERT_TRUE(settle([&] { return QFile::exists(dir.filePath("input")); }));
    EXPECT_EQ(test::readAll(dir.filePath("args")), "--links-from-stdin\n");
    EXPECT_EQ(test::readAll(dir.filePath("input")), "korvane://autopilot?t=1&n=ab&s=cd\n");
    EXPECT_FALSE(MainAppHandOff::open(link, dir.filePath("missing")));
    // Only the application keeping this session's job counts, not a program file.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    test::ScopedEnvironment session{{"XDG_RUNTIME_DIR", QFile::encodeName(dir.path())}};
    // The program file exists in this very folder, yet nobody holds the claim, so the answer is
    // no.
    EXPECT_FALSE(MainAppHandOff::running());
    // Kept in a variable because the claim has to be held while running() is asked again.
    const InstanceGuard::Claim app = InstanceGuard::claim(dir.path(), InstanceGuard::mainApp);
    ASSERT_TRUE(app.lock);
    EXPECT_TRUE(MainAppHandOff::running());
}

// Checks both edges of the period in which the weekly summary may be sent, and that it needs fixes
// to report. The watcher is never launched here: each case moves the clock and makes a single
// tick.
TEST_F(WatchTest, TheWeeklySummaryComesOnceBetweenMondayMorningAndTwoDaysLater)
{
    startBus();
    // Ten o'clock in the machine's own time zone; the receipt and the clock are given the same
    // moment in UTC.
    const QDateTime due(QDate(2026, 12, 14), QTime(10, 0), QTimeZone::systemTimeZone()); // a Monday
    RecoveryLedger ledger;
    Receipt receipt(QUuid::createUuid(), due.toUTC().addSecs(-7200), "Stop leftover helpers", "Sample", "leftovers",
                    900 << 20, Measurement{900 << 20, {}, {}, Pressure::normal, due.toUTC().addSecs(-7200)}, false,
                    false);
    // A confirmed fix that freed 300 MiB two hours before the summary is due gives it something to
    // report.
    receipt.freedBytes = 300 << 20;
    receipt.confirmed = true;
    ledger.upsert(receipt);

    struct Case {
        qint64 afterDue;
        bool withFixes;
        bool posted;
    };
    // In order: a minute early; on time but with no fixes; on time; an hour before the two days
    // are over; an hour after.
    const Case cases[] = {{-60, true, false}, {60, false, false}, {60, true, true}, {47 * 3600, true, true},
                          {49 * 3600, true, false}};
    for (const Case &c : cases) {
        // All cases share one due time, so a stamp left by the third would silence the fourth, and
        // a ledger left behind would give fixes to a case that should have none.
        defaults->remove(WatchContract::Key::weeklySent);
        QFile::remove(folder + "/ledger.json");
        if (c.withFixes) {
            ASSERT_TRUE(ledger.save(folder + "/ledger.json").ok);
        }
        // Assigned in place, so the address handed out by services() stays valid.
        clock = test::FakeClock(due.toUTC().addSecs(c.afterDue));
        makeWatch();
        defaults->setInteger(WatchContract::Key::notificationStatus, 2);
        watch->tick();
        drain(200);
        // The id is made from the due time, not the time of posting, so it is the same in each
        // case. makeWatch() brings a new center, so earlier cases don't add to the count.
        const QString id = "weekly-" + QString::number(due.toSecsSinceEpoch());
        EXPECT_EQ(center->delivered(id).size(), c.posted ? 1 : 0) << c.afterDue;
        EXPECT_EQ(defaults->dateValue(WatchContract::Key::weeklySent).has_value(), c.posted) << c.afterDue;
        if (c.posted) {
            // Stamped: the next heartbeat a minute later stays quiet.
            const qsizetype before = server->posted().size();
            clock.advance(60);
            watch->tick();
            drain(200);
            EXPECT_EQ(server->posted().size(), before);
        }
        // Must be gone before the next round's makeWatch() replaces the center.
        watch.reset();
    }
}

// The setting that hurries the watcher's waits takes only a whole number from
// 1 to hurryMost; anything else leaves the waits as they are.
TEST(WatchHurry, OnlyASmallWholeNumberShortensTheWaits)
{
    // Spaces around the number are accepted. A value above 60 is not cut down to 60 but ignored,
    // so "61" gives 1, as do fractions, hexadecimal and trailing letters.
    const struct {
        const char *value;
        int hurry;
    } cases[] = {{"", 1},  {"10", 10}, {" 6 ", 6}, {"60", 60}, {"61", 1},   {"1000000", 1},
                 {"0", 1}, {"-5", 1},  {"2.5", 1}, {"ten", 1}, {"10s", 1}, {"0x10", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(WatchServices::hurryFrom(QString::fromLatin1(c.value)), c.hurry) << c.value;

    WatchServices services;
    EXPECT_EQ(services.waitDivisor(), 1);
    // Sets the field directly, past hurryFrom(). waitDivisor() has to check the range itself: 0
    // would otherwise become a division by zero, and 500 falls back to 1, not to the largest value
    // allowed.
    services.hurry = 0;
    EXPECT_EQ(services.waitDivisor(), 1);
    services.hurry = 500;
    EXPECT_EQ(services.waitDivisor(), 1);
}

} // namespace
} // namespace korvane
