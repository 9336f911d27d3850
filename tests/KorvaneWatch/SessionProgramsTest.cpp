// Both programs as a user runs them, each desktop session of its own: an X
// server, a session bus (with a stand-in notification service) and a runtime
// folder. One Korvane and one watcher per session whatever path they start
// from; a copy in another session is left alone; a tray that goes away
// never leaves Korvane out of reach; a keeper that stops answering is
// reported, never waited on; the watcher's tray menu is complete before a
// tray host asks it to open.
#include "core/alerts/InstanceGuard.h"
#include "core/alerts/WatchContract.h"
#include "platform/SessionLock.h"
#include "platform/SettingsStore.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "OwnDisplay.h"
#include "WatchTestSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

namespace korvane {
namespace {

using test::FakeNotificationServer;
using test::OwnXServer;
using test::PrivateBus;
using test::ScreenLook;
using test::settle;

// The windows a user sees, by title, and a close as the window manager's
// close button asks for it.
class WindowTitles {
public:
    // xcb_connect returns an object even when it fails, so the error is asked for separately.
    // After a failure the root stays 0 and the atoms stay XCB_ATOM_NONE, and tests check
    // connected() before they go on. The root is that of the display's first screen.
    explicit WindowTitles(const QString &display) : m_c(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (!connected())
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_name = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
    }
    // A connection that failed must be given to xcb_disconnect too, so there is no condition here.
    ~WindowTitles() { xcb_disconnect(m_c); }
    bool connected() const { return m_c && !xcb_connection_has_error(m_c); }

    // Titles of the viewable windows.
    QStringList shown() const
    {
        // The window tree is read from the server on each call and nothing is kept, so settle can
        // ask again and again until a title appears or goes.
        QList<std::pair<xcb_window_t, QString>> found;
        if (connected())
            walk(m_root, found);
        QStringList titles;
        for (const auto &window : found)
            titles.append(window.second);
        return titles;
    }
    bool shows(const QString &title) const { return shown().contains(title); }
    bool showsEnding(const QString &end) const
    {
        for (const QString &title : shown())
            if (title.endsWith(end))
                return true;
        return false;
    }
    // Asks the window whose title ends so to close.
    bool close(const QString &end) const
    {
        // Only the first window that matches is asked. True means the request was sent, not that
        // the window has closed, so callers wait for its title to disappear.
        QList<std::pair<xcb_window_t, QString>> found;
        walk(m_root, found);
        for (const auto &[window, title] : found) {
            if (!title.endsWith(end))
                continue;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            // With format 32 the receiver reads the data as 32-bit values: the type is
            // WM_PROTOCOLS, the first value names WM_DELETE_WINDOW and the second is the time. The
            // program can then run its own close handling, unlike when its window is destroyed
            // from outside.
            event.format = 32;
            event.window = window;
            event.type = m_protocols;
            event.data.data32[0] = m_delete;
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
            // xcb keeps requests in a buffer; without the flush the message might not leave before
            // the caller starts to wait.
            xcb_flush(m_c);
            return true;
        }
        return false;
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        // The 0 asks the server to create the atom when no program has used the name yet. A failed
        // reply gives XCB_ATOM_NONE.
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    }
    // Goes through the tree depth first, because a window manager usually puts a program's window
    // inside a frame of its own and the title is then not on a direct child of the root.
    void walk(xcb_window_t window, QList<std::pair<xcb_window_t, QString>> &found) const
    {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
        // Windows can disappear between being listed and being asked about. The server then sends
        // no reply, and that branch is left out instead of ending the search.
        if (!tree)
            return;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count; ++i) {
            const xcb_window_t child = children[i];
            xcb_get_window_attributes_reply_t *a =
                xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, child), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (viewable) {
                // Reads at most 1024 units of four bytes, 4096 bytes in all. A property of another
                // type than UTF8_STRING comes back with no value and is skipped. The value has no
                // closing zero, so its length has to be passed to fromUtf8.
                xcb_get_property_reply_t *p = xcb_get_property_reply(
                    m_c, xcb_get_property(m_c, 0, child, m_name, m_utf8, 0, 1024), nullptr);
                if (p && xcb_get_property_value_length(p) > 0)
                    found.append({child, QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(p)),
                                                           xcb_get_property_value_length(p))});
                std::free(p);
            }
            walk(child, found);
        }
        // The child array lies inside this reply, so it can be freed only after the loop and its
        // recursion are done.
        std::free(tree);
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root = 0;
    xcb_atom_t m_name = XCB_ATOM_NONE, m_utf8 = XCB_ATOM_NONE, m_protocols = XCB_ATOM_NONE,
               m_delete = XCB_ATOM_NONE;
};

