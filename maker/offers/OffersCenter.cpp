/*
 * Fetches a signed feed of offers, keeps the last verified copy in the settings store and picks
 * from it what to show. The constructor restores history and feed from the store, so next() can
 * answer before anything is downloaded. refreshIfNeeded() replaces the feed in memory and in the
 * store once a new one verifies, while markShown() and dismissForever() change the history that
 * next() reads and write it back at once.
 */
#include "maker/offers/OffersCenter.h"

#include "maker/MakerSettings.h"
#include "maker/offers/OfferRules.h"
#include "maker/offers/OfferSignature.h"
#include "platform/DateCoding.h"
#include "platform/SettingsStore.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <memory>

namespace korvane {

namespace {

// Leaves the deletion to the event loop, because the waiting coroutine may resume inside one of
// the reply's own signals.
struct LaterDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

bool recent(const std::optional<QDateTime> &stamp, const QDateTime &now, double seconds)
{
    // A missing stamp is not recent, so a first run goes ahead.
    return stamp && DateCoding::secondsBetween(*stamp, now) < seconds;
}

} // namespace

OffersCenter::Source OffersCenter::Source::standard()
{
    return {QUrl(MakerSettings::offersFeed()), MakerSettings::offersPublicKey(), MakerSettings::offersHosts()};
}

OffersCenter::OffersCenter(const QString &appSlug, SettingsStore &defaults, QNetworkAccessManager &session,
                           Source source)
    : m_appSlug(appSlug), m_defaults(defaults), m_session(session), m_source(std::move(source))
{
    if (const std::optional<QByteArray> stored = m_defaults.dataValue(Keys::history))
        m_history = OfferHistory::fromJson(*stored).value_or(OfferHistory{});
    const std::optional<QByteArray> feed = m_defaults.dataValue(Keys::feed);
    const std::optional<QString> signature = m_defaults.textValue(Keys::signature);
    // The stored bytes are verified again with the current key; when that fails, m_feed stays
    // empty until a refresh succeeds.
    if (feed && signature)
        m_feed = OfferSignature::verifiedFeed(*feed, *signature, m_source.publicKey);
}

QUrl OffersCenter::signatureURL(const QUrl &feedURL)
{
    QUrl url = feedURL;
    // Only the path grows, so a query stays behind it: "offers.json?v=2" becomes
    // "offers.json.sig?v=2".
    url.setPath(feedURL.path() + QStringLiteral(".sig"));
    return url;
}

QCoro::Task<std::optional<QByteArray>> OffersCenter::download(QUrl url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(downloadTimeoutMs);
    QNetworkReply *started = m_session.get(request);
    QPointer<QNetworkReply> reply(started);
    std::unique_ptr<QNetworkReply, LaterDeleter> owner(started);
    // Stop reading as soon as the body reaches the limit.
    QObject::connect(started, &QNetworkReply::downloadProgress, started, [started](qint64 received, qint64 total) {
        // The total is the announced length, or -1 when unknown, so a large body can be refused
        // early. Aborting finishes the reply with an error, which ends the wait below.
        if (received >= largestDownload || total >= largestDownload)
            started->abort();
    });
    co_await qCoro(started).waitForFinished();
    if (!reply || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Other 2xx answers also arrive without an error, hence the exact test.
    if (!status.isValid() || status.toInt() != 200)
        co_return std::nullopt;
    QByteArray body = reply->readAll();
    // Tested again on the bytes in hand: 262143 pass, 262144 do not.
    if (body.size() >= largestDownload)
        co_return std::nullopt;
    co_return body;
}

QCoro::Task<> OffersCenter::refreshIfNeeded(QDateTime now)
{
    if (recent(m_defaults.dateValue(Keys::fetched), now, 86400.0))
        co_return;
    if (recent(m_defaults.dateValue(Keys::tried), now, 3600.0))
        co_return;
    // Set before the first suspension, so a failed attempt also waits out the hour and a second
    // call during the download returns above.
    m_defaults.setDate(Keys::tried, now);

    const QUrl feedURL = m_source.feedURL;
    const std::optional<QByteArray> data = co_await download(feedURL);
    if (!data)
        co_return;
    const QUrl sigURL = signatureURL(feedURL);
    const std::optional<QByteArray> signatureBytes = co_await download(sigURL);
    if (!signatureBytes)
        co_return;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so hasError() means something only after this
    // line.
    const QString signature = utf8.decode(*signatureBytes);
    if (utf8.hasError())
        co_return;
    std::optional<OffersFeed> feed = OfferSignature::verifiedFeed(*data, signature, m_source.publicKey);
    if (!feed)
        co_return;
    m_feed = std::move(feed);
    m_defaults.setDate(Keys::fetched, now);
    // The raw bytes are kept because the signature covers them; feed and signature must be
    // replaced together or the next start can't verify them.
    m_defaults.setData(Keys::feed, *data);
    m_defaults.setText(Keys::signature, signature);
}

std::optional<Offer> OffersCenter::next(const QSet<QString> &signalWords,
                                        const std::function<bool(const QString &)> &installed,
                                        const QDateTime &now) const
{
    if (!m_feed)
        return std::nullopt;
    const OfferContext context{m_appSlug, installed, signalWords, now};
    // Picking records nothing; the caller reports a shown offer through markShown().
    return OfferRules::pick(*m_feed, context, m_history, m_source.allowedHosts);
}

void OffersCenter::markShown(const Offer &offer, const QDateTime &now)
{
    OfferRules::recordShow(offer, now, m_history);
    save();
}

void OffersCenter::dismissForever(const Offer &offer)
{
    m_history.dismissed.insert(offer.id);
    save();
}

void OffersCenter::save()
{
    m_defaults.setData(Keys::history, m_history.toJson());
}

} // namespace korvane
