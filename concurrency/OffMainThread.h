#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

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

template <typename Work>
auto run(Work work) -> QFuture<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool().start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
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
