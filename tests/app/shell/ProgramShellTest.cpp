// The real program in a home of its own: a second start hands its link to
// the running copy and exits, wake links act only when signed, the watcher
// beside the program is started and registered, and quitting with no
// watcher left resumes the processes held in "holds.json". Runs on the
// display when there is one (under xvfb-run), else offscreen.
#include "app/model/ModelFixture.h"
#include "HeldChild.h"
#include "app/shell/WatcherProcess.h"
#include "core/alerts/AutopilotWake.h"
#include "core/alerts/InstanceGuard.h"
#include "core/alerts/WatchContract.h"
#include "core/fixes/HoldBook.h"
#include "platform/SessionLock.h"
#include "platform/SettingsStore.h"
#include "shim/vq.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace korvane::test {
namespace {

class ProgramShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        for (const char *dir : {"run", "bin", "config/Korvane", "data/Korvane"}) {
            QDir().mkpath(home.filePath(dir));
            QFile::setPermissions(home.filePath(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The watcher sits beside the program, as installed.
        program = home.filePath("bin/Korvane");
        watcher = home.filePath("bin/KorvaneWatch");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_PROGRAM_PATH), program));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_HELPER_stand_in_watch), watcher));
        for (const QString &file : {program, watcher})
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        defaults = std::make_unique<SettingsStore>(QStringLiteral("com.korvane.mac"), home.filePath("config/Korvane"));
        // The programs' session is the test's too, so it sees their watcher.
        session.set("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath("run")));
        socket = home.filePath(QStringLiteral("run/korvane-main.socket"));
    }

    void TearDown() override
    {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(5000);
        }
        for (const WatcherProcess::Identity &copy : WatcherProcess::running(watcher))
            WatcherProcess::forceTerminate(copy);
        if (held.state() != QProcess::NotRunning) {
            ::kill(pid_t(held.processId()), SIGCONT);
            held.kill();
            held.waitForFinished(5000);
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            env.insert("QT_QPA_PLATFORM", "offscreen");
        else
            env.remove("QT_QPA_PLATFORM");
        return env;
    }

    // A second start with `link`: its exit code, and how long it took.
    std::pair<int, qint64> secondStart(const QString &link)
    {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        second.start(program, {link});
        EXPECT_TRUE(second.waitForFinished(12000));
        return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1, timer.elapsed()};
    }

    // The names of the top-level windows on the display.
    static QString windowNames()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        if (tool.isEmpty())
            return {};
        QProcess list;
        list.start(tool, {QStringLiteral("-root"), QStringLiteral("-tree")});
        list.waitForFinished(5000);
        return QString::fromUtf8(list.readAllStandardOutput());
    }

    QTemporaryDir home;
    ScopedEnvironment session;
    QString socket;
    QString program;
    QString watcher;
    std::unique_ptr<SettingsStore> defaults;
    QProcess first;
    QProcess held;
};

TEST_F(ProgramShell, HandsOffLinksStartsTheWatcherAndResumesHoldsOnQuit)
{
    // The watcher is on; a process of ours is held; the shared key exists.
    defaults->setBool(WatchContract::Key::enabled, true);
    const QString product = home.filePath("data/Korvane");
    const std::optional<WakeKey> key = WakeKey::loadOrCreate(product + QStringLiteral("/watch.key"));
    ASSERT_TRUE(key);
    held.start(QStringLiteral(KORVANE_HELPER_idle_child), {});
    ASSERT_TRUE(held.waitForStarted());
    ASSERT_TRUE(held.waitForReadyRead(5000));
    const std::optional<ProcessRecord> record = liveRecord(int32_t(held.processId()));
    ASSERT_TRUE(record);
    const QString book = product + QStringLiteral("/holds.json");
    ASSERT_TRUE(holdInBook(book, *record, QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(spinUntil([&] { return vq_process_state(record->pid, record->startSec, record->startUsec) == stoppedState; }));

    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(socket); }, 20000)) << "the first copy listens";

    // Start-up applied the watcher setting: the entry, then the watcher beside the program.
    const QString entry = home.filePath("config/autostart/korvane-watch.desktop");
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(entry); }, 10000));
    EXPECT_TRUE(readAll(entry).contains(QFile::encodeName(watcher)));
    EXPECT_TRUE(spinUntil([&] { return !WatcherProcess::running(watcher).isEmpty(); }, 15000));

    // A second start with a link exits 0 within 8 seconds; the first shows the page.
    const auto [code, elapsed] = secondStart(QStringLiteral("korvane://open?page=History"));
    EXPECT_EQ(code, 0);
    EXPECT_LT(elapsed, 8000);
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !windowNames().isEmpty()) {
        EXPECT_TRUE(spinUntil([] { return windowNames().contains(QStringLiteral("History \u2014 Korvane")); }, 5000))
            << windowNames().toStdString();
    }
    EXPECT_EQ(first.state(), QProcess::Running);

    // A forged wake link changes nothing; a signed one is accepted once.
    const WakeKey forgedKey{QByteArray(WakeKey::byteCount, 'f')};
    EXPECT_EQ(secondStart(AutopilotWake::url(forgedKey, QDateTime::currentDateTimeUtc()).toString(QUrl::FullyEncoded))
                  .first,
              0);
    QThread::msleep(500);
    EXPECT_FALSE(defaults->value(QStringLiteral("autopilotWakeStamp")).has_value());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(secondStart(AutopilotWake::url(*key, now).toString(QUrl::FullyEncoded)).first, 0);
    EXPECT_TRUE(spinUntil([&] {
        return defaults->textValue(QStringLiteral("autopilotWakeStamp")) == QString::number(now.toMSecsSinceEpoch());
    }));

    // With no watcher left, quitting resumes the held child.
    for (const WatcherProcess::Identity &copy : WatcherProcess::running(watcher))
        WatcherProcess::forceTerminate(copy);
    ASSERT_TRUE(spinUntil([&] { return WatcherProcess::running(watcher).isEmpty(); }));
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(spinUntil([&] { return vq_process_state(record->pid, record->startSec, record->startUsec) == runningState; }));
    EXPECT_TRUE(HoldBook::load(book).items.isEmpty());
    EXPECT_FALSE(QFile::exists(socket));
}

