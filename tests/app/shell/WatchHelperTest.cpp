// The watcher's login item and process, with a stand-in watcher program:
// the autostart entry, launching, the switch, and replacing an outdated copy.
#include "app/shell/WatchHelper.h"
#include "app/shell/LoginItem.h"
#include "app/shell/WatcherProcess.h"
#include "core/alerts/InstanceGuard.h"
#include "platform/DesktopEntry.h"
#include "platform/SettingsStore.h"
#include "core/sampling/ProcessRecord.h"
#include "shim/vq.h"
#include "support/TestSupport.h"
#include "app/model/ModelFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvane::test {
namespace {

// Drives the watcher's switch, login entry and process handling against real child processes, with
// files, settings and session folder kept in a temporary folder for each fixture test. The fixture
// sets the environment before anything is launched, because children inherit it at their start.
// Tests typically change a setting, call apply() and then wait, since processes appear and end in
// their own time. This wait reports whether the condition came true within the limit; a condition
// that is always false turns it into a plain pause that keeps the event loop's work going.
bool spin(const std::function<bool()> &condition, int milliseconds = 10000)
{
    return spinUntil(condition, milliseconds);
}

// Members are destroyed in reverse order, so the settings store goes before the clock it was
// given, and the folder goes last of all.
class WatchHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(folder.isValid());
        // A copy of the stand-in per test, so its copies are only this test's.
        program = folder.filePath(QStringLiteral("bin/KorvaneWatch"));
        QDir().mkpath(folder.filePath(QStringLiteral("bin")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_HELPER_stand_in_watch), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        defaults = std::make_unique<SettingsStore>(QStringLiteral("com.korvane.mac"), folder.filePath("config"), clock);
        env.set("STAND_IN_WATCH_LOG", QFile::encodeName(folder.filePath(QStringLiteral("starts.log"))));
        // A session of the test's own: its watchers keep that session's job.
        QDir().mkpath(folder.filePath(QStringLiteral("run")));
        // The XDG base directory rules ask for a runtime folder that only its owner can access.
        QFile::setPermissions(folder.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.set("XDG_RUNTIME_DIR", QFile::encodeName(folder.filePath(QStringLiteral("run"))));
    }

    // Copies are killed outright because one may ignore a polite request. The wait lets them leave
    // the process table before the temporary folder is removed; its result is not checked, so
    // running out of time does not fail the test.
    void TearDown() override
    {
        for (const WatcherProcess::Identity &copy : WatcherProcess::running(program))
            WatcherProcess::forceTerminate(copy);
        spin([this] { return WatcherProcess::running(program).isEmpty(); }, 5000);
    }

    // The helper receives plain pointers to the fixture's settings and clock, so it must not
    // outlive the fixture. The build "2.0" is what a stored watcher build is measured against.
    WatchHelper::Environment environment()
    {
        WatchHelper::Environment e;
        e.watcherProgram = program;
        e.mainProgram = QCoreApplication::applicationFilePath();
        e.autostartFolder = folder.filePath(QStringLiteral("autostart"));
        e.defaults = defaults.get();
        e.clock = &clock;
        e.ownBuild = QStringLiteral("2.0");
        e.post = [this](const QString &name, const QMap<QString, QString> &) { posted.append(name); };
        return e;
    }

    // Counts line ends, so a start counts once its whole line has been written.
    int starts() const { return int(readAll(folder.filePath(QStringLiteral("starts.log"))).count('\n')); }

    QTemporaryDir folder;
    QString program;
    FakeClock clock;
    std::unique_ptr<SettingsStore> defaults;
    ScopedEnvironment env;
    QStringList posted;
};

TEST_F(WatchHelperTest, SwitchedOnItWritesTheAutostartEntryAndStartsTheWatcherOnce)
{
    WatchHelper helper(environment());
    EXPECT_TRUE(helper.installed());
    EXPECT_FALSE(helper.decided());
    EXPECT_EQ(helper.status(), LoginItem::Status::notRegistered);

    defaults->setBool(WatchContract::Key::enabled, true);
    helper.apply();
    EXPECT_EQ(helper.status(), LoginItem::Status::enabled);
    const QString entry = QString::fromUtf8(readAll(folder.filePath(QStringLiteral("autostart/korvane-watch.desktop"))));
    QString exec;
    // The Exec value has two layers: the entry's string escapes are undone here, then the quoting
    // is undone when the arguments are split. The 5 skips the characters of "Exec=".
    for (const QString &line : entry.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            exec = DesktopEntry::unescapedValue(QStringView(line).mid(5));
    EXPECT_EQ(DesktopEntry::execArguments(exec), QStringList{program});

    // Just registered: the start follows after a short delay, once.
    EXPECT_TRUE(helper.startPending());
    EXPECT_TRUE(spin([&] { return helper.running(); }));
    // Repeated calls, with and without time passing, must not launch a second copy while one runs.
    helper.apply();
    clock.advance(1);
    helper.apply();
    // The copy shows in the process table before it has logged its start.
    EXPECT_TRUE(spin([&] { return starts() >= 1; }));
    // Gives a mistaken second start 200 ms to reach the log, since the count would otherwise be
    // checked too early to notice it.
    spin([] { return false; }, 200);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(WatcherProcess::running(program).size(), 1);

    // Off: the entry goes and the watcher is asked to quit.
    defaults->setBool(WatchContract::Key::enabled, false);
    // The entry must be gone as soon as apply() returns, whereas the watcher's exit is waited for.
    helper.apply();
    EXPECT_EQ(helper.status(), LoginItem::Status::notRegistered);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("autostart/korvane-watch.desktop"))));
    EXPECT_TRUE(spin([&] { return !helper.running(); }));
}

