#pragma once

namespace korvane {

// Software updates come from the user's package manager on Linux; the
// application has no update framework of its own, so update checks are
// never possible from inside it and their controls stay disabled.
namespace SoftwareUpdates {

inline constexpr bool canCheckForUpdates = false;
// Automatic checks never run either; the offers feed, which is fetched only
// while they are on, stays off with them.
inline constexpr bool automaticallyChecksForUpdates = false;

} // namespace SoftwareUpdates

} // namespace korvane
