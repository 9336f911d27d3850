/*
 * Checks that a process can be put into a low-priority band, read back and taken out again.
 * Reading is tested on a made-up proc and cgroup tree, so its results don't depend on the machine.
 * The other tests start a real sleeping child and name it by pid, start time, user and executable
 * path. Whether the band can be entered depends on the rights of the user running the test, so a
 * refusal is accepted unless the process holds CAP_SYS_NICE.
 */
#include "platform/BackgroundBand.h"

#include "shim/vq.h"
#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

using namespace korvane;

namespace {

// Whether this test process holds CAP_SYS_NICE in its effective set.
bool mayRenice()
{
    // The kernel lists the capability sets of the reading process here. If the file can't be
    // opened or has no CapEff line, the answer is no, and the band test then accepts a refusal.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            // Skips the seven characters of "CapEff:", trims the tab after it and reads the rest
            // as hexadecimal.
            const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
            // CAP_SYS_NICE is bit 23, so a mask of 800000 in hexadecimal gives true. Text that
            // doesn't parse gives false.
            return ok && (caps & (1ull << 23)) != 0;
        }
    }
    return false;
}

// A child of our own that sleeps until the test ends.
struct Child {
    QProcess process;
    int32_t pid = 0;
    // The start time goes with the pid wherever the child is named, since a pid alone may later
    // belong to another process.
    uint64_t startSec = 0;
    uint64_t startUsec = 0;
    QString path;

    bool start()
    {
        // The sleep ends by itself after 600 seconds, should the destructor never get to run.
        process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        if (!process.waitForStarted())
            return false;
        pid = int32_t(process.processId());
        path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        return vq_process_start(pid, &startSec, &startUsec) == VQ_OK && !path.isEmpty();
    }

    // Passes the identity recorded by start(), so start() must have succeeded first.
    int32_t set(uint32_t on, Clock &clock)
    {
        return BackgroundBand::set(pid, startSec, startUsec, uint32_t(getuid()), path, on, clock);
    }

    ~Child()
    {
        process.kill();
        // Waiting reaps the killed child, so no zombie is left for later tests.
        process.waitForFinished();
    }
};

// Creates the missing parent folders first. The file is closed on return, so the bytes can be read
// back at once. A failed open ends this helper but not the test that called it.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray statLine(int policy)
{
    // 52 fields; the name holds a space and a parenthesis, and the policy is the 41st.
    QByteArray line = "321 (a b) c) S";
    // The text above already holds fields 1 to 3. Splitting it at spaces gives five pieces instead
    // of three, so a naive reader would look for the policy two places off and find a 0.
    for (int field = 4; field <= 52; ++field)
        line += ' ' + QByteArray::number(field == 41 ? policy : 0);
    return line + '\n';
}

} // namespace

TEST(BackgroundBandTest, PriorityReadsTheBandFromPolicyOrIdleGroup)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *name;
        QByteArray stat;   // empty: no such process
        QByteArray cgroup;
        QByteArray idle;   // cpu.idle of that group; empty: no file
        std::optional<int32_t> priority;
    };
    // Either idle scheduling or an idle group is enough for 4; batch scheduling is not. A process
    // that is gone has no priority at all, which differs from the ordinary 31.
    const QList<Case> cases = {
        {"idle scheduling", statLine(SCHED_IDLE), "0::/user.slice/app.scope\n", "0", 4},
        {"idle group", statLine(SCHED_OTHER), "0::/user.slice/korvane-slow-321.scope\n", "1", 4},
        {"ordinary", statLine(SCHED_OTHER), "0::/user.slice/app.scope\n", "0", 31},
        {"no cpu controller", statLine(SCHED_BATCH), "0::/user.slice/app.scope\n", "", 31},
        {"group outside the namespace", statLine(SCHED_OTHER), "0::/../user.slice/app.scope\n", "1", 31},
        {"gone", "", "", "", std::nullopt},
    };
    for (const Case &c : cases) {
        // Each case has a tree of its own, so no file from an earlier case can answer for a later
        // one.
        const QString root = dir.filePath(QString::fromLatin1(c.name));
        const BackgroundBand::Roots roots{root + QStringLiteral("/proc"), root + QStringLiteral("/cgroup")};
        if (!c.stat.isEmpty()) {
            write(roots.proc + QStringLiteral("/321/stat"), c.stat);
            write(roots.proc + QStringLiteral("/321/cgroup"), c.cgroup);
        }
        if (!c.idle.isEmpty()) {
            // The group file sits where the namespaced path would lead, too.
            write(roots.cgroup + QStringLiteral("/user.slice/app.scope/cpu.idle"), c.idle);
            // Both groups get the same value in each case; the case's cgroup line decides which
            // one is read. For the group outside the namespace, dropping the ".." would find this
            // 1 and wrongly give 4.
            write(roots.cgroup + QStringLiteral("/user.slice/korvane-slow-321.scope/cpu.idle"), c.idle);
        }
        EXPECT_EQ(BackgroundBand::priority(321, roots), c.priority) << c.name;
    }
}

