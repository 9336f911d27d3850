#pragma once

#include "core/fixes/HoldBook.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

namespace korvane {

// Runs one program's changes to the hold book on a worker thread, one at a
// time in the order asked, and hands each result back on the owner's thread:
// resuming a large book must hold up neither the window nor the quit. Every
// change still goes through the book's lock, so the other program's changes
// interleave safely.
class HoldWorker : public QObject {
public:
    // How long a quit waits for the held processes to be resumed; what is not
    // resumed by then stays recorded for the watchdogs and the next start.
    static constexpr int quitWaitMilliseconds = 5000;
    // How long one change waits for the other program to let go of the lock.
    static constexpr int lockWaitMilliseconds = 30000;

    explicit HoldWorker(QString path, QObject *parent = nullptr);
    // How long the destructor waits for the running change; one that is not
    // done by then (blocked on a file, say) is left to end with the program.
    static constexpr int endWaitMilliseconds = 2000;

    // Stops the running change where it stands (what is left stays recorded)
    // and waits for it, no longer than endWaitMilliseconds.
    ~HoldWorker() override;
    HoldWorker(const HoldWorker &) = delete;
    HoldWorker &operator=(const HoldWorker &) = delete;

    const QString &path() const { return m_path; }

    // Runs `work(path, deadline, stop)` on the worker, then `done(result)`
    // on this object's thread unless this object is gone by then. `stop`
    // turns true when the owner stops the work; a long change asks it between
    // items.
    template <typename Result>
    void run(std::function<Result(const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &stop)> work,
             std::function<void(const Result &)> done);

    // Stops what runs and drops what waits; the book keeps what they did not do.
    void stop();
    // No change runs or waits.
    bool idle() const { return m_shared->pending.load() == 0; }

    // A change of the book that answers whether it changed anything.
    using Change = std::function<HoldBookUpdate<bool>(const QString &path, QDeadlineTimer lockDeadline,
                                                      const HoldBook::StopFn &stop)>;
    // A change: resumes the held item `id` of the book.
    static Change resumeOne(QString id);

    // Resumes every held process of the book at `path` (a worker's job, and
    // the quit's), stopping between items when `stop` says so.
    static HoldBookUpdate<bool> resumeAll(const QString &path, QDeadlineTimer lockDeadline,
                                          const HoldBook::StopFn &stop);

    // The quit: resumes every held process of the book at `path` on a thread
    // of its own, giving up at `deadline` (what is left stays in the book), and
    // waits for it. True when the book's items were all resumed.
    static bool resumeAllBefore(const QString &path, QDeadlineTimer deadline);

private:
    // What a change still running may touch after this object is gone.
    struct Shared {
        QMutex mutex;
        HoldWorker *owner = nullptr; // under mutex; null once the owner is going
        std::atomic<int> pending{0};
    };

    QString m_path;
    // Owned; left to the program's end when a change outlives the wait.
    QThreadPool *m_pool = nullptr;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
};

template <typename Result>
void HoldWorker::run(std::function<Result(const QString &, QDeadlineTimer, const HoldBook::StopFn &)> work,
                     std::function<void(const Result &)> done)
{
    const std::shared_ptr<std::atomic<bool>> stopped = m_stopped;
    const std::shared_ptr<Shared> shared = m_shared;
    ++shared->pending;
    m_pool->start([path = m_path, shared, stopped, work = std::move(work), done = std::move(done)] {
        if (stopped->load()) {
            --shared->pending;
            return;
        }
        const HoldBook::StopFn stop = [stopped] { return stopped->load(); };
        Result result = work(path, QDeadlineTimer(lockWaitMilliseconds), stop);
        // Posted to the owner while it is known to live: Qt drops the call if
        // the owner is deleted before it runs.
        QMutexLocker locker(&shared->mutex);
        if (!shared->owner) {
            --shared->pending;
            return;
        }
        QMetaObject::invokeMethod(
            shared->owner,
            [shared, done, result = std::move(result)] {
                --shared->pending;
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

} // namespace korvane
