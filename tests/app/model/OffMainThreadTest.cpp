// Background work hands its result to the object that asked for it, on that
// object's thread, and to nobody once that object is gone.
#include "concurrency/OffMainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace korvane {
namespace {

bool spin(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

TEST(OffMainThread, TheResultReachesItsOwnerOnItsThreadOrNobodyOnceItIsGone)
{
    QObject owner;
    QThread *ownThread = QThread::currentThread();
    QThread *ranOn = nullptr;
    int delivered = 0;
    OffMainThread::whenReady(OffMainThread::run([] { return 42; }), &owner, [&](int value) {
        ranOn = QThread::currentThread();
        delivered = value;
    });
    ASSERT_TRUE(spin([&] { return delivered != 0; }));
    EXPECT_EQ(delivered, 42);
    EXPECT_EQ(ranOn, ownThread);

    // The owner closes while the work still runs.
    auto gate = std::make_shared<QSemaphore>(0);
    auto closed = std::make_unique<QObject>();
    bool reached = false;
    QFuture<int> work = OffMainThread::run([gate] {
        gate->acquire();
        return 7;
    });
    OffMainThread::whenReady(work, closed.get(), [&](int) { reached = true; });
    closed.reset();
    gate->release();
    work.waitForFinished();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(reached);
}

} // namespace
} // namespace korvane
