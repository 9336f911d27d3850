#include "platform/SleepWatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(SleepWatch, AJumpOfTheBootClockIsAWake)
{
    double suspended = 100;
    SleepWatch::Options options;
    options.useLogind = false;
    options.followClockChanges = false;
    options.pollSeconds = 0.02;
    options.suspendedSeconds = [&suspended] { return suspended; };
    SleepWatch watch(options);
    int woke = 0;
    QObject::connect(&watch, &SleepWatch::woke, [&woke] { ++woke; });
    EXPECT_FALSE(watch.start());

    const auto run = [](int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    run(100);
    EXPECT_EQ(woke, 0);
    suspended += 1.5; // jitter below the threshold
    run(100);
    EXPECT_EQ(woke, 0);
    suspended += 3600; // an hour asleep
    run(100);
    EXPECT_EQ(woke, 1);
    run(100);
    EXPECT_EQ(woke, 1);
}

// Without logind, the kernel's notice of a clock change or a resume tells
// when to compare the clocks: nothing runs on a timer while the machine is
// awake, and no jump is seen until that notice comes.
TEST(SleepWatch, WithoutLogindNothingRunsOnATimer)
{
    double suspended = 100;
    int asked = 0;
    SleepWatch::Options options;
    options.useLogind = false;
    options.pollSeconds = 0.02;
    options.suspendedSeconds = [&] {
        ++asked;
        return suspended;
    };
    SleepWatch watch(options);
    int woke = 0;
    QObject::connect(&watch, &SleepWatch::woke, [&woke] { ++woke; });
    EXPECT_FALSE(watch.start());
    EXPECT_FALSE(watch.polls());

    suspended += 3600;
    QDeadlineTimer deadline(200);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(asked, 1) << "the clocks were compared without a clock change";
    EXPECT_EQ(woke, 0);
}

} // namespace
} // namespace korvane