TEST_F(WatchHelperTest, AMissingWatcherIsNotFoundAndAHiddenEntryCountsAsOff)
{
    // Removed before the helper exists, so that its first look already misses the program. Removed
    // later, it could still be reported as installed until the next recheck.
    QFile::remove(program);
    WatchHelper helper(environment());
    EXPECT_FALSE(helper.installed());
    EXPECT_EQ(helper.status(), LoginItem::Status::notFound);

    writeFile(folder.path(), QStringLiteral("autostart/korvane.desktop"),
              "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
    // The entry was written without the helper's knowledge, so the statuses have to be read again.
    // Hidden=true makes an existing autostart file count as absent.
    helper.refreshStatuses();
    EXPECT_FALSE(helper.mainAppLoginEnabled());
    // An empty result means success. Switching on starts from the hidden entry, so it must leave
    // one that is no longer hidden.
    EXPECT_EQ(helper.setMainAppLogin(true), std::nullopt);
    EXPECT_TRUE(helper.mainAppLoginEnabled());
    EXPECT_EQ(helper.setMainAppLogin(false), std::nullopt);
    EXPECT_FALSE(helper.mainAppLoginEnabled());
}

// Whether the watcher program is there is looked up again once a minute,
// and at once after launching it failed.
TEST_F(WatchHelperTest, TheWatcherProgramIsLookedForAgainEachMinuteAndAfterAFailedLaunch)
{
    WatchHelper helper(environment());
    EXPECT_TRUE(helper.installed());
    ASSERT_TRUE(QFile::remove(program));
    EXPECT_TRUE(helper.installed()) << "looked at less than a minute ago";
    // Advancing by exactly the interval is enough to trigger a new look.
    clock.advance(WatchHelper::installedRecheck);
    EXPECT_FALSE(helper.installed());

    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_HELPER_stand_in_watch), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A negative answer is kept as well: the program is back, yet it is reported missing until
    // another full interval has passed.
    EXPECT_FALSE(helper.installed());
    clock.advance(WatchHelper::installedRecheck);
    EXPECT_TRUE(helper.installed());

    ASSERT_TRUE(QFile::remove(program));
    defaults->setBool(WatchContract::Key::enabled, true);
    // The clock does not move after this removal, so only the failed launch can turn the
    // remembered answer to false.
    helper.apply();
    EXPECT_FALSE(helper.installed());
    EXPECT_FALSE(helper.running());
}

