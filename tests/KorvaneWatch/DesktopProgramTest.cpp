// Both programs, as installed, on an X server of the test's own with a
// private session bus, a stand-in notification service and a stand-in
// settings portal: the desktops developers run. A logout takes the display
// away under them; a desktop without a tray gets one later; the desktop
// switches from dark to light while they run.
#include "KorvaneWatch/WatchServices.h"
#include "core/alerts/WatchContract.h"
#include "core/fixes/HoldBook.h"
#include "core/sampling/MachineSampler.h"
#include "core/stability/StabilityLog.h"
#include "platform/SettingsStore.h"
#include "support/FakeNotificationServer.h"
#include "support/FakeSettingsPortal.h"
#include "support/PrivateBus.h"
#include "OwnDisplay.h"
#include "WatchTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvane {
namespace {

using test::FakeNotificationServer;
using test::FakeSettingsPortal;
using test::OwnXServer;
using test::ScreenLook;
using test::PrivateBus;
using test::settle;
using test::WaitingChild;

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
        if (!bus.available())
            GTEST_SKIP() << bus.why().toStdString();
        ASSERT_TRUE(home.isValid());
        for (const char *sub : {"config", "share", "cache", "run"})
            ASSERT_TRUE(QDir(home.path()).mkpath(sub));
        QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner);
        serverBus.emplace(bus.connect(QStringLiteral("notification-server")));
        server = std::make_unique<FakeNotificationServer>(*serverBus);
        ASSERT_TRUE(server->registered());
        // The desktop starts dark.
        portalBus.emplace(bus.connect(QStringLiteral("settings-portal")));
        portal = std::make_unique<FakeSettingsPortal>(*portalBus, 1);
        ASSERT_TRUE(portal->registered());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("share"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE"})
            environment.remove(name);
        defaults = std::make_unique<SettingsStore>(WatchContract::suite, home.filePath("config/Korvane"));
        folder = home.filePath("share/Korvane");
    }
    void TearDown() override
    {
        for (QProcess *program : {&watcher, &application, &nextBoot, &tray, &windowManager}) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(5000);
            }
        }
        portal.reset();
        if (portalBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("settings-portal"));
        server.reset();
        if (serverBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    // Saves what the screen shows when KORVANE_SHOTS names a folder.
    void shoot(const ScreenLook &look, const QString &name) const
    {
        const QString folder = qEnvironmentVariable("KORVANE_SHOTS");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            look.picture().save(folder + QLatin1Char('/') + name);
    }

    // A helper program on the display, when it is installed.
    bool startOnDisplay(QProcess &program, const QString &name, const QStringList &arguments,
                        const QProcessEnvironment &env)
    {
        const QString path = QStandardPaths::findExecutable(name);
        if (path.isEmpty())
            return false;
        program.setProcessEnvironment(env);
        program.start(path, arguments);
        return program.waitForStarted(5000);
    }

    void start(QProcess &program, const QString &path, const QProcessEnvironment &env, const QStringList &arguments = {})
    {
        program.setProcessEnvironment(env);
        program.start(path, arguments);
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    int restartNotices() const
    {
        int n = 0;
        for (const auto &posted : server->posted())
            n += posted.summary.contains(QLatin1String("restarted"));
        return n;
    }

    QString xvfb;
    QTemporaryDir home;
    QString folder;
    PrivateBus bus;
    std::optional<QDBusConnection> serverBus;
    std::unique_ptr<FakeNotificationServer> server;
    QProcessEnvironment environment;
    std::unique_ptr<SettingsStore> defaults;
    std::optional<QDBusConnection> portalBus;
    std::unique_ptr<FakeSettingsPortal> portal;
    QProcess watcher;
    QProcess application;
    QProcess nextBoot;
    QProcess tray;
    QProcess windowManager;
};

// A logout takes the display away: the watcher holds a child of the test, the
// X server ends, both programs run their quit steps and exit 0, the child runs
// again and the session is marked clean, so the next boot (the boot time
// moved in a private mount namespace) raises no alarm.
TEST_F(DesktopProgram, TheDisplayGoingAwayIsANormalQuitForBothProgramsAndNoAlarmAtTheNextBoot)
{
    OwnXServer x;
    ASSERT_TRUE(x.start(xvfb));
    QProcessEnvironment env = environment;
    env.insert("DISPLAY", x.display());

    start(watcher, QStringLiteral(KORVANE_WATCH_PATH), env);
    const std::optional<QDateTime> boot = MachineSampler::bootTime();
    ASSERT_TRUE(boot);
    // This boot's session is open once the watcher has examined the last one.
    const auto sessionOpen = [&] {
        const StabilityLog log = StabilityLog::load(folder + "/stability.json");
        return !log.sessions.isEmpty() && qAbs(log.sessions.last().boot.secsTo(*boot)) <= StabilityLog::bootTolerance
            && !log.sessions.last().clean;
    };
    ASSERT_TRUE(settle(sessionOpen, 20000));
    start(application, QStringLiteral(KORVANE_PROGRAM_PATH), env);
    ASSERT_TRUE(settle([&] { return !QDir(home.filePath("run")).entryList({"korvane-main.socket"}, QDir::System).isEmpty(); },
                       30000))
        << application.readAllStandardError().toStdString();

    WaitingChild child;
    ASSERT_TRUE(HoldBook::update(folder + "/holds.json", [&](HoldBook &book) {
                    return book.hold(child.candidate(), QDateTime::currentDateTimeUtc(), 1200);
                }).result);
    ASSERT_TRUE(settle([&] { return child.state() == test::stopped; }, 15000));

    // The session ends: the X server goes.
    x.end();
    for (QProcess *program : {&watcher, &application}) {
        ASSERT_TRUE(program->waitForFinished(20000)) << program->program().toStdString();
        const QString errors = QString::fromLocal8Bit(program->readAllStandardError());
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(program->exitCode(), 0) << errors.toStdString();
        // It was the display's end that ended it, not some other way out.
        EXPECT_TRUE(errors.contains(QLatin1String("X11 connection broke"))) << errors.toStdString();
    }
    EXPECT_TRUE(settle([&] { return child.state() == test::running; }));
    EXPECT_TRUE(HoldBook::load(folder + "/holds.json").items.isEmpty());
    const StabilityLog ended = StabilityLog::load(folder + "/stability.json");
    ASSERT_FALSE(ended.sessions.isEmpty());
    EXPECT_TRUE(ended.sessions.last().clean);

    // The next boot: the same machine two hours later, seen through a boot
    // time moved in a mount namespace of the watcher's own.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "moving the boot time takes a private mount namespace (root and unshare); the clean "
                        "session above is what the next boot reads";
    QFile stat(QStringLiteral("/proc/stat"));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    QByteArray moved;
    for (const QByteArray &line : stat.readAll().split('\n')) {
        if (line.startsWith("btime "))
            moved += "btime " + QByteArray::number(line.mid(6).trimmed().toLongLong() + 7200) + '\n';
        else if (!line.isEmpty())
            moved += line + '\n';
    }
    const QString fakeStat = home.filePath("stat");
    QFile out(fakeStat);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(moved);
    out.close();
    QProcessEnvironment later = environment;
    later.insert("QT_QPA_PLATFORM", "offscreen");
    start(nextBoot, QStringLiteral("unshare"),
          later,
          {"--mount", "--propagation", "private", "--", "/bin/sh", "-c", "mount --bind \"$1\" /proc/stat && exec \"$2\"",
           "sh", fakeStat, QStringLiteral(KORVANE_WATCH_PATH)});
    const QDateTime nextBootTime = boot->addSecs(7200);
    const auto examined = [&] {
        const StabilityLog log = StabilityLog::load(folder + "/stability.json");
        return !log.sessions.isEmpty()
            && qAbs(log.sessions.last().boot.secsTo(nextBootTime)) <= StabilityLog::bootTolerance;
    };
    ASSERT_TRUE(settle(examined, 20000)) << nextBoot.readAllStandardError().toStdString();
    test::drain(1500);
    EXPECT_EQ(restartNotices(), 0);
    const StabilityLog log = StabilityLog::load(folder + "/stability.json");
    EXPECT_TRUE(log.restarts.isEmpty());
    nextBoot.terminate();
    ASSERT_TRUE(nextBoot.waitForFinished(15000));
    EXPECT_EQ(nextBoot.exitCode(), 0);
}

// A desktop without a tray (a bare window manager): the watcher says once,
// in a notice, that it keeps watching without an icon. A tray that starts
// later gets the watcher's icon, and only that one while it runs; when the
// watcher leaves, the application's own icon takes its place. The desktop
// then switches from dark to light: the panel and the icon follow at once.
// The watcher is hurried tenfold: its grace for a tray is two seconds and it
// ticks every second.
TEST_F(DesktopProgram, ATrayThatComesLaterGetsTheIconsOneAtATimeAndTheDesktopsSchemeIsFollowedLive)
{
    OwnXServer x;
    ASSERT_TRUE(x.start(xvfb));
    QProcessEnvironment env = environment;
    env.insert("DISPLAY", x.display());
    ScreenLook look(x.display());
    ASSERT_TRUE(look.connected());
    startOnDisplay(windowManager, QStringLiteral("openbox"), {}, env);

    QProcessEnvironment hurried = env;
    hurried.insert(WatchServices::hurryVariable, QStringLiteral("10"));
    start(watcher, QStringLiteral(KORVANE_WATCH_PATH), hurried);
    start(application, QStringLiteral(KORVANE_PROGRAM_PATH), env);
    const auto told = [&] {
        for (const auto &posted : server->posted())
            if (posted.appName == QLatin1String("KorvaneWatch")
                && posted.summary == QLatin1String("Korvane Watch keeps watching without an icon"))
                return true;
        return false;
    };
    ASSERT_TRUE(settle(told, 60000)) << watcher.readAllStandardError().toStdString();
    EXPECT_TRUE(look.trayIconsOf(QStringLiteral("KorvaneWatch")).isEmpty());
    EXPECT_TRUE(look.trayIconsOf(QStringLiteral("Korvane")).isEmpty());
    test::drain(1500);
    shoot(look, QStringLiteral("no-tray-dark.png"));

    if (!startOnDisplay(tray, QStringLiteral("trayer"),
                        {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                         "--SetDockType", "true", "--transparent", "true", "--alpha", "0", "--tint", "0x303030"},
                        env))
        GTEST_SKIP() << "trayer is not installed (scripts/install-deps installs it)";
    // The watcher's icon comes with its next tick; the application shows none beside it.
    ASSERT_TRUE(settle([&] { return look.trayIconsOf(QStringLiteral("KorvaneWatch")).size() == 1; }, 30000));
    test::drain(6000);
    EXPECT_TRUE(look.trayIconsOf(QStringLiteral("Korvane")).isEmpty()) << "two icons";
    // Told once: the tray came, nothing more is said.
    int notices = 0;
    for (const auto &posted : server->posted())
        notices += posted.summary == QLatin1String("Korvane Watch keeps watching without an icon");
    EXPECT_EQ(notices, 1);

    // The panel from the icon, dark; then the desktop turns light.
    const QRect icon = look.trayIconsOf(QStringLiteral("KorvaneWatch")).first();
    QProcess click;
    click.setProcessEnvironment(env);
    click.start(QStringLiteral("xdotool"), {"mousemove", QString::number(icon.center().x()),
                                            QString::number(icon.center().y()), "click", "1"});
    if (click.waitForFinished(10000)
        && settle([&] { return !look.windowsOf(QStringLiteral("KorvaneWatch")).isEmpty()
                           && look.windowsOf(QStringLiteral("KorvaneWatch")).size() > 1; }, 10000)) {
        test::drain(1500);
        shoot(look, QStringLiteral("panel-dark.png"));
        const QImage before = look.picture();
        portal->switchTo(2);
        test::drain(2000);
        shoot(look, QStringLiteral("panel-light.png"));
        // The panel's and the icon's pixels changed with the desktop.
        const QImage after = look.picture();
        QRect panel;
        for (const QRect &r : look.windowsOf(QStringLiteral("KorvaneWatch")))
            if (r.width() * r.height() > panel.width() * panel.height())
                panel = r;
        EXPECT_NE(before.copy(panel), after.copy(panel));
        EXPECT_NE(before.copy(icon), after.copy(icon));
    } else {
        ADD_FAILURE() << "the panel did not open from the icon";
    }

    // The watcher leaves: the application's own icon takes the tray's place.
    watcher.terminate();
    ASSERT_TRUE(watcher.waitForFinished(15000));
    EXPECT_EQ(watcher.exitCode(), 0);
    EXPECT_TRUE(settle([&] { return look.trayIconsOf(QStringLiteral("Korvane")).size() == 1; }, 30000));
    test::drain(1000);
    shoot(look, QStringLiteral("app-icon-light.png"));
}

} // namespace
} // namespace korvane
