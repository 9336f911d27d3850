#pragma once

#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QList>

namespace korvane {

// The watcher's time gates ("at least N seconds since the last time") and its
// reading history, made safe against a wall clock that is set back: a gate
// whose last time lies well in the future would otherwise stay shut until the
// clock caught up again, silencing scans, heartbeats and wakes for as long.
namespace WatchGate {

// A last time this far ahead of now means the clock went back.
inline constexpr double setBackTolerance = 60;

// Seconds from `last` to `now`; `last` invalid counts as the distant past.
double elapsed(const QDateTime &now, const QDateTime &last);

// At least `interval` seconds since `last`, or the clock went back past it.
bool due(const QDateTime &now, const QDateTime &last, double interval);

// Appends `reading` and keeps the readings no more than `span` seconds older
// than it; readings dated after it (a clock set back) are dropped as well, so
// the history stays in date order.
void keepRecent(QList<Sample> &history, const Sample &reading, double span);

} // namespace WatchGate
} // namespace korvane
