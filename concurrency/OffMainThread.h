#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <type_traits>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace korvane {

// Runs blocking work on the program's worker pool and hands its result back
// through a future, which a coroutine on the main thread can await.
namespace OffMainThread {

// The workers. Not Qt's global pool: the raster paint engine splits large
// fills over that pool and waits for them on the GUI thread, so blocking work
// there (a deletion, a wait on another program) could hold up painting.
inline QThreadPool &pool()
{
    static QThreadPool *workers = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("Workers"));
        return made;
    }();
    return *workers;
}

// How much further below normal priority (in nice steps) the readings run.
inline constexpr int readingNiceness = 5;

// The periodic readings' own worker. On a machine whose processors are all
// busy the readings yield to the user's programs and to this program's
// window, which stays quick to answer; an idle machine runs them as fast as
// before. Only reading work goes there: what it starts keeps the lower priority.
inline QThreadPool &readers()
{
    static QThreadPool *workers = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("Readers"));
        made->setMaxThreadCount(1);
        return made;
    }();
    return *workers;
}

namespace Detail {

// Lowers the calling reader thread's priority, once: a thread's nice value
// is its own on Linux. One flag for every kind of work the thread runs.
inline void lowerReader()
{
    thread_local const bool lowered = [] {
        const id_t self = id_t(::gettid());
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, self);
        return errno == 0 && ::setpriority(PRIO_PROCESS, self, std::min(19, nice + readingNiceness)) == 0;
    }();
    Q_UNUSED(lowered);
}

template <typename Work>
auto start(QThreadPool &on, Work work, bool lower) -> QFuture<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    on.start([promise, work = std::move(work), lower]() mutable {
        if (lower)
            lowerReader();
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}

} // namespace Detail

template <typename Work>
auto run(Work work) -> QFuture<std::invoke_result_t<Work>>
{
    return Detail::start(pool(), std::move(work), false);
}

// A periodic reading, on the readers' worker.
template <typename Work>
auto read(Work work) -> QFuture<std::invoke_result_t<Work>>
{
    return Detail::start(readers(), std::move(work), true);
}

// Waits until neither the workers nor the readers have work left. (Neither
// starts work on the other: results come back through the caller's thread.)
inline bool waitForDone(int msecs)
{
    return readers().waitForDone(msecs) && pool().waitForDone(msecs);
}

// Calls `done` with the result on `context`'s thread once the work is over,
// unless `context` is gone by then: the watcher dies with it. (A future's own
// then(context, ...) must never outlive its context, which a model closed
// mid-work can't promise.)
template <typename T, typename Done>
void whenReady(const QFuture<T> &future, QObject *context, Done done)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        if constexpr (std::is_void_v<T>)
            done();
        else
            done(watcher->result());
    });
    watcher->setFuture(future);
}

} // namespace OffMainThread
} // namespace korvane
