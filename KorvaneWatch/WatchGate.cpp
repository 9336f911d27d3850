/*
 * Compares wall-clock times in seconds to decide when timed work may run again and which samples
 * have grown too old to keep.
 */
#include "KorvaneWatch/WatchGate.h"

#include <limits>

namespace korvane::WatchGate {

double elapsed(const QDateTime &now, const QDateTime &last)
{
    if (!last.isValid())
        return std::numeric_limits<double>::infinity();
    return double(last.msecsTo(now)) / 1000.0;
}

bool due(const QDateTime &now, const QDateTime &last, double interval)
{
    const double since = elapsed(now, last);
    // With an interval of 300, a last time 300 seconds ago is due, one 30 seconds ahead waits, and
    // one 61 seconds ahead is due.
    return since >= interval || since < -setBackTolerance;
}

void keepRecent(QList<Sample> &history, const Sample &reading, double span)
{
    history.append(reading);
    const QDateTime &now = reading.date;
    history.removeIf([&](const Sample &kept) {
        const double age = double(kept.date.msecsTo(now)) / 1000.0;
        return age > span || age < 0;
    });
}

} // namespace korvane::WatchGate
