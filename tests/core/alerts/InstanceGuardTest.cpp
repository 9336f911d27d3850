/*
 * Checks how one copy of a program per session is chosen to keep a job, and when a helper is
 * started. The choice rests on a lock in the session's runtime folder: real child processes
 * compete for it in one test, and claims within this process in another. The children report on
 * standard output whether they keep the job or yield to a process id, and the tests compare that
 * with what the lock itself says about its holder.
 */
#include "core/alerts/InstanceGuard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvane {
namespace {

using InstanceGuard::HelperStart;

// A start that is already pending wins over everything else. A running helper is started again
// only when it is being replaced as outdated, and then after a delay. One that is not running
// starts now, unless it was just registered, which also calls for a delay.
TEST(InstanceGuardTest, HelperStartDecisions)
{
    using K = HelperStart::Kind;
    const struct {
        bool running, justRegistered, replacingOutdated, startPending;
        HelperStart start;
    } cases[] = {
        {false, false, true, true, {K::none}},
        {true, false, true, false, {K::afterDelay, 2}},
        {true, true, false, false, {K::none}},
        {false, true, false, false, {K::afterDelay, 3}},
        {false, false, false, false, {K::now}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InstanceGuard::helperStart(c.running, c.justRegistered, c.replacingOutdated,
                                             c.startPending),
                  c.start);
}

// A session's runtime folder: owner-only, as the login manager makes it.
struct Session {
    Session()
    {
        // The folder member exists before this body runs, so its path can be used here.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Prepares a child without starting it. Only the child's environment points to this session's
    // folder; the test's own is left alone.
    void copy(QProcess &process, const QStringList &arguments = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir.path());
        process.setProcessEnvironment(env);
        process.setProgram(KORVANE_HELPER_guard_copy);
        process.setArguments(arguments);
    }
    QTemporaryDir dir;
};

// For a child that stays alive, so its end cannot be waited for. Returns an empty string if no
// whole line arrives, which then fails the caller's comparison.
QString readLine(QProcess &process)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(30000))
            return {};
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// For a child that exits by itself. A failed start or a timeout gives an empty string.
QString runToEnd(QProcess &process)
{
    process.start();
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST(InstanceGuardTest, OneCopyPerSessionWhateverItsPathAndOtherSessionsNeverCount)
{
    // Declared before the processes, so the folders outlive them when the test ends.
    Session mine;
    Session other;
    ASSERT_TRUE(mine.dir.isValid() && other.dir.isValid());

    QProcess first;
    mine.copy(first, {"stay"});
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    // This line also orders the test: once it has been read, the first copy has made its claim and
    // the second cannot get ahead of it.
    ASSERT_EQ(readLine(first), "keep");
    const int firstPid = int(first.processId());

    // The same program from another path is the same program.
    const QString copied = mine.dir.filePath("elsewhere");
    ASSERT_TRUE(QFile::copy(KORVANE_HELPER_guard_copy, copied));
    QProcess second;
    mine.copy(second);
    second.setProgram(copied);
    EXPECT_EQ(runToEnd(second), QString("yield %1").arg(firstPid));

    // A copy of another session keeps its own job, and this test's process
    // (with no lock) is nobody's keeper.
    QProcess elsewhere;
    other.copy(elsewhere);
    EXPECT_EQ(runToEnd(elsewhere), "keep");
    EXPECT_TRUE(SessionLock::held(mine.dir.path(), "guard-copy"));
    EXPECT_FALSE(SessionLock::held(other.dir.path(), "guard-copy"));
    ASSERT_TRUE(SessionLock::holder(mine.dir.path(), "guard-copy"));
    EXPECT_EQ(SessionLock::holder(mine.dir.path(), "guard-copy")->pid, firstPid);

    // The keeper ends however it ends: the next copy keeps the job.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_FALSE(SessionLock::held(mine.dir.path(), "guard-copy"));
    QProcess third;
    mine.copy(third);
    EXPECT_EQ(runToEnd(third), "keep");
}

TEST(InstanceGuardTest, ALockHeldInThisProcessAndAFolderOthersMayEnter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        // The claim owns the lock; leaving this block releases it, as the checks below the block
        // show.
        InstanceGuard::Claim first = InstanceGuard::claim(dir.path(), "job");
        ASSERT_TRUE(first.lock);
        EXPECT_FALSE(first.yields);
        // Asking who holds it takes nothing away from the holder.
        EXPECT_TRUE(SessionLock::held(dir.path(), "job"));
        EXPECT_EQ(SessionLock::holder(dir.path(), "job")->pid, ::getpid());
        // Holding the lock in the same process gives no right to a second claim on the same job,
        // while another job name has a lock of its own.
        EXPECT_TRUE(InstanceGuard::claim(dir.path(), "job").yields);
        EXPECT_FALSE(InstanceGuard::claim(dir.path(), "other-job").yields);
    }
    EXPECT_FALSE(SessionLock::held(dir.path(), "job"));
    EXPECT_FALSE(SessionLock::holder(dir.path(), "job"));

    // No session to tell apart: every copy keeps the job.
    const InstanceGuard::Claim none = InstanceGuard::claim(std::nullopt, "job");
    EXPECT_FALSE(none.yields);
    EXPECT_FALSE(none.lock);

    // A link planted at the lock's path is not followed.
    ASSERT_TRUE(QFile::link(dir.filePath("target"), SessionLock::lockPath(dir.path(), "planted")));
    EXPECT_FALSE(SessionLock::take(dir.path(), "planted"));
    EXPECT_FALSE(QFile::exists(dir.filePath("target")));

    // A runtime folder that others may enter is no session's own.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    EXPECT_FALSE(SessionLock::runtimeFolder());
    // Same folder, owner-only again, and now it is accepted: the permissions alone made the
    // difference.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(SessionLock::runtimeFolder(), dir.path());
    qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
} // namespace korvane
