#pragma once

#include "core/diagnosis/Snapshot.h"

#include <QList>

namespace korvane::RunningApps {

// This user's running desktop applications as the diagnosis knows them:
// identified by their bundle identifier where we know one, else by their
// desktop id; the one whose window is in front marked active.
QList<RunningApp> current();
// The same from a reading's process table instead of a walk of /proc.
QList<RunningApp> current(const QList<ProcessRecord> &processes);

} // namespace korvane::RunningApps
