#include "core/companion/CleanupTrash.h"

#include "core/companion/CleanupScanner.h"
#include "platform/Trash.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThread>

namespace korvane::CleanupTrash {
namespace {

// Re-applies the rule and measures the whole folder again: far too slow for
// the main thread, so it runs on its own low-priority thread.
QFuture<bool> revalidateOnWorker(const CleanupCandidate &candidate,
                                 std::shared_ptr<const CleanupCancellation> cancellation)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThread *worker = QThread::create([promise, candidate, cancellation] {
        promise->addResult(CleanupScanner::revalidate(candidate, *cancellation));
        promise->finish();
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::LowPriority);
    return future;
}

} // namespace

QCoro::Task<CleanupMoveResult> move(CleanupCandidate candidate,
                                    std::shared_ptr<const CleanupCancellation> cancellation,
                                    std::function<bool()> allowed)
{
    if (!cancellation)
        co_return CleanupMoveResult::skipped();
    const bool revalidated = co_await revalidateOnWorker(candidate, cancellation);
    // Time has passed on this thread since the slow check: repeat the cheap
    // ones immediately before touching anything.
    if (!revalidated || cancellation->cancelled() || !allowed || !allowed())
        co_return CleanupMoveResult::skipped();
    const std::optional<FileIdentity> identity = CleanupScanner::identity(candidate.url);
    if (!identity || *identity != candidate.identity || !CleanupScanner::unlinkedPath(candidate.url))
        co_return CleanupMoveResult::skipped();

    const Trash::Result trashed = Trash::moveToTrash(candidate.url);
    if (trashed.location)
        co_return CleanupMoveResult::moved(*trashed.location);
    co_return CleanupMoveResult::failed(trashed.error.isEmpty() ? unconfirmedMessage : trashed.error);
}

} // namespace korvane::CleanupTrash
