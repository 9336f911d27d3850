#include "platform/AppLaunch.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
} // namespace korvane