TEST_F(WatchHelperTest, AnOutdatedWatcherThatIgnoresTheRequestIsForcedAndReplaced)
{
    defaults->setBool(WatchContract::Key::enabled, true);
    // Must be set before the launch. The running copy keeps the value it started with, so
    // resetting it below affects only the replacement.
    env.set("STAND_IN_WATCH_STUBBORN", "1");
    ASSERT_TRUE(WatcherProcess::launch(program));
    ASSERT_TRUE(spin([this] { return WatcherProcess::running(program).size() == 1; }));
    const WatcherProcess::Identity old = WatcherProcess::running(program).first();
    env.set("STAND_IN_WATCH_STUBBORN", "0");
    // Differs from the helper's own build "2.0", which is what makes the running copy outdated.
    defaults->setText(WatchContract::Key::build, QStringLiteral("1.0"));

    // The fake clock moves only when told to, while this test waits for the grace period to pass
    // in real time.
    SystemClock &wall = SystemClock::shared();
    WatchHelper::Environment e = environment();
    e.clock = &wall;
    WatchHelper helper(e);
    ASSERT_TRUE(helper.outdated());
    helper.apply();
    EXPECT_TRUE(helper.replacementPending());
    // The stored build is cleared as soon as the replacement begins, so outdated() turns false
    // while the old copy still lives. From then on replacementPending() shows that the work is
    // unfinished.
    EXPECT_FALSE(defaults->value(WatchContract::Key::build).has_value());
    EXPECT_FALSE(helper.outdated());

    // The old copy ignores SIGTERM: while it lives, nothing else starts.
    helper.apply();
    spin([] { return false; }, 500);
    EXPECT_TRUE(WatcherProcess::alive(old));
    EXPECT_TRUE(helper.replacementPending());
    EXPECT_EQ(starts(), 1);

    // After the grace period it is forced, and then the new copy starts.
    EXPECT_TRUE(spin([&] { return !WatcherProcess::alive(old); }, 8000));
    EXPECT_TRUE(spin([&] { return !helper.replacementPending() && helper.running(); }, 5000));
    // The new copy keeps the session's job once it has taken it.
    ASSERT_TRUE(spin([this] { return WatcherProcess::running(program).size() == 1; }));
    const QList<WatcherProcess::Identity> now = WatcherProcess::running(program);
    EXPECT_NE(now.first().pid, old.pid);
    // Waits for the second start to be logged; the exact count after it then catches a third.
    EXPECT_TRUE(spin([&] { return starts() >= 2; }));
    EXPECT_EQ(starts(), 2);
}

// The system can hand a process number to another process, so a kill must also match the start
// time and the path. Each is altered alone here, with the number left correct.
TEST_F(WatchHelperTest, ForcingNeverHitsAProcessWhoseIdentityChanged)
{
    ASSERT_TRUE(WatcherProcess::launch(program));
    ASSERT_TRUE(spin([this] { return WatcherProcess::running(program).size() == 1; }));
    WatcherProcess::Identity copy = WatcherProcess::running(program).first();
    WatcherProcess::Identity otherStart = copy;
    // One microsecond is enough to make it a different process.
    otherStart.startUsec += 1;
    EXPECT_FALSE(WatcherProcess::forceTerminate(otherStart));
    WatcherProcess::Identity otherPath = copy;
    otherPath.path = "/usr/bin/true";
    EXPECT_FALSE(WatcherProcess::forceTerminate(otherPath));
    // Shows that neither refused call did harm. The unaltered identity then succeeds, so the
    // refusals came from the changed fields.
    EXPECT_TRUE(WatcherProcess::alive(copy));
    EXPECT_TRUE(WatcherProcess::forceTerminate(copy));
    EXPECT_TRUE(spin([&] { return !WatcherProcess::alive(copy); }));
}