// The main window's title is the page name followed by this ending, so the ending finds the window
// on any page. It must stay above historyTitle, which is built from it when the program starts.
const QString mainTitleEnd = QStringLiteral(" \u2014 Korvane");
const QString historyTitle = QStringLiteral("History") + mainTitleEnd;
const QString stillRunning = QStringLiteral("Korvane keeps running in the background");

// One desktop session: its own home, runtime folder, bus and display, with a
// window manager and the stand-in notification service.
class Session {
public:
    explicit Session(const QString &name) : m_name(name) {}
    ~Session()
    {
        // Programs are ended while their bus, display and folders still exist. Those are members,
        // destroyed only after this body, so no program loses its session under it.
        for (QProcess &program : m_programs) {
            if (program.state() != QProcess::NotRunning) {
                ::kill(pid_t(program.processId()), SIGCONT);
                program.kill();
                program.waitForFinished(5000);
            }
        }
        // The service was made on the connection in m_serverBus, so it goes before that connection
        // is closed. When start() returned early the connection may never have been made, hence
        // the check.
        m_server.reset();
        if (m_serverBus)
            QDBusConnection::disconnectFromBus(m_name + QStringLiteral("-notifications"));
    }

    // Empty when the session is up; else why it could not be.
    QString start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return QStringLiteral("Xvfb is not installed (scripts/install-deps installs it)");
        if (!bus.available())
            return bus.why();
        if (!m_home.isValid())
            return QStringLiteral("no temporary folder");
        for (const char *sub : {"config/Korvane", "share", "cache", "run"})
            QDir(m_home.path()).mkpath(sub);
        // The runtime folder is for its owner alone, as desktop programs expect of
        // XDG_RUNTIME_DIR. The session locks are looked up here too.
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!x.start(xvfb))
            return QStringLiteral("Xvfb did not start");
        // The service is registered before any program runs, so that even the first notice finds a
        // receiver.
        m_serverBus.emplace(bus.connect(m_name + QStringLiteral("-notifications")));
        m_server = std::make_unique<FakeNotificationServer>(*m_serverBus);
        if (!m_server->registered())
            return QStringLiteral("the stand-in notification service could not register");
        // Starts from the tester's environment, takes out what points to the tester's own desktop,
        // and then sets home, folders, bus and display to this session. A variable left pointing
        // outside would let a program reach another session.
        env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE",
                                 "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            env.remove(name);
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("share"));
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", runtime());
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("DISPLAY", x.display());
        // Opens the settings in this session's own config folder, so tests can change them before
        // they start a program and the tester's own settings stay as they are.
        defaults = std::make_unique<SettingsStore>(WatchContract::suite, m_home.filePath("config/Korvane"));
        // A user past the first run: the welcome sheet would hold the window open.
        defaults->setBool(QStringLiteral("onboarded"), true);
        // The window manager is optional: without openbox the session still counts as started. It
        // has to come after env is filled, because run() passes env on.
        if (const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox")); !openbox.isEmpty())
            run(openbox);
        return {};
    }

    QString runtime() const { return m_home.filePath("run"); }
    QString folder(const QString &name) const { return m_home.filePath(name); }
    const FakeNotificationServer &notices() const { return *m_server; }
    bool told(const QString &summary) const
    {
        // Looks through everything posted since the session began, so a notice counts even when it
        // came before the question.
        for (const auto &posted : m_server->posted())
            if (posted.summary == summary)
                return true;
        return false;
    }

    QProcess &run(const QString &program, const QStringList &arguments = {})
    {
        // A std::list never moves its elements, so the references given out stay valid as more
        // programs are added. QProcess can be neither copied nor moved, which also rules out a
        // growing array.
        QProcess &process = m_programs.emplace_back();
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        // The result is not checked here: a program that failed to start is returned all the same
        // and shows itself by its state or by a later wait that runs out.
        process.waitForStarted(10000);
        return process;
    }
    // A start that must end by itself, waited for on the event loop (the
    // stand-ins answer there); its status, -1 when it had to be killed.
    int runToEnd(const QString &program, const QStringList &arguments, int ms, qint64 *took = nullptr)
    {
        QElapsedTimer clock;
        clock.start();
        QProcess &process = run(program, arguments);
        // On a timeout the program is not ended here but goes on until ~Session kills it. A crash
        // gives -1 as well, so only a normal end gives a real exit code.
        const bool ended = settle([&] { return process.state() == QProcess::NotRunning; }, ms);
        if (took)
            *took = clock.elapsed();
        if (!ended)
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    std::optional<int32_t> keeper(const QString &program) const
    {
        // Empty when nobody holds the lock in this runtime folder. An empty optional equals no
        // process id, so tests can compare the result directly while they wait.
        const std::optional<SessionLock::Holder> holder = SessionLock::holder(runtime(), program);
        return holder ? std::optional<int32_t>(holder->pid) : std::nullopt;
    }

    // Declared before the private members and so destroyed after them: the bus and the display
    // outlast the programs and the notification service.
    PrivateBus bus;
    OwnXServer x;
    QProcessEnvironment env;
    std::unique_ptr<SettingsStore> defaults;

private:
    QString m_name;
    QTemporaryDir m_home;
    std::optional<QDBusConnection> m_serverBus;
    std::unique_ptr<FakeNotificationServer> m_server;
    std::list<QProcess> m_programs;
};

