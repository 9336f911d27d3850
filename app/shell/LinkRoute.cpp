/*
 * Reads links as raw text and sorts them into the application's actions. route() accepts only the
 * exact scheme, then picks the action by the exact host, and calls openedPage() for the one action
 * that carries a page. What isn't recognised becomes `ignore` or the overview page, never an
 * error.
 */
#include "app/shell/LinkRoute.h"

#include "core/alerts/WakeKey.h"

#include <QUrl>
#include <QUrlQuery>

namespace korvane::LinkRoute {

namespace {

const QString ownScheme = QStringLiteral("korvane");

bool isSchemeChar(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first)
        return letter;
    return letter || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

} // namespace

std::optional<QString> scheme(const QString &raw)
{
    const qsizetype colon = raw.indexOf(QLatin1Char(':'));
    // Covers both a text without a colon and one that starts with it, where the scheme would be
    // empty.
    if (colon <= 0)
        return std::nullopt;
    for (qsizetype i = 0; i < colon; ++i)
        if (!isSchemeChar(raw[i], i == 0))
            return std::nullopt;
    return raw.left(colon);
}

std::optional<QString> host(const QString &raw)
{
    const std::optional<QString> s = scheme(raw);
    if (!s)
        return std::nullopt;
    const QStringView rest = QStringView(raw).mid(s->size() + 1);
    if (!rest.startsWith(QLatin1String("//")))
        return std::nullopt;
    QStringView authority = rest.mid(2);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar c = authority[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            authority = authority.left(i);
            break;
        }
    }
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority = authority.mid(at + 1);
    // A bracketed address has colons of its own, so cutting at the last one could split it.
    if (!authority.startsWith(QLatin1Char('['))) {
        if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0)
            authority = authority.left(colon);
    }
    return authority.toString();
}

Page openedPage(const QString &raw)
{
    const QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid())
        return Page::overview;
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        // The first "page" item decides alone: if it is empty or unknown, a valid one after it is
        // not looked at.
        if (item.first != QLatin1String("page"))
            continue;
        if (item.second.isEmpty())
            return Page::overview;
        const std::optional<Page> page = pageFromRawValue(item.second);
        if (!page || *page == Page::focus)
            return Page::overview;
        return *page;
    }
    return Page::overview;
}

Action route(const QString &raw)
{
    using K = Action::Kind;
    // An absent scheme compares unequal too, so text that is no link ends here as `ignore`.
    if (scheme(raw) != ownScheme)
        return {};
    const std::optional<QString> h = host(raw);
    if (h == QLatin1String("open"))
        return {K::open, openedPage(raw)};
    if (h == QLatin1String("rescue"))
        return {K::rescue};
    if (h == QLatin1String("autopilot"))
        return {K::autopilot};
    return {};
}

bool activates(const QStringList &raws)
{
    // One wake link keeps the whole batch in the background, whatever the others ask; an empty
    // list activates.
    for (const QString &raw : raws)
        if (host(raw) == QLatin1String("autopilot"))
            return false;
    return true;
}

qint64 storedStamp(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    // Gives callers one number to compare, with 0 also standing for "none stored".
    return WakeKey::parseStamp(*text).value_or(0);
}

} // namespace korvane::LinkRoute
