#pragma once

#include <QDateTime>

namespace korvane {

// The one source of time for every flow: wall time (UTC), a monotonic uptime
// in seconds, and a blocking sleep. Programs inject SystemClock; tests inject
// a fake that moves only when told to.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Seconds on a monotonic clock that does not jump with the wall clock.
    virtual double uptime() const = 0;
    virtual void sleep(double seconds) = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    double uptime() const override;
    void sleep(double seconds) override;

    // The process-wide instance the programs hand to their flows.
    static SystemClock &shared();
};

} // namespace korvane
