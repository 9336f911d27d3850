// Holds in the watcher: expired holds resumed every tick, holds and resumes on
// request. Every change goes through the hold book's lock, which the main
// application shares.
#include "KorvaneWatch/Watch.h"

#include "core/fixes/HoldTexts.h"
#include "core/fixes/HoldWatchdog.h"
#include "platform/HeldLock.h"
#include "platform/KeptCopy.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

namespace korvane {

template <typename Update>
void Watch::tookHolds(const Update &update)
{
    // If the change did not run there is no new book to take, so the last known one stays. A
    // set-aside file is told either way.
    if (update.ran)
        m_holds = update.book;
    if (update.movedAside)
        tellKept(KeptCopy{QStringLiteral("holds.json"), *update.movedAside, false});
}

void Watch::tellKept(const KeptCopy &kept)
{
    // The key is the path the copy was kept under, so updates reporting the same copy post one
    // notice, while a copy under another path is told again.
    if (m_keptTold.contains(kept.keptAs))
        return;
    m_keptTold.insert(kept.keptAs);
    qWarning().noquote() << kept.text();
    Notice notice;
    notice.id = QStringLiteral("kept-") + QFileInfo(kept.keptAs).fileName();
    notice.title = QStringLiteral("A damaged file was set aside");
    notice.body = kept.text();
    // An empty route has neither shield nor page, which respond() turns into yourComputerPage.
    deliver(notice, {});
}

void Watch::tellHeldLock(const HeldLock &held)
{
    qWarning().noquote() << held.text();
    Notice notice;
    notice.id = QStringLiteral("locked-") + held.file;
    notice.title = QStringLiteral("A file stayed locked");
    notice.body = held.text();
    deliver(notice, {});
}

void Watch::enforceHolds(const QDateTime &now)
{
    // One change waiting at a time; a tick that comes while the book is still
    // busy is served by the next one.
    if (m_enforcingHolds)
        return;
    // Stays set until the result step clears it, so that step must do so before any return other
    // than the one for a destroyed Watch.
    m_enforcingHolds = true;
    // The result can arrive after this Watch is gone; the pointer is then null and the result is
    // dropped. The worker's half captures only values and touches no field of this object.
    QPointer<Watch> self(this);
    m_holdWorker->run<HoldBookUpdate<QList<HeldItem>>>(
        [now](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &stop) {
            return HoldBook::updateBefore(path, lockDeadline, [&](HoldBook &book) {
                return book.resumeExpired(now, Hold::signal, Hold::stillFrozen, HoldBook::defaultCancel(), stop);
            });
        },
        [self, now](const HoldBookUpdate<QList<HeldItem>> &update) {
            if (!self)
                return;
            self->m_enforcingHolds = false;
            // Compared before tookHolds() replaces m_holds; afterwards the two would match and a
            // change made by the other program would not be noticed here.
            const bool changedBook = update.ran && update.book.items != self->m_holds.items;
            self->tookHolds(update);
            const QList<HeldItem> &resumed = update.result;
            if (resumed.isEmpty()) {
                // Changed by the other program: the panel shows it now, not at the next tick.
                if (changedBook)
                    Q_EMIT self->changed();
                return;
            }
            // Told regardless of the mute and the warning settings.
            Notice notice;
            notice.id = QStringLiteral("hold-") + QString::number(now.toSecsSinceEpoch());
            notice.title = HoldCopy::resumedTitle(resumed);
            notice.body = HoldCopy::resumedBody(resumed);
            self->deliver(notice, {});
            Q_EMIT self->changed();
        });
}

void Watch::hold(const HoldCandidate &candidate)
{
    const QDateTime now = m_services.clock->now();
    QPointer<Watch> self(this);
    m_holdWorker->run<HoldBookUpdate<bool>>(
        [candidate, now](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &) {
            return HoldBook::holdRecorded(path, candidate, now, holdDuration, HoldBook::defaultWatchdog(now),
                                          Hold::signal, HoldBook::defaultCancel(), lockDeadline);
        },
        [self, label = candidate.label](const HoldBookUpdate<bool> &update) {
            if (!self)
                return;
            if (update.result)
                self->m_holdProblem.clear();
            else
                self->m_holdProblem = HoldCopy::holdFailed(label, update.error);
            // Runs after a failed hold too: whether the book is taken depends on update.ran, not
            // on update.result.
            self->tookHolds(update);
            Q_EMIT self->changed();
        });
    // The candidate leaves both lists without waiting for the worker's answer, so it is not
    // offered again meanwhile. If the hold fails, it stays out until a scan rebuilds the lists.
    const auto sameID = [&](const HoldCandidate &other) { return other.id == candidate.id; };
    m_holdable.removeIf(sameID);
    m_agents.removeIf(sameID);
    Q_EMIT changed();
}

void Watch::resume(const QString &id)
{
    // The id stands in as the label when m_holds has no such item, so a failure text still names
    // something.
    QString label = id;
    for (const HeldItem &item : std::as_const(m_holds.items)) {
        if (item.id == id)
            label = item.label;
    }
    changeHolds(HoldWorker::resumeOne(id), label);
}

// True means the hold was asked for, not that it succeeded; the outcome comes later through
// m_holdProblem and changed().
bool Watch::holdByID(const QString &id)
{
    for (const HoldCandidate &candidate : m_holdable) {
        if (candidate.id == id) {
            // A copy is needed because hold() takes a reference and then removes entries with this
            // id from m_holdable, which would pull a reference into that list from under it.
            // Returning straight afterwards also keeps the loop off the altered list.
            const HoldCandidate chosen = candidate;
            hold(chosen);
            return true;
        }
    }
    return false;
}

void Watch::resumeAll()
{
    changeHolds(&HoldWorker::resumeAll, QStringLiteral("the held processes"));
}

void Watch::changeHolds(HoldWorker::Change change, const QString &label)
{
    QPointer<Watch> self(this);
    m_holdWorker->run<HoldBookUpdate<bool>>(std::move(change), [self, label](const HoldBookUpdate<bool> &update) {
        if (!self)
            return;
        // Success takes all three: the change ran, it returned true and it left no error text. A
        // true result with an error still shows as a problem.
        if (update.ran && update.result && update.error.isEmpty())
            self->m_holdProblem.clear();
        else
            self->m_holdProblem = HoldCopy::resumeFailed(label, update.error);
        self->tookHolds(update);
        Q_EMIT self->changed();
    });
}

} // namespace korvane
