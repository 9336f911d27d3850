#pragma once

#include "maker/offers/Offer.h"
#include "maker/offers/OffersCenter.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class SettingsStore;

// When the application may show an offer, and which signal words describe
// the moment. The root view owns one and asks it on a schedule; the card
// shows `current`.
class CrossSell : public QObject {
    Q_OBJECT
public:
    static constexpr double calmAfterLaunch = 120.0;   // seconds
    static constexpr uint64_t lowDiskBytes = 21474836480ull;
    static constexpr double afterSuccessWindow = 900.0; // seconds

    // What the application and fix models say at one moment; the root view
    // reads it from the models (CrossSellMoment.h).
    struct Moment {
        bool automaticUpdateChecks = false;
        bool onboarded = false;
        bool handoffCardVisible = false;
        bool toastShowing = false;
        bool rescueShowing = false;
        bool fixRunning = false;
        bool reviewing = false;
        bool pendingAction = false;
        bool pendingCleanup = false;
        bool pendingModelUnload = false;
        bool processDetailOpen = false;
        bool forecastPresent = false;
        bool forecastWarningOrWorse = false; // risk is warning or critical
        bool forecastDiskLimitsSwap = false;
        bool samplePresent = false;
        std::optional<uint64_t> freeDisk;
        bool pressureNormal = true;
        int fixesInWindow = 0;               // receipts of the last 900 seconds
        std::optional<QDateTime> diskHandoffHiddenUntil;
    };

    CrossSell(SettingsStore &defaults, QNetworkAccessManager &session, const QDateTime &launched,
              OffersCenter::Source source = OffersCenter::Source::standard(), QObject *parent = nullptr);

    const std::optional<Offer> &current() const { return m_current; }
    OffersCenter &center() { return m_center; }
    const QDateTime &launched() const { return m_launched; }

    // Refreshes the feed when due and may publish an offer. `now` and
    // `moment` are read when called; `installed` tells installed apps apart.
    QCoro::Task<> consider(Moment moment, QDateTime now);
    void setInstalledTest(std::function<bool(const QString &)> installed) { m_installed = std::move(installed); }

    bool isCalm(const Moment &moment, const QDateTime &now) const;
    static QSet<QString> signalWords(const Moment &moment, const QDateTime &now);
    void close(bool forever);

Q_SIGNALS:
    void changed();

private:
    OffersCenter m_center;
    QDateTime m_launched;
    std::optional<Offer> m_current;
    std::function<bool(const QString &)> m_installed;
};

} // namespace korvane
