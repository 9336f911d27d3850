#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>

#include <array>
#include <chrono>
#include <mutex>

#include <cstdint>
#include <optional>

namespace korvane {

// How long the session has had no keyboard or pointer input, from the
// desktop's idle monitor on the session bus: the compositor's own monitor
// first, else the screen saver service. Absent when neither answers.
namespace IdleTime {

// A desktop that does not answer within this is treated as having no monitor.
inline constexpr int timeoutMilliseconds = 500;

// A monitor that did not answer is asked again only after this long, so a
// desktop with neither costs no bus call per reading.
inline constexpr std::chrono::seconds absentRecheck{60};

// Milliseconds since the last input of this session.
std::optional<uint64_t> milliseconds();
// The same over the given bus (tests use a private one), asking every monitor.
std::optional<uint64_t> milliseconds(const QDBusConnection &bus,
                                     int timeout = timeoutMilliseconds);

// The monitors of one bus as last found: one that did not answer is left
// out until `recheck` has passed. Safe to ask from any thread.
class Monitors {
public:
    explicit Monitors(std::chrono::milliseconds recheck = absentRecheck) : m_recheck(recheck) {}
    std::optional<uint64_t> milliseconds(const QDBusConnection &bus, int timeout = timeoutMilliseconds);

private:
    std::chrono::milliseconds m_recheck;
    std::mutex m_lock;
    std::array<QDeadlineTimer, 2> m_absentUntil{QDeadlineTimer(0), QDeadlineTimer(0)};
};

} // namespace IdleTime
} // namespace korvane
