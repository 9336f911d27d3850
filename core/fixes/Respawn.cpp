/*
 * Finds out which of a fix's targets would be started again once stopped, and adjusts the finding
 * to match. comingBack() marks a target if it is kept alive itself or has a service among its
 * nearer parents. honest() then drops those targets from the fix, or drops the fix when too little
 * remains. Both rely on pids, so an index passed in must come from the same snapshot.
 */
#include "core/fixes/Respawn.h"

#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessTree.h"

#include <QSet>

#include <algorithm>
#include <optional>

namespace korvane::Respawn {

namespace {

// The application a restarting process belongs to, else its own name.
QString restarterName(const ProcessRecord &parent)
{
    // Tries the outermost bundle first, then a path that is itself an application, and last the
    // plain process name.
    if (const auto bundle = ProcessNaming::outerBundle(parent.path))
        return bundle->name;
    if (parent.path.endsWith(QLatin1String(".app")))
        return appName(parent.path);
    return parent.name;
}

} // namespace

ComingBack comingBack(const QList<Target> &targets, const Snapshot &snapshot, const ProcessIndex *known)
{
    const Sidecars &sidecars = snapshot.sidecars;
    ComingBack result;
    // With neither kind of pid no target can match, so the index need not be built.
    if (sidecars.servicePIDs.isEmpty() && sidecars.keepAlivePIDs.isEmpty())
        return result;

    // Holds an index only when the caller passed none. It is declared outside the expression
    // because `index` refers into it.
    std::optional<ProcessIndex> built;
    const ProcessIndex &index = known ? *known : built.emplace(snapshot.byPID());
    QSet<QString> targetIDs;
    for (const Target &target : targets)
        targetIDs.insert(target.processID);
    // A service that started an application is the desktop's launcher (its
    // shell), not something that restarts what runs below it. Where the
    // service manager starts every application itself, no process is a
    // launcher and this changes nothing.
    QSet<int32_t> launchers;
    // A unit process that is not a service is taken for an application, and its parent for the
    // launcher. If 900 is such a process and 400 its parent, 400 is never named as restarting what
    // lies below it.
    for (const ProcessRecord &process : snapshot.processes) {
        if (sidecars.unitPIDs.contains(process.pid) && !sidecars.servicePIDs.contains(process.pid))
            launchers.insert(process.ppid);
    }

    for (const Target &target : targets) {
        // Checked before the index lookup, so it holds even for a target the index lacks. `by`
        // keeps the first restarter found, though later targets may have another.
        if (sidecars.keepAlivePIDs.contains(target.pid)) {
            result.targets.append(target);
            if (!result.by)
                result.by = systemRestarter;
            continue;
        }
        const auto self = index.constFind(target.pid);
        if (self == index.constEnd())
            continue;
        int32_t parentPID = self->ppid;
        // Climbs from the direct parent and stops at pid 1 or below. The limit also ends the walk
        // if the parent links form a loop.
        for (int looked = 0; parentPID > 1 && looked < maxParents; ++looked) {
            const auto parent = index.constFind(parentPID);
            if (parent == index.constEnd())
                break;
            // A service that is itself being stopped restarts nothing.
            if (sidecars.servicePIDs.contains(parent->pid) && !targetIDs.contains(parent->id())
                && !launchers.contains(parent->pid)) {
                result.targets.append(target);
                if (!result.by)
                    result.by = restarterName(*parent);
                break;
            }
            // Launchers and services being stopped are passed over, not treated as the end: a
            // service further up may still restart the target.
            parentPID = parent->ppid;
        }
    }
    return result;
}

// Hands the finding back unchanged if it has no fix, already restarts what it stops, does
// something other than terminate, or has no returning targets.
Finding honest(const Finding &finding, const Snapshot &snapshot, const ProcessIndex *index)
{
    if (!finding.fix || finding.fix->restarts)
        return finding;
    const auto *terminate = finding.fix->action.as<FixAction::Terminate>();
    if (!terminate)
        return finding;

    const ComingBack back = comingBack(terminate->targets, snapshot, index);
    if (back.targets.isEmpty())
        return finding;

    QSet<QString> returning;
    for (const Target &target : back.targets)
        returning.insert(target.processID);
    QList<Target> kept;
    uint64_t keptBytes = 0;
    for (const Target &target : terminate->targets) {
        if (returning.contains(target.processID))
            continue;
        kept.append(target);
        keptBytes += target.footprint;
    }
    const QString by = back.by.value_or(unnamedRestarter);
    const qsizetype returningCount = back.targets.size();

    // Works on a copy, so resetting its fix leaves the targets that `terminate` points to intact.
    Finding result = finding;
    // Too little would stay freed, so the finding becomes advice: no fix, a zero estimate and the
    // lowest-key wording. A remainder of exactly worthStopping keeps the fix.
    if (kept.isEmpty() || keptBytes < worthStopping) {
        result.explanation = finding.explanation
            + QStringLiteral(" Stopping them would free almost nothing for long: ") + by
            + QStringLiteral(" starts them again within seconds.");
        // A keep-alive unit has no app to quit: the unit itself is what to stop.
        result.steps.prepend(by == systemRestarter
                                 ? serviceStep
                                 : QStringLiteral("Quit ") + by
                                       + QStringLiteral(" itself if you don't need it running (from its "
                                                        "tray icon or its own Quit command). That is "
                                                        "what stops these for good; it starts again when "
                                                        "you next open it or log in."));
        result.estimate = Estimate{0, Confidence::possible};
        result.severity = Severity::info;
        result.needsConfirmation = true;
        result.fix.reset();
        return result;
    }

    result.explanation = finding.explanation + QLatin1Char(' ') + QString::number(returningCount)
        + QStringLiteral(" of them would be started again by ") + by + QStringLiteral(" and ")
        + (returningCount == 1 ? QStringLiteral("is") : QStringLiteral("are"))
        + QStringLiteral(" left alone.");
    // The finding's targets, the action and the measured scope must all name the same processes.
    // If the scope kept the returning ones, their memory would blur what the fix freed.
    result.targets = kept;
    QStringList keptIDs;
    keptIDs.reserve(kept.size());
    for (const Target &target : kept)
        keptIDs.append(target.processID);
    result.fix->action = FixAction::Terminate{kept};
    result.fix->scope = MeasureScope::Processes{keptIDs};
    // Never raises the estimate: with 300 MiB kept, 500 becomes 300, but 200 stays 200.
    result.estimate.bytes = std::min(finding.estimate.bytes, keptBytes);
    return result;
}

} // namespace korvane::Respawn
