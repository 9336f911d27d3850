#include "platform/AppLaunch.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace korvane {
namespace {

TEST(AppLaunch, ExecLinesBecomeArgumentsWithoutFieldCodes)
{
    struct Case {
        const char *exec;
        QStringList expected;
    };
    const QList<Case> cases{
        {"/usr/bin/editor %F", {"/usr/bin/editor"}},
        {"editor --new-window %U --class=%c", {"editor", "--new-window", "--class="}},
        {"\"/opt/My App/run\" --level=100%% %i", {"/opt/My App/run", "--level=100%"}},
        {"sh -c \"rm -rf ~; echo $HOME\"", {"sh", "-c", "rm -rf ~; echo $HOME"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppLaunch::commandLine(QString::fromUtf8(c.exec)), c.expected) << c.exec;
}

// A process table of folders: each with an "exe" link and a "stat" line.
void addProcess(const QString &proc, int pid, int ppid, const QString &exe)
{
    const QString dir = proc + QLatin1Char('/') + QString::number(pid);
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::link(exe, dir + QStringLiteral("/exe")));
    test::writeFile(dir, QStringLiteral("stat"),
                    QStringLiteral("%1 (a (b) c) S %2 1 1 0 -1").arg(pid).arg(ppid).toUtf8());
}

TEST(AppLaunch, RunningAppsAreTheTopProcessesOfAnEntrysProgram)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString program = root.filePath(QStringLiteral("bin/notes"));
    test::writeFile(root.path(), QStringLiteral("bin/notes"), "#!/bin/true\n");
    const QString other = root.filePath(QStringLiteral("bin/other"));
    test::writeFile(root.path(), QStringLiteral("bin/other"), "#!/bin/true\n");
    const QString apps = root.filePath(QStringLiteral("applications"));
    test::writeFile(apps, QStringLiteral("org.example.Notes.desktop"),
                    ("[Desktop Entry]\nType=Application\nName=Notes\nExec=" + program + " %U\n"
                     "[Desktop Action New]\nName=Ignored\nExec=/bin/false\n")
                        .toUtf8());
    test::writeFile(apps, QStringLiteral("hidden.desktop"),
                    ("[Desktop Entry]\nName=Other\nExec=" + other + "\nHidden=true\n").toUtf8());

    const QList<AppLaunch::DesktopApp> entries = AppLaunch::desktopApps({apps});
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, QStringLiteral("org.example.Notes"));
    EXPECT_EQ(entries[0].program, QFileInfo(program).canonicalFilePath());

    const QString proc = root.filePath(QStringLiteral("proc"));
    addProcess(proc, 100, 1, program);
    addProcess(proc, 101, 100, program); // a helper of the same instance
    addProcess(proc, 200, 1, other);     // hidden entry: not an app
    addProcess(proc, 300, 1, program);   // a second instance
    const QList<AppLaunch::RunningDesktopApp> running = AppLaunch::runningApps(entries, proc);
    ASSERT_EQ(running.size(), 2);
    for (const AppLaunch::RunningDesktopApp &app : running) {
        EXPECT_EQ(app.desktopID, QStringLiteral("org.example.Notes"));
        EXPECT_EQ(app.name, QStringLiteral("Notes"));
        EXPECT_EQ(app.path, QFileInfo(program).canonicalFilePath());
    }
    EXPECT_EQ((QSet<int32_t>{running[0].pid, running[1].pid}), (QSet<int32_t>{100, 300}));

    // The same processes from a table already read give the same rows.
    const QList<AppLaunch::OwnProcess> table{
        {100, 1, program}, {101, 100, program}, {200, 1, other}, {300, 1, program}};
    EXPECT_EQ(AppLaunch::runningApps(entries, table), running);
}

TEST(AppLaunch, OpeningAPathNothingLaunchesFails)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    EXPECT_FALSE(AppLaunch::open(root.filePath(QStringLiteral("missing")), {}));
    // Not executable, no entry: nothing is started.
    test::writeFile(root.path(), QStringLiteral("plain.txt"), "text");
    EXPECT_FALSE(AppLaunch::open(root.filePath(QStringLiteral("plain.txt")), {}));
}

// Where the window system can't say which application is in front, every
// one may be the one the user works in; where it says none is, none is.
TEST(AppLaunch, TheApplicationInFrontIsUnknownOutsideAnX11SessionAndThenAnyMayBe)
{
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-7");
    const AppLaunch::Frontmost onWayland = AppLaunch::frontmost();
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    const AppLaunch::Frontmost withoutDisplay = AppLaunch::frontmost();
    if (!wayland.isNull())
        qputenv("WAYLAND_DISPLAY", wayland);
    if (!display.isNull())
        qputenv("DISPLAY", display);

    for (const AppLaunch::Frontmost &front : {onWayland, withoutDisplay}) {
        EXPECT_FALSE(front.known);
        EXPECT_TRUE(front.mayBeInFront(1234));
    }
    const AppLaunch::Frontmost noneInFront{true, std::nullopt};
    EXPECT_FALSE(noneInFront.mayBeInFront(1234));
    const AppLaunch::Frontmost editor{true, 1234};
    EXPECT_TRUE(editor.mayBeInFront(1234));
    EXPECT_FALSE(editor.mayBeInFront(99));
}