TEST_F(ProgramShell, ALaunchRacingAQuittingCopyStartsOnItsOwn)
{
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(socket); }, 20000));
    // The first copy is on its way out: it takes no more hand-offs and ends a moment later.
    ::kill(pid_t(first.processId()), SIGSTOP);
    QFile::remove(socket);
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {QStringLiteral("korvane://open?page=History")});
    ASSERT_TRUE(second.waitForStarted());
    QThread::msleep(1000);
    first.kill();
    first.waitForFinished(5000);

    // The link is not lost: the second copy becomes the running one.
    const QString runtime = home.filePath("run");
    EXPECT_TRUE(spinUntil(
        [&] {
            const auto keeper = SessionLock::holder(runtime, InstanceGuard::mainApp);
            return keeper && keeper->pid == second.processId() && QFile::exists(socket);
        },
        20000));
    EXPECT_EQ(second.state(), QProcess::Running);
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !windowNames().isEmpty()) {
        EXPECT_TRUE(spinUntil([] { return windowNames().contains(QStringLiteral("History \u2014 Korvane")); }, 5000));
    }
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(15000));
}

// A running copy that can't be reached (its socket gone) takes no link: the
// second start says so and fails, rather than ending quietly as if it had
// passed the link on, or starting a second copy beside it.
TEST_F(ProgramShell, ASecondStartThatCannotReachTheRunningCopySaysWhy)
{
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(socket); }, 20000));
    ASSERT_TRUE(QFile::remove(socket));

    QProcess second;
    // No notification service to tell (nor the desktop's to disturb): it
    // says so on standard error as well, and nothing waits on a window nobody sees.
    QProcessEnvironment env = environment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    QElapsedTimer took;
    took.start();
    second.start(program, {QStringLiteral("korvane://open?page=History")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError())
                    .contains(QStringLiteral("Korvane is already running on this desktop but did not answer")));
    EXPECT_EQ(first.state(), QProcess::Running);
}

// Ten thousand kept copies in the product folder: the running copy still
// answers a second start, and tells the copies in its own time (the told list
// lands in the settings afterwards). The bounds only catch a start that waits
// for the telling, which once took minutes; how long it takes is measured in
// bench/bench_start.
TEST_F(ProgramShell, KeptCopiesByTheThousandHoldUpNeitherTheStartNorItsSocket)
{
    const QString product = home.filePath("data/Korvane");
    for (int i = 0; i < 10000; ++i)
        writeRaw(product + QStringLiteral("/history.json.corrupt-%1").arg(1700000000 + i), "{");
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(socket); }, 90000)) << "the first copy listens";

    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {QStringLiteral("korvane://open?page=History")});
    ASSERT_TRUE(second.waitForFinished(90000)) << "the running copy answers the second start";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << "the link was handed over";
    EXPECT_EQ(first.state(), QProcess::Running);

    EXPECT_TRUE(spinUntil(
        [&] {
            const auto told = defaults->arrayValue(QStringLiteral("keptCopiesTold"));
            return told && !told->isEmpty();
        },
        90000))
        << "the copies are told";
}

} // namespace
} // namespace korvane::test
