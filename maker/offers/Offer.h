#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// One promotional card of the offers feed.
struct Offer {
    QString id;
    QStringList showIn;          // empty: every application
    QStringList unlessInstalled;
    QStringList when;            // signal words that must all be present; "always" is ignored
    QString title;
    QString body;
    QString cta;
    QString url;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    qint64 priority = 0;
    qint64 maxShows = 0;
    double minDaysBetween = 0;

    bool operator==(const Offer &other) const = default;

    // Strict: a missing required key, a wrong type or a date in another form
    // gives none. Extra keys are ignored.
    static std::optional<Offer> fromJson(const QJsonObject &object);
};

// The feed document.
struct OffersFeed {
    qint64 version = 0;
    QList<Offer> offers;

    bool operator==(const OffersFeed &other) const = default;

    static std::optional<OffersFeed> decode(const QByteArray &bytes);
};

} // namespace korvane
