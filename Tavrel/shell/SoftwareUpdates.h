#pragma once

namespace korvane {

// Software updates come from the user's package manager on Linux; the
// application has no update framework of its own, so update checks are
// never possible from inside it and their controls stay disabled.
namespace SoftwareUpdates {

inline constexpr bool canCheckForUpdates = false;

} // namespace SoftwareUpdates

} // namespace korvane
