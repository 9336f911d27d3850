#pragma once

#include "maker/offers/Offer.h"
#include "maker/offers/OfferHistory.h"

#include <QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace korvane {

class SettingsStore;

// The application's offers: the verified feed (downloaded at most once a day,
// tried at most once an hour), its cache in the settings store and what the
// user has seen. Main thread only.
class OffersCenter {
public:
    static constexpr qint64 largestDownload = 262144; // this size and above is refused
    static constexpr int downloadTimeoutMs = 15000;

    struct Source {
        QUrl feedURL;            // ".../offers.json"; the signature is "offers.json.sig"
        QString publicKey;       // Base64 Ed25519 key
        QStringList allowedHosts;
        static Source standard(); // the build's settings
    };

    OffersCenter(const QString &appSlug, SettingsStore &defaults, QNetworkAccessManager &session,
                 Source source = Source::standard());

    const QString &appSlug() const { return m_appSlug; }
    const std::optional<OffersFeed> &feed() const { return m_feed; }
    const OfferHistory &history() const { return m_history; }
    const Source &source() const { return m_source; }

    // Downloads and verifies a new feed when one is due; never fails outward.
    QCoro::Task<> refreshIfNeeded(QDateTime now);
    std::optional<Offer> next(const QSet<QString> &signalWords, const std::function<bool(const QString &)> &installed,
                              const QDateTime &now) const;
    void markShown(const Offer &offer, const QDateTime &now);
    void dismissForever(const Offer &offer);

    // The signature's address: the feed's last path component plus ".sig".
    static QUrl signatureURL(const QUrl &feedURL);

    struct Keys {
        static inline const QString feed = QStringLiteral("nqOffersFeed");
        static inline const QString signature = QStringLiteral("nqOffersSig");
        static inline const QString fetched = QStringLiteral("nqOffersFetched");
        static inline const QString tried = QStringLiteral("nqOffersTried");
        static inline const QString history = QStringLiteral("nqOffersHistory");
    };

private:
    void save();
    QCoro::Task<std::optional<QByteArray>> download(QUrl url);

    QString m_appSlug;
    SettingsStore &m_defaults;
    QNetworkAccessManager &m_session;
    Source m_source;
    std::optional<OffersFeed> m_feed;
    OfferHistory m_history;
};

} // namespace korvane
