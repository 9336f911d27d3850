// The KorvaneWatch program itself, started as a child with a temporary home
// on a private bus with a stand-in notification service.
#include "KorvaneWatch/WatchServices.h"
#include "core/alerts/SignedNotice.h"
#include "core/alerts/WakeKey.h"
#include "core/alerts/WatchContract.h"
#include "core/fixes/HoldBook.h"
#include "core/sampling/MachineSampler.h"
#include "core/stability/StabilityLog.h"
#include "platform/BusSignals.h"
#include "platform/SettingsStore.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "WatchTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

using test::drain;
using test::FakeNotificationServer;
using test::PrivateBus;
using test::settle;
using test::WaitingChild;

class WatchProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.available())
            GTEST_SKIP() << bus.why().toStdString();
        ASSERT_TRUE(home.isValid());
        for (const char *sub : {"config", "share", "run"})
            ASSERT_TRUE(QDir(home.path()).mkpath(sub));
        QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner);
        serverBus.emplace(bus.connect(QStringLiteral("notification-server")));
        server = std::make_unique<FakeNotificationServer>(*serverBus);
        ASSERT_TRUE(server->registered());
        posterBus.emplace(bus.connect(QStringLiteral("main-application")));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("share"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        defaults = std::make_unique<SettingsStore>(WatchContract::suite, home.filePath("config/Korvane"));
        folder = home.filePath("share/Korvane");
    }
    void TearDown() override
    {
        for (QProcess *watcher : {&first, &second}) {
            if (watcher->state() != QProcess::NotRunning) {
                watcher->kill();
                watcher->waitForFinished(5000);
            }
        }
        server.reset();
        if (serverBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        if (posterBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("main-application"));
    }

    void start(QProcess &watcher)
    {
        watcher.setProcessEnvironment(environment);
        watcher.setProgram(QStringLiteral(KORVANE_WATCH_PATH));
        watcher.start();
        ASSERT_TRUE(watcher.waitForStarted(5000));
    }

    QTemporaryDir home;
    QString folder;
    PrivateBus bus;
    std::optional<QDBusConnection> serverBus;
    std::optional<QDBusConnection> posterBus;
    std::unique_ptr<FakeNotificationServer> server;
    QProcessEnvironment environment;
    std::unique_ptr<SettingsStore> defaults;
    QProcess first;
    QProcess second;
};

// The watcher is hurried tenfold, so its second heartbeat comes six seconds
// after the first instead of a minute.
TEST_F(WatchProgram, RunsAsOneCopyBeatsEveryMinuteShowsSignedNoticesQuitsCleanAndHonoursSwitchedOff)
{
    environment.insert(WatchServices::hurryVariable, QStringLiteral("10"));
    start(first);
    ASSERT_TRUE(settle([&] { return defaults->dateValue(WatchContract::Key::heartbeat).has_value(); }, 15000));

    // A second copy leaves at once, successfully.
    QElapsedTimer leaving;
    leaving.start();
    start(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_LT(leaving.elapsed(), 5000);
    EXPECT_EQ(first.state(), QProcess::Running);

    // A notice signed with the shared key shows once; a resend and an unsigned copy never.
    const std::optional<WakeKey> key = WakeKey::load(folder + "/watch.key");
    ASSERT_TRUE(key);
    const SignedNotice::Fields fields{{"id", "note-1"}, {"title", "Signed hello"}, {"body", "From the application."}};
    ASSERT_TRUE(settle([&] { return defaults->integerValue(WatchContract::Key::notificationStatus) == 2; }, 15000));
    const SignedNotice::Fields signedFields =
        SignedNotice::sign(WatchContract::postNotice, fields, *key, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::postNotice, signedFields));
    const auto shown = [&] {
        int n = 0;
        for (const auto &p : server->posted())
            n += p.summary == "Signed hello";
        return n;
    };
    ASSERT_TRUE(settle([&] { return shown() == 1; }));
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::postNotice, signedFields));
    ASSERT_TRUE(BusSignals::post(*posterBus, WatchContract::postNotice, fields));
    drain(1500);
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(server->posted().last().appName, "KorvaneWatch");

    // The application holds a child of ours while the watcher runs.
    WaitingChild child;
    ASSERT_TRUE(HoldBook::update(folder + "/holds.json", [&](HoldBook &book) {
                    return book.hold(child.candidate(), QDateTime::currentDateTimeUtc(), 1200);
                }).result);
    ASSERT_TRUE(settle([&] { return child.state() == test::stopped; }));

    // A (hurried) minute on: the shared defaults and this boot's session.
    const QDateTime firstBeat = *defaults->dateValue(WatchContract::Key::heartbeat);
    ASSERT_TRUE(settle([&] { return defaults->dateValue(WatchContract::Key::heartbeat) > firstBeat; }, 30000));
    EXPECT_EQ(defaults->textValue(WatchContract::Key::build), QStringLiteral(KORVANE_VERSION_TEXT));
    EXPECT_GT(defaults->integerValue(WatchContract::Key::footprint).value_or(0), 0);
    EXPECT_EQ(defaults->integerValue(WatchContract::Key::notificationStatus), 2);
    EXPECT_EQ(defaults->boolValue(WatchContract::Key::notificationsAllowed), true);
    EXPECT_TRUE(defaults->dateValue(WatchContract::Key::observingSince));
    const std::optional<QDateTime> boot = MachineSampler::bootTime();
    ASSERT_TRUE(boot);
    StabilityLog log = StabilityLog::load(folder + "/stability.json");
    ASSERT_FALSE(log.sessions.isEmpty());
    EXPECT_LE(qAbs(log.sessions.last().boot.secsTo(*boot)), StabilityLog::bootTolerance);
    EXPECT_FALSE(log.sessions.last().clean);

    // Quit (the session ending sends SIGTERM): the hold is let go, the session ends clean.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(settle([&] { return child.state() == test::running; }));
    EXPECT_TRUE(HoldBook::load(folder + "/holds.json").items.isEmpty());
    log = StabilityLog::load(folder + "/stability.json");
    EXPECT_TRUE(log.sessions.last().clean);

    // Switched off by the user, it leaves at once, letting held processes go.
    // (In the same test: copies of one program file would meet across tests.)
    defaults->setBool(WatchContract::Key::enabled, false);
    const QDateTime lastBeat = *defaults->dateValue(WatchContract::Key::heartbeat);
    ASSERT_TRUE(HoldBook::update(folder + "/holds.json", [&](HoldBook &book) {
                    return book.hold(child.candidate(), QDateTime::currentDateTimeUtc(), 1200);
                }).result);
    ASSERT_TRUE(settle([&] { return child.state() == test::stopped; }));
    start(second);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(settle([&] { return child.state() == test::running; }));
    EXPECT_EQ(defaults->dateValue(WatchContract::Key::heartbeat), lastBeat) << "it did not tick";
}

