#pragma once

#include <QDBusConnection>

#include <cstdint>
#include <optional>

namespace korvane {

// How long the session has had no keyboard or pointer input, from the
// desktop's idle monitor on the session bus: the compositor's own monitor
// first, else the screen saver service. Absent when neither answers.
namespace IdleTime {

// A desktop that does not answer within this is treated as having no monitor.
inline constexpr int timeoutMilliseconds = 500;

// Milliseconds since the last input of this session.
std::optional<uint64_t> milliseconds();
// The same over the given bus (tests use a private one).
std::optional<uint64_t> milliseconds(const QDBusConnection &bus,
                                     int timeout = timeoutMilliseconds);

} // namespace IdleTime
} // namespace korvane