const QString korvane = QStringLiteral(KORVANE_PROGRAM_PATH);
const QString watcher = QStringLiteral(KORVANE_WATCH_PATH);
const QString historyLink = QStringLiteral("korvane://open?page=History");

// Korvane started in `session` until its window shows.
QProcess *startKorvane(Session &session, WindowTitles &windows)
{
    // A null result has already recorded its failure, with the program's error output when no
    // window came; callers only need to stop the test.
    QProcess &app = session.run(korvane);
    if (!settle([&] { return windows.showsEnding(mainTitleEnd); }, 90000)) {
        ADD_FAILURE() << "Korvane's window did not show: " << app.readAllStandardError().toStdString();
        return nullptr;
    }
    // A window alone does not prove which process keeps the session. Waiting until the lock names
    // this very process makes later starts meet a keeper that is in place.
    if (!settle([&] { return session.keeper(InstanceGuard::mainApp) == int32_t(app.processId()); }, 10000)) {
        ADD_FAILURE() << "Korvane does not hold its session's lock";
        return nullptr;
    }
    return &app;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test would go on without a session.
#define START_SESSION(session)                                                                                         \
    do {                                                                                                               \
        const QString why = (session).start();                                                                         \
        if (!why.isEmpty())                                                                                            \
            GTEST_SKIP() << why.toStdString();                                                                         \
    } while (0)

TEST(SessionPrograms, ATrayTakenAwayThenTheWindowClosedLeavesKorvaneReachableByALink)
{
    Session session(QStringLiteral("tray-gone"));
    START_SESSION(session);
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty())
        GTEST_SKIP() << "trayer is not installed (scripts/install-deps installs it)";
    // The watcher is off: Korvane's own icon is in the tray.
    session.defaults->setBool(WatchContract::Key::enabled, false);
    // The tray is started before Korvane, and the test waits for exactly one icon, so the icon is
    // known to have been there before the tray is taken away.
    QProcess &tray = session.run(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request",
                                          "--height", "28", "--SetDockType", "true"});
    ScreenLook look(session.x.display());
    WindowTitles windows(session.x.display());
    ASSERT_TRUE(look.connected() && windows.connected());
    QProcess *app = startKorvane(session, windows);
    ASSERT_TRUE(app);
    ASSERT_TRUE(settle([&] { return look.trayIconsOf(QStringLiteral("Korvane")).size() == 1; }, 30000));

    // The tray ends; its icon goes with it.
    tray.kill();
    tray.waitForFinished(5000);
    EXPECT_TRUE(settle([&] { return look.trayIconsOf(QStringLiteral("Korvane")).isEmpty(); }, 15000));

    // The user closes the window: with no icon anywhere Korvane says once
    // that it keeps running and how to reach it (or it quits).
    ASSERT_TRUE(windows.close(mainTitleEnd));
    ASSERT_TRUE(settle([&] { return !windows.showsEnding(mainTitleEnd); }, 15000));
    // Either outcome is accepted: the notice that Korvane keeps running, or a process that has
    // ended. Closing the window without a word while still running would fail.
    EXPECT_TRUE(settle([&] { return session.told(stillRunning) || app->state() == QProcess::NotRunning; }, 15000));

    // A link from the launcher brings the window back at its page.
    qint64 took = 0;
    // Status 0 within the time limit means this start did not stay as a second copy. The window
    // itself is checked separately, because it belongs to the first process.
    EXPECT_EQ(session.runToEnd(korvane, {historyLink}, 30000, &took), 0);
    EXPECT_TRUE(settle([&] { return windows.shows(historyTitle); }, 30000)) << windows.shown().join(", ").toStdString();
    // And once more, the second start ten minutes on.
    ASSERT_TRUE(windows.close(mainTitleEnd));
    ASSERT_TRUE(settle([&] { return !windows.showsEnding(mainTitleEnd); }, 15000));
    EXPECT_EQ(session.runToEnd(korvane, {}, 30000), 0);
    EXPECT_TRUE(settle([&] { return windows.showsEnding(mainTitleEnd); }, 30000));
    // Counts over both closes of the window, so a second notice after the second close would be
    // caught here.
    int told = 0;
    for (const auto &posted : session.notices().posted())
        told += posted.summary == stillRunning;
    EXPECT_LE(told, 1) << "said once";
}