// Another program keeps the settings file's lock: a process of the test's
// own took it and was stopped (Ctrl-Z in the middle of a write). Both
// programs, started on a fresh home, end within 2 s of SIGTERM while they
// wait for it, leaving the file as it was; a watcher left running waits
// only so long, tells once which file stayed locked, and runs on.
TEST_F(WatchProgram, BothProgramsEndOnSIGTERMWhileAnotherProgramKeepsTheSettingsLocked)
{
    ASSERT_TRUE(defaults->setText(QStringLiteral("userChoice"), QStringLiteral("kept")).ok);
    const QString settingsPath = defaults->path();
    const QByteArray before = test::readAll(settingsPath);
    ASSERT_FALSE(before.isEmpty());

    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const QByteArray lockPath = QFile::encodeName(settingsPath + QStringLiteral(".lock"));
    const pid_t parent = getpid();
    const pid_t holder = fork();
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            _exit(1);
        const char byte = 'x';
        if (::write(ready[1], &byte, 1) != 1)
            _exit(1);
        ::kill(::getpid(), SIGSTOP);
        for (;;)
            pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    struct Holder {
        pid_t pid;
        ~Holder()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } held{holder};
    const auto holderStopped = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, id_t(holder), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == holder;
    };
    ASSERT_TRUE(settle(holderStopped));

    // The application as installed, with a stand-in watcher beside it.
    ASSERT_TRUE(QDir(home.path()).mkpath("bin"));
    const QString program = home.filePath("bin/Korvane");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_PROGRAM_PATH), program));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_HELPER_stand_in_watch), home.filePath("bin/KorvaneWatch")));
    for (const QString &file : {program, home.filePath("bin/KorvaneWatch")})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess app;
    QProcessEnvironment appEnvironment = environment;
    appEnvironment.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(appEnvironment);
    app.setProgram(program);
    start(first);
    app.start();
    ASSERT_TRUE(app.waitForStarted(5000));
    drain(2000);
    ASSERT_EQ(first.state(), QProcess::Running);
    ASSERT_EQ(app.state(), QProcess::Running);

    QElapsedTimer ending;
    ending.start();
    first.terminate();
    app.terminate();
    const bool watcherEnded = first.waitForFinished(2000);
    const bool appEnded = app.waitForFinished(std::max<int>(0, 2000 - int(ending.elapsed())));
    const qint64 took = ending.elapsed();
    if (!appEnded) {
        app.kill();
        app.waitForFinished(5000);
    }
    EXPECT_TRUE(watcherEnded) << "the watcher did not end within 2 s of SIGTERM";
    EXPECT_TRUE(appEnded) << "Korvane did not end within 2 s of SIGTERM";
    EXPECT_LE(took, 2000);
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
    EXPECT_EQ(test::readAll(settingsPath), before) << "the settings file changed under the lock";
    EXPECT_TRUE(holderStopped());

    // Left to run, the watcher waits only so long, says which file stayed
    // locked, once, and runs on; SIGTERM still ends it at once.
    start(second);
    QString errors;
    const QString told = QStringLiteral("kept %1 locked").arg(QFileInfo(settingsPath).fileName());
    EXPECT_TRUE(settle(
        [&] {
            errors += QString::fromLocal8Bit(second.readAllStandardError());
            return errors.contains(told);
        },
        20000))
        << errors.toStdString();
    drain(3000);
    errors += QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_EQ(errors.count(told), 1) << errors.toStdString();
    EXPECT_EQ(second.state(), QProcess::Running);
    ending.restart();
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(2000));
    EXPECT_LE(ending.elapsed(), 2000);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(test::readAll(settingsPath), before);
    EXPECT_EQ(defaults->textValue(QStringLiteral("userChoice")), QStringLiteral("kept"));
}

} // namespace
} // namespace korvane
