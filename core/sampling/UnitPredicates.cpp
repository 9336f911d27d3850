/*
 * Answers two questions about a process by combining the process index with the snapshot's
 * sidecars. One walks up the parent chain looking for a unit pid or a process responsible for
 * itself; the other looks only at the recorded responsible pid. Missing data ends either check
 * with false, except that an owner absent from the index counts as quit.
 */
#include "core/sampling/UnitPredicates.h"

#include <QSet>

#include <tuple>

namespace korvane {

namespace {

// The record and at most this many ancestors minus one are tested.
constexpr qsizetype kMaxVisited = ProcessTree::maxAncestors;

} // namespace

bool belongsToServiceUnit(const ProcessRecord &record, const Snapshot &snapshot, const ProcessIndex &index)
{
    const Sidecars &side = snapshot.sidecars;
    QSet<int32_t> visited;
    const ProcessRecord *current = &record;
    for (;;) {
        visited.insert(current->pid);
        if (visited.size() > kMaxVisited)
            return false;
        if (side.unitPIDs.contains(current->pid))
            return true;
        if (const auto self = side.responsiblePIDs.constFind(current->pid);
            self != side.responsiblePIDs.constEnd() && *self == current->pid)
            return true;
        const int32_t parent = current->ppid;
        // A parent already visited means the ppids form a loop, which would otherwise run until
        // the size limit.
        if (parent <= 1 || visited.contains(parent))
            return false;
        const auto it = index.constFind(parent);
        if (it == index.constEnd())
            return false;
        current = &*it;
    }
}

bool orphanedFromQuitApp(const ProcessRecord &record, const Snapshot &snapshot, const ProcessIndex &index)
{
    const auto entry = snapshot.sidecars.responsiblePIDs.constFind(record.pid);
    if (entry == snapshot.sidecars.responsiblePIDs.constEnd())
        return false;
    const int32_t owner = *entry;
    if (owner <= 1 || owner == record.pid)
        return false;
    const auto app = index.constFind(owner);
    // Seconds are compared first, then microseconds: an app at (100, 5) is later than a record at
    // (100, 3). Equal starts do not count as reuse.
    if (app == index.constEnd())
        return true;
    // A later start at the same pid means the pid was reused after the app quit.
    return std::tie(app->startSec, app->startUsec) > std::tie(record.startSec, record.startUsec);
}

} // namespace korvane
