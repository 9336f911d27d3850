#include "core/companion/StoreLinks.h"

#include <QUrlQuery>

namespace korvane::StoreLinks {

namespace {

// Only a plain secure origin makes a link: it is opened in the user's browser,
// so no other scheme, no credentials, path or query.
std::optional<QUrl> secureOrigin(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QUrl> tidewell(const QString &content, bool listed, const QString &storeOrigin)
{
    if (!listed)
        return std::nullopt;
    auto url = secureOrigin(storeOrigin);
    if (!url)
        return std::nullopt;
    url->setPath(QStringLiteral("/apps/tidewell"));

    // Encoded here in full (also "+", which form decoders read as a space), so
    // the content stays one value and can't add parameters of its own.
    const QString encodedContent = QString::fromLatin1(QUrl::toPercentEncoding(content));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("utm_source"), QStringLiteral("korvane"));
    query.addQueryItem(QStringLiteral("utm_medium"), QStringLiteral("app"));
    query.addQueryItem(QStringLiteral("utm_campaign"), QStringLiteral("low-disk"));
    query.addQueryItem(QStringLiteral("utm_content"), encodedContent);
    url->setQuery(query);
    if (!url->isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> tidewell(const QString &content, bool listed)
{
    return tidewell(content, listed, origin);
}

} // namespace korvane::StoreLinks