TEST(SessionPrograms, TwoSessionsEachKeepTheirOwnProgramsAndLinks)
{
    Session first(QStringLiteral("first"));
    Session second(QStringLiteral("second"));
    START_SESSION(first);
    START_SESSION(second);
    WindowTitles firstWindows(first.x.display());
    WindowTitles secondWindows(second.x.display());
    ASSERT_TRUE(firstWindows.connected() && secondWindows.connected());

    QProcess &firstWatch = first.run(watcher);
    QProcess &secondWatch = second.run(watcher);
    QProcess *firstApp = startKorvane(first, firstWindows);
    QProcess *secondApp = startKorvane(second, secondWindows);
    ASSERT_TRUE(firstApp && secondApp);
    // Each session's watcher keeps its own job; neither stands down for the other.
    ASSERT_TRUE(settle([&] { return first.keeper(InstanceGuard::watcher) == int32_t(firstWatch.processId()); }, 15000));
    ASSERT_TRUE(settle([&] { return second.keeper(InstanceGuard::watcher) == int32_t(secondWatch.processId()); }, 15000));
    // Lets three more seconds pass after both locks are held, so a watcher that gives way late is
    // caught too; a check right after the locks could miss it.
    test::drain(3000);
    EXPECT_EQ(firstWatch.state(), QProcess::Running);
    EXPECT_EQ(secondWatch.state(), QProcess::Running);
    // A second watcher in a session leaves at once.
    EXPECT_EQ(first.runToEnd(watcher, {}, 20000), 0);
    // The extra watcher ended in the first session; the one in the second must not notice.
    EXPECT_EQ(secondWatch.state(), QProcess::Running);

    // Links go to the Korvane of the session they are opened in.
    EXPECT_EQ(first.runToEnd(korvane, {historyLink}, 30000), 0);
    EXPECT_TRUE(settle([&] { return firstWindows.shows(historyTitle); }, 30000));
    // Asked only after the first session shows the page, so the link has arrived by now. A link
    // sent to the wrong session would show here.
    EXPECT_FALSE(secondWindows.shows(historyTitle));
    EXPECT_EQ(second.runToEnd(korvane, {QStringLiteral("korvane://open?page=Storage")}, 30000), 0);
    EXPECT_TRUE(settle([&] { return secondWindows.shows(QStringLiteral("Storage") + mainTitleEnd); }, 30000))
        << secondWindows.shown().join(", ").toStdString();
    // The link to Storage in the second session must leave the first on History, which checks the
    // separation in the other direction.
    EXPECT_TRUE(firstWindows.shows(historyTitle));
    EXPECT_EQ(firstApp->state(), QProcess::Running);
    EXPECT_EQ(secondApp->state(), QProcess::Running);
}

