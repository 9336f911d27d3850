#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// From one snapshot to the ordered findings the programs show and act on, and
// the small judgements over finding lists that the panels and the fix flow use.
// Value code: nothing here keeps state except the registry.
namespace Recovery {

// How far up a held process's parent chain the hold reaches.
inline constexpr int maxHeldAncestors = 64;

// The detectors every diagnosis runs, in gathering order. Built once, on
// first use (safe from any thread), then shared read-only.
const DetectorList &detectors();

// The detectors to re-run before acting on `finding`: the per-window editor
// detector alone for a window finding, else the registry.
DetectorList detectors(const Finding &finding);

// Runs the detectors, makes their estimates honest about processes that
// would come straight back, and orders the findings by estimate, dropping
// those that touch held processes or processes a stronger finding claims.
QList<Finding> diagnose(const Snapshot &snapshot, const DetectorList &detectors);
// The same, recognising again only the processes that changed since the
// snapshot `carried` was last given: the findings are the same.
QList<Finding> diagnose(const Snapshot &snapshot, const DetectorList &detectors,
                        SnapshotFacts::Carried &carried);
// The same over facts the caller keeps, so what the detectors worked out
// (indexes, recognitions) serves the caller's other per-reading work too.
QList<Finding> diagnose(const SnapshotFacts &facts, const DetectorList &detectors);

// Identity keys of every process above a held process (the kernel and the
// service manager never count).
QSet<QString> ancestorsOfHeld(const Snapshot &snapshot);

// The findings whose fix frees measurable memory, largest first.
QList<Finding> rescuable(const QList<Finding> &findings);
// What the rescuable fixes could free together, each process counted once.
uint64_t rescuableBytes(const QList<Finding> &findings);
// Whether the finding may run with others without asking about it on its own.
bool safeToBatch(const Finding &finding);

// The same finding found again on a fresh snapshot, or nothing when it no
// longer stands or would now do more than the user approved.
std::optional<Finding> revalidate(const Finding &old, const Snapshot &snapshot,
                                  const DetectorList &detectors);

// The memory the offered fixes could free together: fixable findings largest
// first, a process shared by two findings counted once, by the larger one.
uint64_t recoverable(const QList<Finding> &findings);

// The median swap-in rate (upper middle for an even count) of the samples no
// older than `seconds` before `now`; nothing when none of them has a rate.
std::optional<double> recentSwapIn(const QList<Sample> &samples, double seconds,
                                   const QDateTime &now);

// The apps and processes using the most processor time: at most three names,
// busiest first. The running apps don't change the result. A null context
// means ProcessNaming::Context::system().
QStringList busiest(const QList<ProcessRecord> &processes, const QList<RunningApp> &apps,
                    const ProcessNaming::Context *context = nullptr);

} // namespace Recovery
} // namespace korvane
