/*
 * Signs the fields of an outgoing notice and checks those of an incoming one; both directions
 * build the signed bytes through message, so any change there must reach both sides. sign cuts the
 * fields to their limits, then adds stamp and code, and verify takes these two out again before it
 * rebuilds the bytes. verify keeps no state, so spotting a repeated payload is a separate step:
 * the signature it returns is what ReplayWindow remembers.
 */
#include "core/alerts/SignedNotice.h"

#include <algorithm>

namespace korvane::SignedNotice {

namespace {

// Kept in step with every program that signs or checks notices (17 bytes).
constexpr char noticePrefix[] = "korvane-notice-v1";
static_assert(sizeof(noticePrefix) - 1 == 17);

const QString stampKey = QStringLiteral("_t");
const QString signatureKey = QStringLiteral("_s");

// The count is in UTF-8 bytes, not characters, and keeps separators inside a value from shifting
// field borders: "a|b" becomes "3:a|b".
QByteArray lengthPrefixed(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ':' + bytes;
}

} // namespace

int limit(const QString &key)
{
    static const QHash<QString, int> limits{
        {QStringLiteral("id"), 80},       {QStringLiteral("title"), 120},
        {QStringLiteral("body"), 600},    {QStringLiteral("outcome"), 600},
        {QStringLiteral("thread"), 60},   {QStringLiteral("page"), 40},
        {QStringLiteral("freed"), 20},    {QStringLiteral("acted"), 1},
    };
    return limits.value(key, defaultLimit);
}

// Name "n", stamp "5" and one field a=b give the prefix followed by "1:n|5|1:a=1:b".
QByteArray message(const QString &name, const QString &stamp, const Fields &fields)
{
    // Keys in scalar-value order, which is the byte order of their UTF-8.
    QList<QPair<QByteArray, QByteArray>> entries;
    entries.reserve(fields.size());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        entries.append({it.key().toUtf8(), it.value().toUtf8()});
    // The map's own order compares UTF-16 units, which puts characters above U+FFFF before U+E000
    // to U+FFFF; the UTF-8 bytes sort them after, hence the second sort.
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });

    QByteArray out(noticePrefix);
    out += lengthPrefixed(name.toUtf8());
    out += '|';
    out += stamp.toUtf8();
    for (const auto &[key, value] : entries) {
        out += '|';
        out += lengthPrefixed(key);
        out += '=';
        out += lengthPrefixed(value);
    }
    return out;
}

Fields sign(const QString &name, const Fields &fields, const WakeKey &key, const QDateTime &now)
{
    // Entries the caller passed under the two reserved keys are dropped, because verify removes
    // those keys before it computes the code and would get different bytes.
    Fields cleaned = fields;
    cleaned.remove(stampKey);
    cleaned.remove(signatureKey);
    for (auto it = cleaned.begin(); it != cleaned.end(); ++it) {
        const int most = limit(it.key());
        if (characterCount(it.value()) > most)
            it.value() = TextCut::leadingCharacters(it.value(), most);
    }
    const QString stamp = QString::number(now.toMSecsSinceEpoch());
    // Computed after the cutting, so the code covers the values that are really sent.
    const QByteArray code = key.sign(message(name, stamp, cleaned));
    Fields out = cleaned;
    out.insert(stampKey, stamp);
    out.insert(signatureKey, WakeKey::hex(code));
    return out;
}

std::optional<Verified> verify(const QString &name, const std::optional<QVariantMap> &userInfo,
                               const std::optional<WakeKey> &key, const QDateTime &now)
{
    // The bound of 16 includes stamp and signature, which leaves room for 14 ordinary fields.
    if (!key || !userInfo || userInfo->size() > maxEntries)
        return std::nullopt;
    Fields fields;
    for (auto it = userInfo->cbegin(); it != userInfo->cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return std::nullopt;
        fields.insert(it.key(), it.value().toString());
    }
    if (!fields.contains(stampKey))
        return std::nullopt;
    // The original text, not the parsed number, goes into the message later: "+5" and "5" parse
    // alike but give different codes.
    const QString stampText = fields.take(stampKey);
    const std::optional<qint64> stamp = WakeKey::parseStamp(stampText);
    if (!stamp || !fields.contains(signatureKey))
        return std::nullopt;
    const QString signature = fields.take(signatureKey);
    const auto code = WakeKey::fromHex(signature);
    if (!code || code->size() != WakeKey::byteCount)
        return std::nullopt;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (characterCount(it.value()) > limit(it.key()))
            return std::nullopt;
    }
    if (!key->matches(message(name, stampText, fields), *code))
        return std::nullopt;
    const double age = double(now.toMSecsSinceEpoch()) / 1000.0 - double(*stamp) / 1000.0;
    // Both ends are included: a stamp 4 seconds ahead gives -4 and passes, one 31 seconds old does
    // not.
    if (!(age >= -maxAhead && age <= maxAge))
        return std::nullopt;
    return Verified{fields, signature};
}

bool ReplayWindow::accept(const QString &signature, const QDateTime &now)
{
    // Expired entries go first, which also bounds the table. A stamp can pass verify for at most
    // 35 seconds (5 ahead to 30 old), less than the 60 kept here.
    for (auto it = seen.begin(); it != seen.end();) {
        if (it.value().msecsTo(now) >= qint64(window * 1000))
            it = seen.erase(it);
        else
            ++it;
    }
    if (seen.contains(signature))
        return false;
    // Reached only for a new signature; a refused repeat does not extend the time of the first
    // one.
    seen.insert(signature, now);
    return true;
}

} // namespace korvane::SignedNotice
