#include "core/fixes/HoldWorker.h"

#include <QDebug>
#include <QThread>

namespace korvane {

HoldWorker::HoldWorker(QString path, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_pool(new QThreadPool)
{
    // One thread: the changes run in the order they were asked for.
    m_pool->setMaxThreadCount(1);
    m_shared->owner = this;
}

HoldWorker::~HoldWorker()
{
    stop();
    {
        QMutexLocker locker(&m_shared->mutex);
        m_shared->owner = nullptr;
    }
    if (m_pool->waitForDone(endWaitMilliseconds)) {
        delete m_pool;
        return;
    }
    // Still running: it needs nothing of this object, and the book's lock
    // keeps its change whole whenever the program ends.
    qWarning("Korvane: a change of the hold book did not end in time; it is left to finish on its own.");
}

void HoldWorker::stop()
{
    m_stopped->store(true);
    // Later work runs again; only what was asked before this stops.
    m_stopped = std::make_shared<std::atomic<bool>>(false);
}

HoldWorker::Change HoldWorker::resumeOne(QString id)
{
    return [id = std::move(id)](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &) {
        return HoldBook::updateBefore(path, lockDeadline, [&id](HoldBook &book) { return book.resume(id); });
    };
}

HoldBookUpdate<bool> HoldWorker::resumeAll(const QString &path, QDeadlineTimer lockDeadline,
                                           const HoldBook::StopFn &stop)
{
    return HoldBook::updateBefore(path, lockDeadline, [&stop](HoldBook &book) {
        return book.resumeAll(Hold::signal, Hold::stillFrozen, HoldBook::defaultCancel(), stop);
    });
}

bool HoldWorker::resumeAllBefore(const QString &path, QDeadlineTimer deadline)
{
    // Shared, not borrowed: the thread may outlive this call.
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QThread> thread(QThread::create([path, deadline, finished] {
        const HoldBook::StopFn expired = [deadline] { return deadline.hasExpired(); };
        const auto update = resumeAll(path, deadline, expired);
        finished->store(update.ran && update.result && update.error.isEmpty());
        if (!update.error.isEmpty())
            qWarning().noquote() << update.error;
    }));
    thread->start();
    // The work gives up at the deadline by itself; the grace covers the last
    // signals and writing the book.
    if (!thread->wait(QDeadlineTimer(deadline.remainingTime() + 2000))) {
        qWarning("Korvane: resuming the held processes did not end in time; the hold book keeps them.");
        // Still running: it must outlive this function rather than be destroyed under it.
        QThread *running = thread.release();
        QObject::connect(running, &QThread::finished, running, &QObject::deleteLater);
        return false;
    }
    return finished->load();
}

} // namespace korvane
