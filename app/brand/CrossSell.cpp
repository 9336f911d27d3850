/*
 * Decides whether an offer may appear now and which one. Each call to consider refreshes the feed
 * if needed, stops unless the moment is calm and no offer is showing, and lets the center choose
 * by signal words. The chosen offer stays current until close clears it, and changed is emitted at
 * both ends.
 */
#include "app/brand/CrossSell.h"

#include "app/brand/Brand.h"
#include "maker/offers/BrenvikApps.h"
#include "platform/DateCoding.h"

namespace korvane {

CrossSell::CrossSell(SettingsStore &defaults, QNetworkAccessManager &session, const QDateTime &launched,
                     OffersCenter::Source source, QObject *parent)
    : QObject(parent), m_center(Brand::slug, defaults, session, std::move(source)), m_launched(launched),
      m_installed([](const QString &slug) { return BrenvikApps::isInstalled(slug); })
{
}

// Both arguments are copies because the coroutine may suspend at the refresh and reads them
// afterwards, when the caller's own may be gone.
QCoro::Task<> CrossSell::consider(Moment moment, QDateTime now)
{
    if (!moment.automaticUpdateChecks)
        co_return;
    co_await m_center.refreshIfNeeded(now);
    // Tested after the wait, since another call may have published an offer in the meantime.
    if (m_current || !isCalm(moment, now))
        co_return;
    const QSet<QString> words = signalWords(moment, now);
    const std::optional<Offer> offer = m_center.next(words, m_installed, now);
    if (!offer)
        co_return;
    m_center.markShown(*offer, now);
    m_current = offer;
    Q_EMIT changed();
}

bool CrossSell::isCalm(const Moment &moment, const QDateTime &now) const
{
    if (!moment.onboarded)
        return false;
    // Exactly 120 seconds after launch is still too early, and so is a launch time later than now.
    if (DateCoding::secondsBetween(m_launched, now) <= calmAfterLaunch || moment.handoffCardVisible)
        return false;
    if (moment.toastShowing || moment.rescueShowing || moment.fixRunning || moment.reviewing)
        return false;
    if (moment.pendingAction || moment.pendingCleanup || moment.pendingModelUnload || moment.processDetailOpen)
        return false;
    return !(moment.forecastPresent && moment.forecastWarningOrWorse);
}

QSet<QString> CrossSell::signalWords(const Moment &moment, const QDateTime &now)
{
    QSet<QString> words;
    // The snooze includes its end time: it lifts only once now is later.
    const bool snoozed = moment.diskHandoffHiddenUntil && !(*moment.diskHandoffHiddenUntil < now);
    if (!snoozed) {
        // Free space of exactly 20 GiB is not low. The forecast is asked when free space is
        // unknown or sufficient, and both branches insert the same word.
        if (moment.samplePresent && moment.freeDisk && *moment.freeDisk < lowDiskBytes)
            words.insert(QStringLiteral("lowDisk"));
        else if (moment.forecastPresent && moment.forecastDiskLimitsSwap)
            words.insert(QStringLiteral("lowDisk"));
    }
    if (moment.samplePresent && !moment.pressureNormal)
        words.insert(QStringLiteral("memoryPressure"));
    if (moment.fixesInWindow > 0)
        words.insert(QStringLiteral("afterSuccess"));
    return words;
}

void CrossSell::close(bool forever)
{
    if (forever && m_current)
        m_center.dismissForever(*m_current);
    // Remembered before the reset so that closing with nothing shown emits no signal.
    const bool had = m_current.has_value();
    m_current.reset();
    if (had)
        Q_EMIT changed();
}

} // namespace korvane
