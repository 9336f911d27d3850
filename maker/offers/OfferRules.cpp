/*
 * Chooses the offer to show, records shows and builds the link to open. pick applies the gap
 * common to all offers, filters the feed through eligible, which begins with isSafe, and sorts
 * what remains. recordShow writes what later picks read, the offer's own dates and lastAnyShow, so
 * the gaps and show limits take effect only when each show is recorded. Nothing is kept here
 * between calls; the history belongs to the caller.
 */
#include "maker/offers/OfferRules.h"

#include "maker/MakerSettings.h"
#include "platform/DateCoding.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrlQuery>

#include <algorithm>

namespace korvane::OfferRules {

namespace {

// The host exactly as written in the link, which is what the allowed list is
// compared with (the URL parser would lower-case it).
QString rawHost(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return {};
    QString authority = url.mid(schemeEnd + 3);
    const qsizetype pathStart = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (pathStart >= 0)
        authority.truncate(pathStart);
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority.remove(0, at + 1);
    // An authority starting with '[' is an IPv6 literal with colons of its own; it is left uncut,
    // with any port still on it.
    if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0 && !authority.startsWith(QLatin1Char('[')))
        authority.truncate(colon);
    return authority;
}

bool eligible(const Offer &offer, const OfferContext &context, const OfferHistory &history,
              const QStringList &hosts)
{
    if (!isSafe(offer, hosts))
        return false;
    if (!offer.showIn.isEmpty() && !offer.showIn.contains(context.appSlug))
        return false;
    // Without an `installed` callback this condition is skipped and no application counts as
    // installed.
    for (const QString &slug : offer.unlessInstalled)
        if (context.installed && context.installed(slug))
            return false;
    // Both ends are inclusive: an offer may still show at exactly its start or end time.
    if (offer.start && context.now < *offer.start)
        return false;
    if (offer.end && context.now > *offer.end)
        return false;
    if (history.dismissed.contains(offer.id))
        return false;
    const QList<QDateTime> shows = history.shows.value(offer.id);
    // A maxShows of zero or less means the offer is never shown.
    if (shows.size() >= offer.maxShows)
        return false;
    if (!shows.isEmpty()) {
        // Taking the maximum rather than the last entry gives the latest show even if the list is
        // out of order.
        const QDateTime latest = *std::max_element(shows.begin(), shows.end());
        if (DateCoding::secondsBetween(latest, context.now) < offer.minDaysBetween * 86400.0)
            return false;
    }
    for (const QString &word : offer.when)
        if (word != QStringLiteral("always") && !context.signalWords.contains(word))
            return false;
    return true;
}

} // namespace

QStringList allowedHosts() { return MakerSettings::offersHosts(); }

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // toNextBoundary returns -1 after the end, which stops the loop. A letter with a combining
    // accent counts once, and empty text gives 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isSafe(const Offer &offer, const QStringList &hosts)
{
    const QUrl url(offer.url, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    // Compared with the link as written, so an upper-case scheme is refused.
    if (!offer.url.startsWith(QStringLiteral("https:")))
        return false;
    const QString host = rawHost(offer.url);
    // The match is exact: a subdomain or another letter case needs its own entry in the list.
    if (host.isEmpty() || !hosts.contains(host))
        return false;
    const qsizetype title = characterCount(offer.title);
    const qsizetype cta = characterCount(offer.cta);
    // The body may be empty; the title and the button text may not.
    return title >= 1 && title <= 80 && characterCount(offer.body) <= 240 && cta >= 1 && cta <= 40;
}

std::optional<Offer> pick(const OffersFeed &feed, const OfferContext &context, const OfferHistory &history,
                          const QStringList &hosts)
{
    // 72 hours are 259200 seconds: a show 71 hours ago blocks every offer, one exactly 72 hours
    // ago doesn't.
    if (history.lastAnyShow
        && DateCoding::secondsBetween(*history.lastAnyShow, context.now) < globalGapHours * 3600.0)
        return std::nullopt;
    QList<Offer> candidates;
    for (const Offer &offer : feed.offers)
        if (eligible(offer, context, history, hosts))
            candidates << offer;
    // Higher priority wins, then the greater id: 5/"b" comes before 5/"a", and both before 3/"z".
    // Feed order decides only when both are equal.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Offer &a, const Offer &b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        return a.id > b.id;
    });
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.first();
}

void recordShow(const Offer &offer, const QDateTime &at, OfferHistory &history)
{
    // operator[] creates an empty list on the offer's first show.
    QList<QDateTime> &dates = history.shows[offer.id];
    dates << at;
    while (dates.size() > mostShowsKept)
        dates.removeFirst();
    history.lastAnyShow = at;
}

std::optional<QUrl> link(const Offer &offer, const QString &fromSlug)
{
    QUrl url(offer.url, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    QUrlQuery query(url);
    const QList<std::pair<QString, QString>> items{{QStringLiteral("utm_source"), fromSlug},
                                                   {QStringLiteral("utm_medium"), QStringLiteral("app")},
                                                   {QStringLiteral("utm_campaign"), QStringLiteral("offer")},
                                                   {QStringLiteral("utm_content"), offer.id}};
    // An item the link already carries keeps its own value and is not added twice.
    for (const auto &[name, value] : items)
        if (!query.hasQueryItem(name))
            query.addQueryItem(name, value);
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace korvane::OfferRules
