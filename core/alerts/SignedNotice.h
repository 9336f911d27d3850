#pragma once

#include "core/alerts/WakeKey.h"
#include "platform/TextCut.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QVariantMap>

#include <optional>

namespace korvane {

// Payloads the application posts to the watcher, made trustworthy: a stamp
// "_t" (milliseconds since 1970) and an HMAC-SHA256 "_s" over name, stamp and
// fields. The receiver takes only fresh, bounded, correctly signed payloads.
namespace SignedNotice {

using Fields = QMap<QString, QString>;

inline constexpr double maxAge = 30.0;
inline constexpr double maxAhead = 5.0;
inline constexpr int defaultLimit = 120;
inline constexpr int maxEntries = 16;

// Longest value, in user-perceived characters, for a field key.
int limit(const QString &key);
// User-perceived characters (extended grapheme clusters).
using TextCut::characterCount;

// The cleaned fields plus "_t" and "_s". Values longer than the receiver's
// limit are cut to it, so a long title or body arrives shortened, not rejected.
Fields sign(const QString &name, const Fields &fields, const WakeKey &key, const QDateTime &now);

struct Verified {
    Fields fields;
    QString signature;
};

std::optional<Verified> verify(const QString &name, const std::optional<QVariantMap> &userInfo,
                               const std::optional<WakeKey> &key, const QDateTime &now);

QByteArray message(const QString &name, const QString &stamp, const Fields &fields);

// Signatures acted on within the last minute.
struct ReplayWindow {
    static constexpr double window = 60.0;
    QHash<QString, QDateTime> seen;

    bool accept(const QString &signature, const QDateTime &now);
};

} // namespace SignedNotice

} // namespace korvane
