// Background work hands its result to the object that asked for it, on that
// object's thread, and to nobody once that object is gone.
#include "concurrency/OffMainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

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

// The readings yield to everything else on a busy machine; other background
// work (which may start the user's programs) keeps the program's priority.
TEST(OffMainThread, ReadingsRunBelowTheProgramsPriorityAndOtherWorkDoesNot)
{
    const auto niceness = [] {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        return errno == 0 ? nice : 100;
    };
    const int own = niceness();
    ASSERT_NE(own, 100);
    const int lowered = std::min(19, own + OffMainThread::readingNiceness);
    // Lowered once, whatever kinds of reading the thread runs.
    EXPECT_EQ(OffMainThread::read(niceness).result(), lowered);
    EXPECT_EQ(OffMainThread::read([&niceness] { return niceness(); }).result(), lowered);
    EXPECT_EQ(OffMainThread::read(niceness).result(), lowered);
    EXPECT_EQ(OffMainThread::run(niceness).result(), own);
}

} // namespace
} // namespace korvane
