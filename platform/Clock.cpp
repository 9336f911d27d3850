/*
 * Implements the clock interface with Qt's UTC wall time, the standard steady clock and a blocking
 * thread sleep.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace korvane {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

double SystemClock::uptime() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds)
{
    // Zero, negative and NaN durations return at once.
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

SystemClock &SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

} // namespace korvane
