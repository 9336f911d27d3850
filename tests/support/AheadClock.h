#pragma once

#include "platform/Clock.h"

#include <QDateTime>

#include <atomic>

namespace korvane::test {

// Wall time that can be moved ahead, for a model and its readings alike, so
// that a fix run's minute of measuring passes at once. Uptime, sleeps and the
// start times of processes stay the machine's own.
class AheadClock final : public Clock {
public:
    QDateTime now() const override { return SystemClock::shared().now().addMSecs(ahead.load()); }
    double uptime() const override { return SystemClock::shared().uptime(); }
    void sleep(double seconds) override { SystemClock::shared().sleep(seconds); }

    std::atomic<qint64> ahead{0};
};

} // namespace korvane::test