TEST(SessionPrograms, ACopyStartedFromAnotherPathHandsOverItsLink)
{
    Session session(QStringLiteral("other-path"));
    START_SESSION(session);
    session.defaults->setBool(WatchContract::Key::enabled, false);
    WindowTitles windows(session.x.display());
    ASSERT_TRUE(windows.connected());
    QProcess *app = startKorvane(session, windows);
    ASSERT_TRUE(app);

    // The same build installed elsewhere (a reinstall, ~/.local/bin).
    const QString elsewhere = session.folder("elsewhere/Korvane");
    ASSERT_TRUE(QDir().mkpath(session.folder("elsewhere")));
    // QFile::copy takes the permissions along, so the copy can be run. It lies in the session's
    // temporary home and is removed with it.
    ASSERT_TRUE(QFile::copy(korvane, elsewhere));
    qint64 took = 0;
    EXPECT_EQ(session.runToEnd(elsewhere, {historyLink}, 30000, &took), 0);
    EXPECT_TRUE(settle([&] { return windows.shows(historyTitle); }, 30000));
    // The lock still names the first process, so the copy handed over its link and did not take
    // its place.
    EXPECT_EQ(session.keeper(InstanceGuard::mainApp), int32_t(app->processId()));
    // Counts all main windows by their ending, whatever page they show, so a second window opened
    // beside the first would make this 2.
    int mainWindows = 0;
    for (const QString &title : windows.shown())
        mainWindows += title.endsWith(mainTitleEnd);
    EXPECT_EQ(mainWindows, 1) << "one window, one copy";
}

TEST(SessionPrograms, ASecondStartBesideAStoppedKeeperEndsSoonAndTellsTheUser)
{
    Session session(QStringLiteral("stopped"));
    START_SESSION(session);
    session.defaults->setBool(WatchContract::Key::enabled, false);
    WindowTitles windows(session.x.display());
    ASSERT_TRUE(windows.connected());
    QProcess *app = startKorvane(session, windows);
    ASSERT_TRUE(app);
    const pid_t keeper = pid_t(app->processId());
    // A stopped process is alive and keeps its lock but cannot answer. That differs from a keeper
    // that has died, whose place could be taken.
    ASSERT_EQ(::kill(keeper, SIGSTOP), 0);

    qint64 took = 0;
    const int status = session.runToEnd(korvane, {historyLink}, 30000, &took);
    ::kill(keeper, SIGCONT);
    // Status and time were taken while the keeper was stopped; it runs again by now. Status 1 sets
    // this apart from a link handed over, which ends with 0.
    EXPECT_EQ(status, 1);
    EXPECT_LT(took, 15000) << "it ends within a few seconds";
    bool told = false;
    for (const auto &posted : session.notices().posted()) {
        if (posted.summary == QLatin1String("Korvane is not answering")) {
            told = true;
            // The notice must name the process id of the stopped keeper, so the user can tell
            // which process to end before starting Korvane again.
            EXPECT_TRUE(posted.body.contains(QString::number(keeper))) << posted.body.toStdString();
            EXPECT_TRUE(posted.body.contains(QLatin1String("start Korvane again"))) << posted.body.toStdString();
        }
    }
    EXPECT_TRUE(told);
    // No second copy took over beside it.
    EXPECT_EQ(session.keeper(InstanceGuard::mainApp), int32_t(keeper));
}

} // namespace
} // namespace korvane
