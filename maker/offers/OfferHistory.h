#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace korvane {

// What the user has seen of the offers: dates of shows per offer (oldest
// first, at most 20 each), offers dismissed for good, the last show of any.
struct OfferHistory {
    QHash<QString, QList<QDateTime>> shows;
    QSet<QString> dismissed;
    std::optional<QDateTime> lastAnyShow;

    bool operator==(const OfferHistory &other) const = default;

    // JSON with dates as seconds since 2001-01-01.
    QByteArray toJson() const;
    static std::optional<OfferHistory> fromJson(const QByteArray &bytes);
};

// The inputs of one selection.
struct OfferContext {
    QString appSlug;
    std::function<bool(const QString &slug)> installed;
    QSet<QString> signalWords;
    QDateTime now;
};

} // namespace korvane
