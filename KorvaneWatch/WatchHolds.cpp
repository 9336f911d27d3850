// Holds in the watcher: expired holds resumed every tick, holds and resumes on
// request. Every change goes through the hold book's lock, which the main
// application shares.
#include "KorvaneWatch/Watch.h"

#include "TavrelCore/fixes/HoldTexts.h"
#include "TavrelCore/fixes/HoldWatchdog.h"
#include "platform/KeptCopy.h"

#include <QDebug>
#include <QFileInfo>

namespace korvane {

template <typename Update>
void Watch::tookHolds(const Update &update)
{
    if (update.ran)
        m_holds = update.book;
    if (!update.movedAside)
        return;
    const KeptCopy kept{QStringLiteral("holds.json"), *update.movedAside, false};
    qWarning().noquote() << kept.text();
    Notice notice;
    notice.id = QStringLiteral("kept-") + QFileInfo(kept.keptAs).fileName();
    notice.title = QStringLiteral("A damaged file was set aside");
    notice.body = kept.text();
    deliver(notice, {});
}

void Watch::enforceHolds(const QDateTime &now)
{
    auto update = HoldBook::update(m_services.holdsPath, [&](HoldBook &book) { return book.resumeExpired(now); });
    tookHolds(update);
    const QList<HeldItem> &resumed = update.result;
    if (resumed.isEmpty())
        return;
    // Told regardless of the mute and the warning settings.
    Notice notice;
    notice.id = QStringLiteral("hold-") + QString::number(now.toSecsSinceEpoch());
    notice.title = HoldCopy::resumedTitle(resumed);
    notice.body = HoldCopy::resumedBody(resumed);
    deliver(notice, {});
}

void Watch::hold(const HoldCandidate &candidate)
{
    const QDateTime now = m_services.clock->now();
    auto update = HoldBook::holdRecorded(m_services.holdsPath, candidate, now, holdDuration,
                                         HoldBook::defaultWatchdog(now));
    tookHolds(update);
    const auto sameID = [&](const HoldCandidate &other) { return other.id == candidate.id; };
    m_holdable.removeIf(sameID);
    m_agents.removeIf(sameID);
    Q_EMIT changed();
}

void Watch::resume(const QString &id)
{
    auto update = HoldBook::update(m_services.holdsPath, [&](HoldBook &book) { return book.resume(id); });
    tookHolds(update);
    Q_EMIT changed();
}

bool Watch::holdByID(const QString &id)
{
    for (const HoldCandidate &candidate : m_holdable) {
        if (candidate.id == id) {
            const HoldCandidate chosen = candidate;
            hold(chosen);
            return true;
        }
    }
    return false;
}

void Watch::resumeAll()
{
    auto update = HoldBook::update(m_services.holdsPath, [](HoldBook &book) { book.resumeAll(); });
    tookHolds(update);
}

} // namespace korvane
