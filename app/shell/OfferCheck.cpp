/*
 * Runs a repeating check for an offer and keeps at most one offer card in the window's corner. The
 * timer fires check, which starts the coroutine runCheck; that hands a snapshot from moment to the
 * cross-sell model, waits, and arms the timer again. Showing is separate: showCurrent runs on
 * changes from either model and brings the card in line with the current offer and the toast.
 */
#include "app/shell/OfferCheck.h"

#include "app/model/AppModel.h"
#include "app/model/CleanupFlow.h"
#include "app/model/RecoveryModel.h"
#include "app/overview/OnboardingView.h"
#include "app/shell/SoftwareUpdates.h"
#include "maker/offers/OfferToast.h"
#include "platform/SettingsStore.h"

#include <QCoroTask>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QWidget>

namespace korvane {

namespace {
const QString handoffHiddenKey = QStringLiteral("diskHandoffHiddenUntil");

// One manager for the whole process, made on the first call and shared by later callers.
QNetworkAccessManager &session()
{
    static QNetworkAccessManager manager;
    return manager;
}
} // namespace

OfferCheck::OfferCheck(AppModel &model, SettingsStore &defaults, QWidget &window)
    : QObject(&window), m_model(model), m_defaults(defaults), m_window(window),
      m_crossSell(defaults, session(), model.clock().now())
{
    m_timer.setSingleShot(true);
    // Qt's timers stop while the machine sleeps, so a wait that spans a sleep
    // ends later than planned: never sooner, which is what matters here.
    connect(&m_timer, &QTimer::timeout, this, &OfferCheck::check);
    connect(&m_crossSell, &CrossSell::changed, this, &OfferCheck::showCurrent);
    connect(&m_model, &AppModel::changed, this, &OfferCheck::showCurrent);
}

// May be called repeatedly with true: a running wait is not restarted, and during a check nothing
// is armed, because runCheck arms the timer itself when it ends.
void OfferCheck::setOnScreen(bool onScreen)
{
    if (!onScreen) {
        m_timer.stop();
        return;
    }
    if (!m_timer.isActive() && !m_checking)
        m_timer.start(firstWaitMs);
}

bool OfferCheck::handoffCardVisible() const
{
    if (m_model.selection().page() != Page::overview)
        return false;
    // Stored as seconds since the epoch. A missing value reads as 0, which is long past, so the
    // card is not held back. The comparison is strict: with 1000 stored, second 1000 is still
    // hidden and 1001 is not.
    const double hiddenUntil = m_defaults.doubleValue(handoffHiddenKey).value_or(0.0);
    if (!(double(m_model.clock().now().toSecsSinceEpoch()) > hiddenUntil))
        return false;
    const RecoveryModel &recovery = m_model.recovery();
    if (recovery.forecast() && recovery.forecast()->diskLimitsSwap)
        return true;
    for (const StabilityIssue &issue : recovery.stabilityIssues())
        if (issue.kind == StabilityKind::lowDisk)
            return true;
    return false;
}

CrossSell::Moment OfferCheck::moment() const
{
    const QDateTime now = m_model.clock().now();
    const RecoveryModel &recovery = m_model.recovery();
    CrossSell::Moment moment;
    moment.automaticUpdateChecks = SoftwareUpdates::automaticallyChecksForUpdates;
    moment.onboarded = m_defaults.boolValue(OnboardingView::onboardedKey).value_or(false);
    moment.handoffCardVisible = handoffCardVisible();
    moment.toastShowing = m_model.toasts().toast().has_value();
    moment.rescueShowing = recovery.showingRescue();
    moment.fixRunning = recovery.run().has_value();
    moment.reviewing = recovery.reviewing().has_value();
    moment.pendingAction = m_model.selection().pendingAction().has_value();
    moment.pendingCleanup = m_model.cleanup().pendingCleanup().has_value();
    moment.pendingModelUnload = m_model.localModels().pendingUnload().has_value();
    moment.processDetailOpen = m_model.selection().selectedProcess().has_value();
    if (const std::optional<MemoryForecast> &forecast = recovery.forecast()) {
        moment.forecastPresent = true;
        moment.forecastWarningOrWorse = forecast->risk >= MemoryRisk::warning;
        moment.forecastDiskLimitsSwap = forecast->diskLimitsSwap;
    }
    if (const std::optional<Sample> &sample = m_model.sample()) {
        moment.samplePresent = true;
        moment.freeDisk = sample->freeDisk;
        moment.pressureNormal = sample->pressure == Pressure::normal;
    }
    moment.fixesInWindow = int(recovery.ledger().fixesSince(now.addSecs(-qint64(CrossSell::afterSuccessWindow))));
    const double hiddenUntil = m_defaults.doubleValue(handoffHiddenKey).value_or(0.0);
    // Seconds become milliseconds here: a stored 1.5 gives 1500 ms after the epoch.
    moment.diskHandoffHiddenUntil = QDateTime::fromMSecsSinceEpoch(qint64(hiddenUntil * 1000.0), Qt::UTC);
    return moment;
}

void OfferCheck::check()
{
    // Set before the coroutine starts, because runCheck begins at once and may clear the flag
    // before this call returns.
    m_checking = true;
    m_running = runCheck();
}

QCoro::Task<> OfferCheck::runCheck()
{
    const CrossSell::Moment now = moment();
    const QDateTime at = m_model.clock().now();
    // The object can be destroyed while the coroutine is suspended, so no member may be touched
    // after the wait until this pointer has been tested.
    QPointer<OfferCheck> self(this);
    co_await m_crossSell.consider(now, at);
    if (!self)
        co_return;
    m_checking = false;
    // A window hidden during the check gets no new timer; the next setOnScreen(true) starts over
    // with the first wait.
    if (m_window.isVisible())
        m_timer.start(nextWaitMs);
}

void OfferCheck::showCurrent()
{
    const std::optional<Offer> &current = m_crossSell.current();
    const bool show = current && !m_model.toasts().toast();
    // The card goes when nothing may show, or when the current offer has another id. deleteLater
    // keeps the old card alive until the event loop runs, so the pointer is cleared by hand;
    // otherwise the test below would still see a card and not build the new one.
    if (m_card && (!show || m_card->offer().id != current->id)) {
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (!show || m_card)
        return;
    m_card = new OfferToast(
        *current, QStringLiteral("korvane"), [this](bool forever) { m_crossSell.close(forever); },
        [](const QUrl &url) { QDesktopServices::openUrl(url); }, &m_window);
    // Sized before it is placed, since place works from the card's width and height.
    m_card->adjustSize();
    place();
    m_card->show();
    m_card->raise();
}

void OfferCheck::place()
{
    if (!m_card)
        return;
    // Measured from the bottom-right corner: a 300 by 100 card in a 1000 by 700 window lands at
    // 676, 576.
    m_card->move(m_window.width() - m_card->width() - margin, m_window.height() - m_card->height() - margin);
}

} // namespace korvane
