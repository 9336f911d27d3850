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

} // namespace
} // namespace korvane
