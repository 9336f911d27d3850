#pragma once

#include "TavrelCore/fixes/HoldBook.h"

#include <QDeadlineTimer>
#include <QMetaObject>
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
    // Stops the running change where it stands (what is left stays recorded)
    // and waits for it.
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
    bool idle() const { return m_pending.load() == 0; }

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
    QString m_path;
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> m_pending{0};
};

template <typename Result>
void HoldWorker::run(std::function<Result(const QString &, QDeadlineTimer, const HoldBook::StopFn &)> work,
                     std::function<void(const Result &)> done)
{
    const std::shared_ptr<std::atomic<bool>> stopped = m_stopped;
    ++m_pending;
    QPointer<HoldWorker> self(this);
    m_pool.start([this, self, stopped, work = std::move(work), done = std::move(done)] {
        if (stopped->load()) {
            --m_pending;
            return;
        }
        const HoldBook::StopFn stop = [stopped] { return stopped->load(); };
        Result result = work(m_path, QDeadlineTimer(lockWaitMilliseconds), stop);
        // Posted to this object: Qt drops it if the object is deleted first,
        // and the destructor waits for this thread before that.
        QMetaObject::invokeMethod(
            this,
            [this, self, done, result = std::move(result)] {
                --m_pending;
                if (self && done)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

} // namespace korvane
