#pragma once

#include "maker/offers/Offer.h"
#include "maker/offers/OfferHistory.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace korvane::OfferRules {

inline constexpr int globalGapHours = 72;
inline constexpr int mostShowsKept = 20;

// The hosts an offer may link to (a setting of the build).
QStringList allowedHosts();

// The offer to show now, or none.
std::optional<Offer> pick(const OffersFeed &feed, const OfferContext &context, const OfferHistory &history,
                          const QStringList &hosts = allowedHosts());
bool isSafe(const Offer &offer, const QStringList &hosts = allowedHosts());
void recordShow(const Offer &offer, const QDateTime &at, OfferHistory &history);
// The offer's page with our campaign items added; none when it does not parse.
std::optional<QUrl> link(const Offer &offer, const QString &fromSlug);

// User-perceived characters.
qsizetype characterCount(const QString &text);

} // namespace korvane::OfferRules
