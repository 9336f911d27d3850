/*
 * Hands out addresses and keys fixed at compile time; each macro must expand to a string literal.
 */
#include "maker/MakerSettings.h"

namespace korvane::MakerSettings {

QString makerSite() { return QStringLiteral(KORVANE_MAKER_SITE); }
QString makerSiteLabel() { return QStringLiteral(KORVANE_MAKER_SITE_LABEL); }
QString companySite() { return QStringLiteral(KORVANE_COMPANY_SITE); }
QString supportAddress() { return QStringLiteral(KORVANE_SUPPORT_ADDRESS); }
QString supportLink() { return QStringLiteral(KORVANE_SUPPORT_LINK); }
QString offersFeed() { return QStringLiteral(KORVANE_OFFERS_FEED); }
// Empty parts are dropped, so "a,,b" gives two hosts and an empty setting gives an empty list.
QStringList offersHosts()
{
    return QStringLiteral(KORVANE_OFFERS_HOSTS).split(QLatin1Char(','), Qt::SkipEmptyParts);
}
QString offersPublicKey() { return QStringLiteral(KORVANE_OFFERS_KEY); }

} // namespace korvane::MakerSettings
