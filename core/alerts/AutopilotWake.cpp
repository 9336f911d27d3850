/*
 * Builds and checks the signed links that wake the autopilot. Both url() and verify() run their
 * fields through message(), so the maker and the checker sign the same bytes, and changing that
 * layout invalidates links made by a program still using the old one. Nothing is remembered here:
 * verify() hands back the stamp of an accepted link, and the caller must pass it in as
 * lastAccepted next time. reason() checks no signature, so its answer means something only for a
 * link that verify() has accepted.
 */
#include "core/alerts/AutopilotWake.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>

namespace korvane::AutopilotWake {

namespace {

// Kept in step with every program that makes or checks wake links (20 bytes).
constexpr char wakePrefix[] = "korvane-wake-link-v1";
// sizeof also counts the closing NUL, hence the minus one.
static_assert(sizeof(wakePrefix) - 1 == 20);

// The first item of each name counts; an item without a value reads as "".
std::optional<QString> firstItem(const QUrl &url, const QString &name)
{
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

QString reasonText(Reason reason)
{
    switch (reason) {
    case Reason::freeze:
        return QStringLiteral("freeze");
    case Reason::stuckWindow:
        return QStringLiteral("stuck-window");
    case Reason::rules:
        return QStringLiteral("rules");
    }
    return QStringLiteral("freeze");
}

// The stamp follows the prefix without a separator: stamp 1700, nonce "ab" and reason "rules" give
// "korvane-wake-link-v11700|ab|rules". Without a reason its separator is left out too.
QByteArray message(qint64 stamp, const QString &nonce, const std::optional<QString> &reason)
{
    QByteArray out(wakePrefix);
    out += QByteArray::number(stamp);
    out += '|';
    out += nonce.toUtf8();
    if (reason) {
        out += '|';
        out += reason->toUtf8();
    }
    return out;
}

QUrl url(const WakeKey &key, const QDateTime &now, const std::optional<QByteArray> &nonce,
         Reason why)
{
    const qint64 stamp = now.toMSecsSinceEpoch();
    QByteArray bytes;
    if (nonce) {
        bytes = *nonce;
    } else {
        // Four 32-bit words fill exactly these 16 bytes; change both numbers together.
        bytes.resize(16);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    }
    const QString nonceText = WakeKey::hex(bytes);
    // A freeze travels as a missing "r", both in the signed text and in the query; reason() maps
    // the absence back.
    const std::optional<QString> carried =
        why == Reason::freeze ? std::nullopt : std::optional<QString>(reasonText(why));
    const QString signature = WakeKey::hex(key.sign(message(stamp, nonceText, carried)));

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("t"), QString::number(stamp));
    query.addQueryItem(QStringLiteral("n"), nonceText);
    if (carried)
        query.addQueryItem(QStringLiteral("r"), *carried);
    query.addQueryItem(QStringLiteral("s"), signature);
    QUrl link;
    link.setScheme(QStringLiteral("korvane"));
    link.setHost(QStringLiteral("autopilot"));
    link.setQuery(query);
    return link;
}

Verdict verify(const QUrl &link, const std::optional<WakeKey> &key, const QDateTime &now,
               qint64 lastAccepted)
{
    using K = Verdict::Kind;
    if (link.scheme() != QLatin1String("korvane")
        || link.host(QUrl::FullyDecoded) != QLatin1String("autopilot"))
        return {K::notAutopilot};
    if (!key)
        return {K::unsigned_};
    const auto t = firstItem(link, QStringLiteral("t"));
    const std::optional<qint64> stamp = t ? WakeKey::parseStamp(*t) : std::nullopt;
    if (!stamp)
        return {K::unsigned_};
    const auto n = firstItem(link, QStringLiteral("n"));
    const auto s = firstItem(link, QStringLiteral("s"));
    if (!n || !s)
        return {K::unsigned_};
    // 32 hex digits are the 16 bytes url() makes. Digits alone also keep a '|' out of the nonce,
    // which would blur the fields of the signed text.
    if (n->size() != 32 || !std::all_of(n->begin(), n->end(), isHexDigit))
        return {K::unsigned_};
    const auto code = WakeKey::fromHex(*s);
    if (!code || code->size() != WakeKey::byteCount)
        return {K::unsigned_};
    // An empty "r" is signed like a missing one, so it has to go before message() is called.
    std::optional<QString> r = firstItem(link, QStringLiteral("r"));
    if (r && r->isEmpty())
        r.reset();
    if (r && *r != QLatin1String("stuck-window") && *r != QLatin1String("rules"))
        return {K::unsigned_};
    if (!key->matches(message(*stamp, *n, r), *code))
        return {K::badSignature};
    // The stamp is in milliseconds, the limits in seconds. A link stamped 3 s ahead of this clock
    // has age -3 and passes; one 61 s old is stale.
    const double age = double(now.toMSecsSinceEpoch()) / 1000.0 - double(*stamp) / 1000.0;
    if (!(age >= -5.0 && age <= maxAge))
        return {K::stale};
    // Stamps must strictly rise, so a different link made in the same millisecond is refused as
    // well.
    if (lastAccepted >= *stamp)
        return {K::replayed};
    return {K::accepted, *stamp};
}

Reason reason(const QUrl &link)
{
    const auto r = firstItem(link, QStringLiteral("r"));
    if (r == QLatin1String("stuck-window"))
        return Reason::stuckWindow;
    if (r == QLatin1String("rules"))
        return Reason::rules;
    return Reason::freeze;
}

} // namespace korvane::AutopilotWake
