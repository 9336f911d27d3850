#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace korvane {

// The web-store page of the maker's disk-cleaning app, offered when the disk
// runs low and the app is not installed, tagged with where the user came from.
namespace StoreLinks {

// The store's origin (secure scheme and host, no trailing "/"): a setting of
// the build (KORVANE_STORE_ORIGIN in CMake).
inline const QString origin = QStringLiteral(KORVANE_STORE_ORIGIN);
// The disk-cleaning app has a page in the store.
inline constexpr bool tidewellListed = true;

// The store page with its campaign query, the content percent-encoded as one
// query value. Absent when not `listed`, or when `storeOrigin` is not a plain
// https origin (scheme, host and optional port only).
std::optional<QUrl> tidewell(const QString &content, bool listed, const QString &storeOrigin);
// The same with the build's origin.
std::optional<QUrl> tidewell(const QString &content, bool listed);

} // namespace StoreLinks
} // namespace korvane
