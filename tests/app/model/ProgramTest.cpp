// The real program, headless, on the live machine: it samples, keeps its
// session file private, and a second start carries the first one's readings on.
#include "app/model/SavedSession.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// Runs the built program as a child process whose home and XDG folders lie in a temporary
// directory, and judges it from outside by its saved session, file modes, exit status and error
// output. The directory belongs to the fixture, so two calls of run() in one test share saved
// state, while another test starts with none. The display test launches the program itself,
// because run() forces the offscreen platform, which needs no display.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir().mkpath(home.filePath("run"));
        // The XDG rules want the runtime folder open to its owner alone, and mkpath leaves the
        // mode to the umask.
        QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString sessionPath() const { return home.filePath("data/Korvane/session.json"); }

    // Runs the program for `seconds` and ends it with SIGTERM; what it saved meanwhile.
    std::optional<SavedSession> run(int seconds)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Keeps the child off the desktop's session bus; the runtime folder set above holds no bus
        // socket to fall back on.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(KORVANE_PROGRAM_PATH), {});
        EXPECT_TRUE(program.waitForStarted(5000));
        QDeadlineTimer deadline(seconds * 1000);
        while (!deadline.hasExpired()) {
            EXPECT_EQ(program.state(), QProcess::Running) << "the program ended early";
            if (program.state() != QProcess::Running)
                break;
            QThread::msleep(250);
        }
        // On Unix this sends SIGTERM. Reading the file only after the wait lets a write made
        // during shutdown count too.
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(10000));
        return SavedSession::decode(readAll(sessionPath()));
    }

    QTemporaryDir home;
};

int startEvents(const SavedSession &session)
{
    // Events carry over between runs, so the count equals the number of starts in the saved
    // history: 1 after the first run, 2 after the second.
    return int(std::count_if(session.events.cbegin(), session.events.cend(),
                             [](const VeskEvent &e) { return e.title == QStringLiteral("Monitoring started"); }));
}

TEST_F(Program, SavesItsSessionPrivatelyAndASecondStartRestoresIt)
{
    const std::optional<SavedSession> first = run(15);
    ASSERT_TRUE(first) << "no usable session.json";
    EXPECT_EQ(modeOf(sessionPath()), 0600u);
    EXPECT_EQ(modeOf(home.filePath("data/Korvane")), 0700u);
    // Fatal, because first() on an empty list is undefined.
    ASSERT_GE(first->samples.size(), 1);
    EXPECT_GT(first->samples.first().processCount, 0);
    EXPECT_EQ(startEvents(*first), 1);

    const std::optional<SavedSession> second = run(15);
    ASSERT_TRUE(second);
    EXPECT_EQ(startEvents(*second), 2);
    // The first run's readings come back and are saved again with the new ones.
    ASSERT_GT(second->samples.size(), first->samples.size());
    // The oldest entry must be the same one: a longer list alone could also come from a second run
    // that merely sampled more.
    EXPECT_EQ(second->samples.first().date, first->samples.first().date);
    EXPECT_EQ(second->events.first().id, first->events.first().id);
}

TEST_F(Program, WithoutADisplayOrWithAGoneOneItSaysSoInOneLine)
{
    // A display number with no server behind it.
    int number = 4701;
    // Steps past numbers whose socket file exists: if X4701 is there, :4702 is tried next.
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const QString gone = QStringLiteral(":%1").arg(number);
    struct Case {
        QString display;
        QString line;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("Korvane needs a graphical session: DISPLAY is not set.\n")},
        {gone, QStringLiteral("Korvane needs a graphical session: the X display %1 cannot be reached.\n").arg(gone)},
    };
    for (const Case &c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Any of these could steer Qt to another platform or display than the case intends. An
        // empty display then leaves DISPLAY unset.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            env.remove(name);
        if (!c.display.isEmpty())
            env.insert("DISPLAY", c.display);
        env.insert("HOME", home.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KORVANE_PROGRAM_PATH), {});
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(program.exitCode(), 0);
        // Compares the whole error output, so an extra line from Qt fails the test as well.
        EXPECT_EQ(QString::fromUtf8(program.readAllStandardError()), c.line);
    }
}

} // namespace
} // namespace korvane::test
