#pragma once

#include "maker/offers/Offer.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvane::OfferSignature {

// The feed, when `signature` (Base64 of the 64-byte Ed25519 signature, blanks
// and line ends around it ignored) verifies the exact bytes under
// `publicKey` (Base64 of the 32-byte key) and the bytes decode. None on any
// failure.
std::optional<OffersFeed> verifiedFeed(const QByteArray &data, const QString &signature,
                                       const QString &publicKey);

} // namespace korvane::OfferSignature
