#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// The maker's endpoints, chosen when the program is built (see
// maker/CMakeLists.txt). None of them is kept in the user's settings.
namespace MakerSettings {

QString makerSite();      // "https://…", scheme and host only
QString makerSiteLabel(); // the same address as people read it
QString companySite();
QString supportAddress();
QString supportLink();    // empty when none is set
QString offersFeed();
QStringList offersHosts();
QString offersPublicKey(); // Base64 of the 32-byte Ed25519 key

} // namespace MakerSettings
} // namespace korvane
