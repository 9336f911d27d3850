#pragma once

#include <QTimer>

#include <QCoroTimer>

namespace korvane {

// Lets the event loop run once (input, the window system's pings, painting)
// before the coroutine that awaits it goes on with the next stage of its
// work. The caller checks afterwards that what it works on still exists.
inline QCoro::Task<> letEventsThrough()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(timer).waitForTimeout();
}

} // namespace korvane
