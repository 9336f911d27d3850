#include "kit/Coalesced.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

void returnToEventLoop()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// A burst runs the work once, and every later burst runs it again: a view
// that rebuilt once must keep rebuilding with each new reading.
TEST(Coalesced, EachBurstRunsTheWorkOnce)
{
    QObject context;
    int runs = 0;
    Coalesced rebuild(&context, [&] { ++runs; });

    for (int burst = 1; burst <= 3; ++burst) {
        rebuild.schedule();
        rebuild.schedule();
        rebuild.schedule();
        EXPECT_EQ(runs, burst - 1) << "the work waits for the event loop";
        returnToEventLoop();
        EXPECT_EQ(runs, burst);
    }
}

// Work that ran directly drops the pending run; the next request is honoured.
TEST(Coalesced, SettledWorkIsNotRunAgainButLaterRequestsAre)
{
    QObject context;
    int runs = 0;
    Coalesced rebuild(&context, [&] { ++runs; });

    rebuild.schedule();
    rebuild.settle();
    returnToEventLoop();
    EXPECT_EQ(runs, 0);

    rebuild.schedule();
    returnToEventLoop();
    EXPECT_EQ(runs, 1);
}