TEST(BackgroundBandTest, ScopeRouteIsRefusedWithoutAUserManager)
{
    Child child;
    ASSERT_TRUE(child.start());
    test::FakeClock clock;
    const std::optional<int32_t> before = BackgroundBand::priority(child.pid);
    ASSERT_TRUE(before.has_value());

    QDBusConnection none(QStringLiteral("korvane-no-bus"));
    ASSERT_FALSE(none.isConnected());
    EXPECT_EQ(BackgroundBand::setThroughScope(child.pid, 1, none, clock), VQ_REFUSED);

    // A session bus without the user manager on it refuses the same way.
    QDBusConnection session = QDBusConnection::sessionBus();
    // The connection is tested first, as there is no bus to ask without it. Where systemd is
    // registered the check is skipped, because the request might be granted there.
    if (session.isConnected()
        && !session.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.systemd1")).value()) {
        EXPECT_EQ(BackgroundBand::setThroughScope(child.pid, 1, session, clock), VQ_REFUSED);
    }

    EXPECT_EQ(BackgroundBand::priority(child.pid), before);
    // A refusal must come at once, without waiting on the clock.
    EXPECT_EQ(clock.sleeps, 0.0);
    // Nothing was moved, so putting back is a no-op that succeeds.
    EXPECT_EQ(BackgroundBand::setThroughScope(child.pid, 0, none, clock), VQ_OK);
}

TEST(BackgroundBandTest, BandIsEnteredAndLeftOrRefused)
{
    Child child;
    ASSERT_TRUE(child.start());
    test::FakeClock clock;
    // A child normally inherits its scheduling and group from the test process, so running the
    // tests inside an idle group stops here.
    ASSERT_EQ(BackgroundBand::priority(child.pid), BackgroundBand::normalPriority);

    // The flag is 1 to enter and 0 to leave; other values are rejected even for a valid child.
    EXPECT_EQ(child.set(2, clock), VQ_BAD_ARGUMENT);
    const int32_t rc = child.set(1, clock);
    if (mayRenice()) {
        ASSERT_EQ(rc, VQ_OK) << "with CAP_SYS_NICE the native band must be available";
    }
    // Refusal is a proper result, provided the child is left as it was. Any code other than VQ_OK
    // or VQ_REFUSED fails below.
    if (rc == VQ_REFUSED) {
        std::cout << "[ band ] refused: no reversible way for this user here\n";
        EXPECT_EQ(BackgroundBand::priority(child.pid), BackgroundBand::normalPriority);
        return;
    }
    ASSERT_EQ(rc, VQ_OK);
    std::cout << "[ band ] entered and reversible\n";
    EXPECT_EQ(BackgroundBand::priority(child.pid), BackgroundBand::bandPriority);
    EXPECT_EQ(child.set(0, clock), VQ_OK);
    EXPECT_EQ(BackgroundBand::priority(child.pid), BackgroundBand::normalPriority);
    // Leaving twice is harmless.
    EXPECT_EQ(child.set(0, clock), VQ_OK);

    // A reused pid (other start time) is never touched.
    EXPECT_EQ(BackgroundBand::set(child.pid, child.startSec + 1, child.startUsec, uint32_t(getuid()), child.path, 1,
                                  clock),
              VQ_GONE);
    EXPECT_EQ(BackgroundBand::priority(child.pid), BackgroundBand::normalPriority);
}
