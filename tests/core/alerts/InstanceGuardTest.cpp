#include "core/alerts/InstanceGuard.h"

#include "shim/vq.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvane {
namespace {

using InstanceGuard::HelperStart;
using InstanceGuard::Instance;

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

TEST(InstanceGuardTest, KeeperAndYield)
{
    const Instance managedLate{300, t0.addSecs(10), true};
    const Instance early{200, t0, false};
    const Instance late{100, t0.addSecs(5), false};
    const Instance sameTimeHigh{500, t0, false};
    const Instance unknownStart{50, std::nullopt, false};

    const struct {
        const char *label;
        Instance me;
        QList<Instance> others;
        bool yields;
    } cases[] = {
        {"managed later copy keeps the job", early, {managedLate}, true},
        {"managed copy never yields to an earlier one", managedLate, {early}, false},
        {"earlier unmanaged copy keeps the job", early, {late}, false},
        {"later unmanaged copy yields", late, {early}, true},
        {"equal start: lower pid keeps", sameTimeHigh, {early}, true},
        {"equal start: higher pid yields", early, {sameTimeHigh}, false},
        {"unknown start loses", unknownStart, {late}, true},
        {"known start wins over unknown", late, {unknownStart}, false},
        {"alone", late, {}, false},
        {"an identical copy keeps the first place", early, {early}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InstanceGuard::shouldYield(c.me, c.others), c.yields) << c.label;

    EXPECT_FALSE(InstanceGuard::keeper({}));
    EXPECT_EQ(InstanceGuard::keeper({late, unknownStart, early, sameTimeHigh}), early);
    EXPECT_EQ(InstanceGuard::keeper({late, managedLate, early}), managedLate);
}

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

TEST(InstanceGuardTest, StartTimeOfOwnAndMissingProcess)
{
    const auto own = InstanceGuard::startTime(::getpid());
    ASSERT_TRUE(own);
    EXPECT_LE(*own, QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(InstanceGuard::startTime(0));
    EXPECT_FALSE(InstanceGuard::startTime(-1));
}

QString readLine(QProcess &process)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(30000))
            return {};
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

TEST(InstanceGuardTest, TheLaterOfTwoRunningCopiesYieldsToTheEarlier)
{
    QProcess first;
    first.start(KORVANE_HELPER_guard_copy, {"stay"});
    ASSERT_TRUE(first.waitForStarted());
    EXPECT_EQ(readLine(first), "keep");
    const int32_t firstPid = int32_t(first.processId());

    // The second copy must start at a later kernel tick than the first.
    const auto firstStart = InstanceGuard::startTime(firstPid);
    ASSERT_TRUE(firstStart);
    while (QDateTime::currentDateTimeUtc() <= firstStart->addMSecs(50))
        QThread::msleep(10);

    QProcess second;
    second.start(KORVANE_HELPER_guard_copy, QStringList{});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()).trimmed(),
              QString("yield %1").arg(firstPid));

    // Only running copies of the same program count: not this test, not the
    // second copy that has exited.
    const auto others = InstanceGuard::otherInstances(KORVANE_HELPER_guard_copy, ::getpid());
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others.first().pid, firstPid);
    EXPECT_FALSE(others.first().serviceManaged);

    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_TRUE(InstanceGuard::otherInstances(KORVANE_HELPER_guard_copy, ::getpid()).isEmpty());
}

} // namespace
} // namespace korvane