// A virtual display of the test's own, and a client on it that plays the
// window manager: it makes windows and says which one is in front.
class OwnDisplay {
public:
    OwnDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_why = "Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        for (int n = 131; n < 250 && m_number == 0; ++n) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                m_number = n;
        }
        m_server.start(xvfb, {QStringLiteral(":%1").arg(m_number), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000)) {
            m_why = "Xvfb did not start";
            return;
        }
        const QByteArray name = ":" + QByteArray::number(m_number);
        // The server takes a moment to listen (longer on a loaded machine).
        for (QDeadlineTimer wait(15000); !wait.hasExpired() && m_server.state() != QProcess::NotRunning;
             QThread::msleep(50)) {
            m_c = xcb_connect(name.constData(), nullptr);
            if (!xcb_connection_has_error(m_c))
                break;
            xcb_disconnect(m_c);
            m_c = nullptr;
        }
        if (!m_c) {
            m_why = "Xvfb could not open its display";
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_active = atom("_NET_ACTIVE_WINDOW");
        m_pid = atom("_NET_WM_PID");
    }
    ~OwnDisplay()
    {
        if (m_c)
            xcb_disconnect(m_c);
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    const char *why() const { return m_c ? nullptr : m_why; }
    QByteArray name() const { return ":" + QByteArray::number(m_number); }

    xcb_window_t window(std::optional<uint32_t> pid)
    {
        const xcb_window_t w = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid)
            setPID(w, *pid);
        sync();
        return w;
    }
    void setPID(xcb_window_t w, uint32_t pid)
    {
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, m_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        sync();
    }
    // The window in front, 0 for none, or no property at all.
    void setActive(std::optional<xcb_window_t> w)
    {
        if (w)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, m_active, XCB_ATOM_WINDOW, 32, 1, &*w);
        else
            xcb_delete_property(m_c, m_root, m_active);
        sync();
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    // A round trip: the server has done (and sent the events of) all asked before.
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    QProcess m_server;
    int m_number = 0;
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_active = XCB_ATOM_NONE;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    const char *m_why = "no display";
};

// The window in front is followed as it changes, on one kept connection that
// asks again only after a change: a window that names its program late is
// still found, and a display that goes away is let go.
TEST(AppLaunch, TheApplicationInFrontFollowsTheActiveWindow)
{
    OwnDisplay x;
    if (x.why())
        GTEST_SKIP() << x.why();
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    qputenv("DISPLAY", x.name());

    const auto seen = [] {
        const AppLaunch::Frontmost front = AppLaunch::frontmost();
        return std::pair(front.known, front.pid);
    };
    using Pair = std::pair<bool, std::optional<int32_t>>;
    // No window manager has said anything yet.
    EXPECT_EQ(seen(), Pair(false, std::nullopt));
    const xcb_window_t editor = x.window(4242);
    const xcb_window_t browser = x.window(4343);
    const xcb_window_t late = x.window(std::nullopt);
    x.setActive(editor);
    EXPECT_EQ(seen(), Pair(true, 4242));
    EXPECT_EQ(seen(), Pair(true, 4242));
    x.setActive(browser);
    EXPECT_EQ(seen(), Pair(true, 4343));
    x.setActive(late);
    EXPECT_EQ(seen(), Pair(false, std::nullopt));
    // Named after it came to the front: found at the next question.
    x.setPID(late, 4444);
    EXPECT_EQ(seen(), Pair(true, 4444));
    x.setActive(xcb_window_t(0));
    EXPECT_EQ(seen(), Pair(true, std::nullopt));
    x.setActive(std::nullopt);
    EXPECT_EQ(seen(), Pair(false, std::nullopt));
    x.setActive(editor);
    EXPECT_EQ(seen(), Pair(true, 4242));

    // Another display (or none) is asked afresh.
    qunsetenv("DISPLAY");
    EXPECT_EQ(seen(), Pair(false, std::nullopt));
    qputenv("DISPLAY", x.name());
    EXPECT_EQ(seen(), Pair(true, 4242));

    if (!wayland.isNull())
        qputenv("WAYLAND_DISPLAY", wayland);
    if (!session.isNull())
        qputenv("XDG_SESSION_TYPE", session);
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
}

} // namespace
} // namespace korvane
