// The watcher answers --help and --version without a display, and refuses a
// mistyped option in one line, before it starts watching.
#include "support/ProgramRun.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(WatchOptions, HelpVersionAndUnknownOptionsNeedNoDisplay)
{
    korvane::test::expectStandardOptions(QStringLiteral(KORVANE_WATCH_PATH), QStringLiteral("KorvaneWatch"));
}

// A display that is named but gone: one line of its own and a failure, not
// the toolkit's plugin advice and an abort.
TEST(WatchOptions, AGoneDisplayIsOneLineAndAFailure)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE"})
        env.remove(name);
    // A display number with no server behind it.
    int number = 4701;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    env.insert("DISPLAY", QStringLiteral(":%1").arg(number));
    QProcess watcher;
    watcher.setProcessEnvironment(env);
    watcher.start(QStringLiteral(KORVANE_WATCH_PATH), {});
    ASSERT_TRUE(watcher.waitForFinished(15000));
    EXPECT_EQ(watcher.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(watcher.exitCode(), 0);
    const QString error = QString::fromLocal8Bit(watcher.readAllStandardError());
    EXPECT_EQ(error, QStringLiteral("KorvaneWatch needs a graphical session: the X display :%1 cannot be reached.\n")
                         .arg(number));
}
