#include "core/diagnosis/Snapshot.h"

#include <QTimeZone>

#include <cmath>

namespace korvane {

namespace {

// The latest time stamp a browser can report (the limit of its dates); beyond
// it, or when not a finite positive number, the report is not a time.
constexpr double latestReportedMSecs = 8.64e15;

} // namespace

QDateTime Sidecars::distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

TabInfo TabInfo::fromReported(int64_t tabId, const QString &host, double lastAccessedMSecs,
                              Flags flags)
{
    TabInfo tab;
    tab.id = tabId;
    tab.host = host;
    if (std::isfinite(lastAccessedMSecs) && lastAccessedMSecs > 0
        && lastAccessedMSecs <= latestReportedMSecs)
        tab.lastAccessed = QDateTime::fromMSecsSinceEpoch(qint64(lastAccessedMSecs), Qt::UTC);
    tab.active = flags.active;
    tab.pinned = flags.pinned;
    tab.audible = flags.audible;
    tab.discarded = flags.discarded;
    tab.isProtected =
        flags.active || flags.pinned || flags.audible || !flags.autoDiscardable || flags.dirty;
    return tab;
}

uint64_t Snapshot::footprint(const QList<ProcessRecord> &records)
{
    uint64_t total = 0;
    for (const ProcessRecord &record : records)
        total += record.footprint.value_or(0);
    return total;
}

QHash<int32_t, ProcessRecord> Snapshot::byPID() const
{
    QHash<int32_t, ProcessRecord> index;
    index.reserve(processes.size());
    for (const ProcessRecord &record : processes) {
        if (!index.contains(record.pid))
            index.insert(record.pid, record);
    }
    return index;
}

bool Snapshot::isHeld(const ProcessRecord &process) const
{
    // Most snapshots hold nothing: spare the identity key then.
    const QSet<QString> &held = sidecars.heldProcessIDs;
    return !held.isEmpty() && held.contains(process.id());
}

} // namespace korvane
