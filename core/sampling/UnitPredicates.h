#pragma once

#include "core/diagnosis/Snapshot.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/ProcessTree.h"

namespace korvane {

// Process-tree questions that need the snapshot's side inputs besides the
// process table. Pure and bounded like the other tree predicates.

// Whether the process, or one of its ancestors, is a job the user's service
// manager runs (or is its own responsible process).
bool belongsToServiceUnit(const ProcessRecord &record, const Snapshot &snapshot, const ProcessIndex &index);

// Whether the application responsible for the process has quit: its pid is
// gone, or now belongs to a process that started after this one.
bool orphanedFromQuitApp(const ProcessRecord &record, const Snapshot &snapshot, const ProcessIndex &index);

} // namespace korvane
