#include "TavrelCore/fixes/LaunchdJobs.h"

#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::fixturePath;

namespace {

QSet<int32_t> set(std::initializer_list<int32_t> pids)
{
    return QSet<int32_t>(pids);
}

QString readFixture(const QString &relative)
{
    QFile file(fixturePath(relative));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(LaunchdJobs, ParsesTheJobList)
{
    struct Case {
        const char *name;
        QString list;
        QSet<QString> keepAlive;
        LaunchdJobs::Table expected;
    };
    const Case cases[] = {
        {"header, idle job, application and keep-alive service",
         "PID\tStatus\tLabel\n-\t0\tidle.job\n412\t0\tapplication.SampleApp.1234.5678\n518\t0\tsync.agent\n",
         {"sync.agent"},
         {set({412, 518}), set({518}), set({518})}},
        {"pid 1 and lower are never jobs",
         "1\t0\tinit.scope\n0\t0\tkernel\n-7\t0\tneg\n2\t0\ttwo\n", {}, {set({2}), set({2}), {}}},
        {"blanks instead of tabs; a label keeps its words",
         "600 0 my job\n601\t0\t  spaced   label  \n", {"my job"},
         {set({600, 601}), set({600, 601}), set({600})}},
        {"every line break the list may hold",
         QStringLiteral("10 0 a\r\n11 0 b\r12 0 c\v13 0 d\f14 0 e") + QChar(0x85) + "15 0 f"
             + QChar(0x2028) + "16 0 g" + QChar(0x2029) + "17 0 h",
         {}, {set({10, 11, 12, 13, 14, 15, 16, 17}), set({10, 11, 12, 13, 14, 15, 16, 17}), {}}},
        {"signs, overflow and junk in the pid field",
         "+700\t0\tplus\n-\t0\tdash\n+\t0\tsign\n2147483647\t0\tmax\n2147483648\t0\tover\n"
         "12a\t0\tjunk\n800\t0\n",
         {}, {set({700, 2147483647}), set({700, 2147483647}), {}}},
        {"applications are never services, even if kept alive",
         "30\t0\tapplication.x\n", {"application.x"}, {set({30}), {}, {}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LaunchdJobs::table(c.list, c.keepAlive), c.expected) << c.name;

    EXPECT_EQ(LaunchdJobs::pids("PID\tStatus\tLabel\n800\n-\n1\n900 0 x\n"), set({800, 900}));
}

TEST(LaunchdJobs, PlainPidListFromATool)
{
    const auto listed = LaunchdJobs::current(5, QStringLiteral("/usr/bin/printf"),
                                             {QStringLiteral("PID\\tStatus\\tLabel\\n412\\t0\\tx\\n-\\t0\\ty\\n")});
    EXPECT_EQ(listed, set({412}));
    EXPECT_EQ(LaunchdJobs::current(5, QStringLiteral("/bin/false"), {}), std::nullopt);
    EXPECT_EQ(LaunchdJobs::current(5, QStringLiteral("/nonexistent/tool"), {}), std::nullopt);
}

TEST(LaunchdJobs, SystemdAdapterNormalisesShowOutput)
{
    const QString output = readFixture(QStringLiteral("systemd/show-running.txt"));
    // The first root lacks the groups, as the unified mount of a legacy layout does.
    const QStringList roots{fixturePath(QStringLiteral("systemd/missing")),
                            fixturePath(QStringLiteral("systemd/cgroup"))};
    const LaunchdJobs::Systemd::Listing listing = LaunchdJobs::Systemd::listing(output, roots);

    EXPECT_EQ(listing.list,
              QStringLiteral("PID\tStatus\tLabel\n"
                             "1190\t0\tdbus.service\n"
                             "1502\t0\tpipewire.service\n"
                             "1503\t0\twireplumber.service\n"
                             "-\t1\ttracker-miner-fs-3.service\n"
                             // The scope's own pid, named in its name and living in it.
                             "2345\t0\tapplication.app-gnome-firefox\\x2desr-2345.scope\n"
                             // The named pid is gone: the scope's first process.
                             "4390\t0\tapplication.app-gnome-code-4321.scope\n"
                             "5120\t0\tapplication.app-org.kde.konsole@8f2c.service\n"
                             "1700\t0\torg.gnome.Shell@wayland.service\n"
                             // Everything in app.slice is the user's programs.
                             "5900\t0\tapplication.gnome-terminal-server.service\n"
                             "6000\t0\tapplication.vte-spawn-0b7e.scope\n"
                             // The manager itself is no job.
                             "-\t0\tinit.scope\n"
                             // A group path leading out of the cgroup tree is not read.
                             "-\t0\tapplication.app-gnome-escape-2600.scope\n"));
    EXPECT_EQ(listing.keepAliveLabels,
              (QSet<QString>{"pipewire.service", "wireplumber.service", "tracker-miner-fs-3.service",
                             "org.gnome.Shell@wayland.service"}));

    EXPECT_EQ(LaunchdJobs::table(listing.list, listing.keepAliveLabels),
              (LaunchdJobs::Table{set({1190, 1502, 1503, 2345, 4390, 5120, 1700, 5900, 6000}),
                                  set({1190, 1502, 1503, 1700}), set({1502, 1503, 1700})}));

    // Nothing to read, or output cut inside a block, yields what is whole.
    EXPECT_EQ(LaunchdJobs::Systemd::listing(QString(), roots).list, QStringLiteral("PID\tStatus\tLabel\n"));
    const LaunchdJobs::Systemd::Listing cut = LaunchdJobs::Systemd::listing(
        QStringLiteral("rvice.slice/x.service\nId=x.service\nMainPID=77\nRestart=always\nId=y.service\n"), roots);
    EXPECT_EQ(cut.list, QStringLiteral("PID\tStatus\tLabel\n77\t0\tx.service\n-\t0\ty.service\n"));
    EXPECT_EQ(cut.keepAliveLabels, QSet<QString>{"x.service"});
    // A name the service manager would never give cannot smuggle a line in.
    EXPECT_EQ(LaunchdJobs::Systemd::listing(QStringLiteral("MainPID=999\nId=a\u2028777 0 b.service\n"), roots).list,
              QStringLiteral("PID\tStatus\tLabel\n"));
}

// A service manager that can't be asked is asked less and less often, up to
// a cap, never less often than the interval itself.
TEST(LaunchdJobs, FailedAskingsPutTheNextOneOff)
{
    struct Case {
        double interval;
        int failures;
        double wait;
    };
    const Case cases[] = {
        {60, 0, 60},     {60, 1, 120},        {60, 3, 480},
        {60, 5, 1800},   {60, 1'000'000, 1800}, // capped, however long it failed
        {3600, 0, 3600}, {3600, 4, 3600},     // an interval above the cap stays
    };
    for (const Case &c : cases)
        EXPECT_EQ(LaunchdJobs::nextAsking(c.interval, c.failures), c.wait) << c.interval << " " << c.failures;
}