// Whether the watcher runs is this session's: the copy holding the session's
// watcher lock counts, whatever it runs and whether or not the reading's
// table caught it; a copy of the program that does not hold the lock (one of
// another session) never counts, and the keeper stops counting once it ends.
TEST_F(WatchHelperTest, RunningIsTheSessionsKeeper)
{
    // An unrelated live process whose record below claims the watcher's path: by the table alone
    // it looks like a copy, but it holds no lock.
    QProcess elsewhere;
    elsewhere.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(elsewhere.waitForStarted());
    ProcessRecord copy;
    copy.pid = int32_t(elsewhere.processId());
    copy.uid = ::getuid();
    // The real start time is read so that the record matches the live process; otherwise it could
    // be turned down for that reason and not for the missing lock.
    ASSERT_EQ(vq_process_start(copy.pid, &copy.startSec, &copy.startUsec), 0);
    copy.path = QFileInfo(program).canonicalFilePath();
    {
        WatchHelper helper(environment());
        helper.observe({copy});
        EXPECT_FALSE(helper.running()) << "a copy without the session's lock";
    }

    QProcess keeper;
    keeper.start(QStringLiteral(KORVANE_HELPER_guard_copy), {QStringLiteral("stay"), InstanceGuard::watcher});
    ASSERT_TRUE(keeper.waitForStarted());
    // The keeper prints "keep" when it has the lock, so waiting for that line avoids checking too
    // early. It inherits the test's runtime folder and so belongs to the same session.
    ASSERT_TRUE(keeper.waitForReadyRead(5000));
    ASSERT_EQ(keeper.readLine().trimmed(), "keep");
    // Keeps the user and the path of the other record; only the process number and start time
    // become the keeper's.
    ProcessRecord listed = copy;
    listed.pid = int32_t(keeper.processId());
    ASSERT_EQ(vq_process_start(listed.pid, &listed.startSec, &listed.startUsec), 0);
    // The second row lists only the copy without the lock, yet the keeper still counts. The third
    // lists the keeper under a user number one higher, and that entry rules it out.
    const struct {
        const char *label;
        QList<ProcessRecord> table;
        bool running;
    } cases[] = {
        {"listed", {copy, listed}, true},
        {"not in the table yet", {copy}, true},
        {"listed as another user's", {[&] { ProcessRecord r = listed; r.uid += 1; return r; }()}, false},
    };
    for (const auto &c : cases) {
        // A new helper for each row keeps one row's reading from reaching the next.
        WatchHelper helper(environment());
        helper.observe(c.table);
        EXPECT_EQ(helper.running(), c.running) << c.label;
    }

    WatchHelper helper(environment());
    helper.observe({listed});
    EXPECT_TRUE(helper.running());
    keeper.kill();
    // Waiting also collects the ended child, so it does not linger in the process table. No new
    // reading follows, so running() itself has to notice that the keeper is gone.
    keeper.waitForFinished();
    EXPECT_FALSE(helper.running()) << "ended since the reading";
    elsewhere.kill();
    elsewhere.waitForFinished();
}

TEST(LoginItem, ExecQuotesAPathSoItReadsBackWhole)
{
    // The paths go from plain, through spaces, to a double quote, dollar sign, backtick and
    // backslash, the characters that need escaping inside a quoted Exec argument.
    for (const QString &path : {QStringLiteral("/opt/Korvane/KorvaneWatch"), QStringLiteral("/home/a b/Korvane Watch"),
                                QStringLiteral("/tmp/we\"ird$`\\name")}) {
        const QString exec = DesktopEntry::unescapedValue(LoginItem::execQuoted(path));
        EXPECT_EQ(DesktopEntry::execArguments(exec), QStringList{path}) << path.toStdString();
    }
    // Spaces around the equals sign are accepted, and the key counts only inside the [Desktop
    // Entry] group.
    EXPECT_TRUE(LoginItem::hidden(QStringLiteral("[Desktop Entry]\nHidden = true\n")));
    EXPECT_FALSE(LoginItem::hidden(QStringLiteral("[Desktop Entry]\nHidden=false\n")));
    EXPECT_FALSE(LoginItem::hidden(QStringLiteral("[Other]\nHidden=true\n")));
}

} // namespace
} // namespace korvane::test
