/*
 * Runs the detectors over a snapshot and turns their findings into one list without conflicts,
 * largest estimate first. Findings that would disturb held processes are dropped, and of those
 * competing for the same processes the more severe one stays. The same pass serves to check an
 * older finding again before its fix is applied. Further functions select findings worth offering,
 * add up what they would free without counting a process twice, and summarise recent swap-in
 * rates.
 */
#include "core/diagnosis/Recovery.h"

#include "core/diagnosis/AgentSessionsDetector.h"
#include "core/diagnosis/AgentTasksDetector.h"
#include "core/diagnosis/AppsDetector.h"
#include "core/diagnosis/BrowserDetector.h"
#include "core/diagnosis/CreativeDetector.h"
#include "core/diagnosis/LeftoversDetector.h"
#include "core/diagnosis/ModelsDetector.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/editor/EditorDetector.h"
#include "core/editor/EditorWindowsDetector.h"
#include "core/fixes/Respawn.h"

#include <QHash>

#include <algorithm>

namespace korvane::Recovery {

namespace {

const QString editorWindowKind = QStringLiteral("editor.window");

bool installsCompanion(const Fix &fix)
{
    return fix.action.as<FixAction::InstallCompanion>() != nullptr;
}

// A fix that frees memory we can count: not merely possible, not the
// companion set-up (which frees nothing by itself).
bool fixable(const Finding &finding)
{
    return finding.fix && finding.estimate.confidence != Confidence::possible
        && !installsCompanion(*finding.fix);
}

// Largest estimate first; equal estimates keep their order.
void sortByEstimate(QList<Finding> &findings)
{
    std::stable_sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) {
        return a.estimate.bytes > b.estimate.bytes;
    });
}

QSet<QString> identities(const QList<Target> &targets)
{
    QSet<QString> keys;
    keys.reserve(targets.size());
    for (const Target &target : targets)
        keys.insert(target.processID);
    return keys;
}

// The pointer leads into the finding's own fix, so it is valid only while that finding is neither
// moved nor changed. Null means the fix is absent or of another kind, which differs from an empty
// target list.
const QList<Target> *terminateTargets(const Finding &finding)
{
    if (!finding.fix)
        return nullptr;
    if (const auto *terminate = finding.fix->action.as<FixAction::Terminate>())
        return &terminate->targets;
    return nullptr;
}

} // namespace

const DetectorList &detectors()
{
    // A function-local static is built exactly once even when two threads
    // ask at the same moment. The order is the gathering order, and so the
    // tie-break of every sort and duplicate check: agent sessions, agent
    // tasks, leftovers, editor, apps, models, creative suite, browser.
    static const DetectorList registry = [] {
        DetectorList list;
        list.append(std::make_shared<const AgentSessionsDetector>(QStringLiteral("agents"),
                                                                  Pack::leftovers));
        list.append(std::make_shared<const AgentTasksDetector>());
        list.append(std::make_shared<const LeftoversDetector>());
        list.append(std::make_shared<const EditorDetector>());
        list.append(std::make_shared<const AppsDetector>());
        list.append(std::make_shared<const ModelsDetector>());
        list.append(std::make_shared<const CreativeDetector>());
        list.append(std::make_shared<const BrowserDetector>());
        return list;
    }();
    return registry;
}

DetectorList detectors(const Finding &finding)
{
    if (finding.detectorID == editorWindowKind) {
        // Window findings come from the per-window editor detector, which is
        // not in the registry, so only it can find them again.
        static const DetectorList windows{std::make_shared<const EditorWindowsDetector>()};
        return windows;
    }
    return detectors();
}

namespace {

// Climbs the parent links of each held process and collects the ids met on the way. With held
// process 500, parent 400 and grandparent 1, the result holds 400 alone: the held process itself
// is not added, so callers check it separately. The visited set ends a loop in the parent links,
// and maxHeldAncestors bounds the climb.
QSet<QString> ancestorsOfHeld(const SnapshotFacts &facts)
{
    QSet<QString> result;
    const Snapshot &snapshot = facts.snapshot();
    const QSet<QString> &held = snapshot.sidecars.heldProcessIDs;
    if (held.isEmpty())
        return result;
    const ProcessIndex &index = facts.byPID();
    for (const ProcessRecord &process : snapshot.processes) {
        if (!held.contains(process.id()))
            continue;
        QSet<int32_t> visited{process.pid};
        int32_t parentPID = process.ppid;
        for (int step = 0; step < maxHeldAncestors; ++step) {
            if (parentPID < 2 || visited.contains(parentPID))
                break;
            const auto parent = index.constFind(parentPID);
            if (parent == index.constEnd())
                break;
            visited.insert(parentPID);
            result.insert(parent->id());
            parentPID = parent->ppid;
        }
    }
    return result;
}

} // namespace

QSet<QString> ancestorsOfHeld(const Snapshot &snapshot)
{
    return ancestorsOfHeld(SnapshotFacts(snapshot));
}

QList<Finding> diagnose(const SnapshotFacts &facts, const DetectorList &detectors)
{
    const Snapshot &snapshot = facts.snapshot();
    QList<Finding> findings;
    for (const auto &detector : detectors) {
        if (detector)
            findings += detector->detect(facts);
    }
    // Done before sorting, so that the order and all later checks use the finding that
    // Respawn::honest returns.
    for (Finding &finding : findings)
        finding = Respawn::honest(finding, snapshot, &facts.byPID());

    // This order decides who wins a conflict below: higher severity first, then the larger
    // estimate, then detector order.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return a.estimate.bytes > b.estimate.bytes;
    });

    const QSet<QString> heldAncestors = ancestorsOfHeld(facts);
    const QSet<QString> &held = snapshot.sidecars.heldProcessIDs;
    QSet<QString> quitBundles;
    QSet<QString> claimed;
    QList<Finding> kept;
    kept.reserve(findings.size());

    for (Finding &finding : findings) {
        if (const QList<Target> *targets = terminateTargets(finding)) {
            const bool touchesHeld = std::any_of(targets->begin(), targets->end(), [&](const Target &t) {
                return heldAncestors.contains(t.processID) || held.contains(t.processID);
            });
            if (touchesHeld)
                continue;
        } else if (finding.fix) {
            if (const auto *quit = finding.fix->action.as<FixAction::QuitApp>()) {
                // A quit action names a bundle, not processes, so the finding's targets are
                // checked instead. One quit per bundle is enough, and the first in order is kept.
                const bool aboveHeld =
                    std::any_of(finding.targets.begin(), finding.targets.end(),
                                [&](const Target &t) { return heldAncestors.contains(t.processID); });
                if (aboveHeld || quitBundles.contains(quit->bundlePath))
                    continue;
                quitBundles.insert(quit->bundlePath);
                // Quit findings neither claim their processes nor are checked against claimed
                // ones, so a narrower finding about the same processes can stay beside them.
                // recoverable() corrects for that overlap in the sum.
                kept.append(std::move(finding));
                continue;
            }
        }
        const QSet<QString> keys = identities(finding.targets);
        // One shared process is enough to drop the whole finding. Findings without targets can't
        // collide and are kept.
        if (!keys.isEmpty() && keys.intersects(claimed))
            continue;
        claimed.unite(keys);
        kept.append(std::move(finding));
    }

    // Severity has done its work in the conflict checks; the list handed out is ordered by size
    // alone.
    sortByEstimate(kept);
    return kept;
}

QList<Finding> diagnose(const Snapshot &snapshot, const DetectorList &detectors)
{
    // Built once and shared: every detector reads the same indexes and
    // recognitions of this snapshot.
    return diagnose(SnapshotFacts(snapshot), detectors);
}

QList<Finding> diagnose(const Snapshot &snapshot, const DetectorList &detectors, SnapshotFacts::Carried &carried)
{
    return diagnose(SnapshotFacts(snapshot, &carried), detectors);
}

QList<Finding> rescuable(const QList<Finding> &findings)
{
    QList<Finding> result;
    for (const Finding &finding : findings) {
        if (fixable(finding) && finding.estimate.bytes > 0)
            result.append(finding);
    }
    sortByEstimate(result);
    return result;
}

uint64_t rescuableBytes(const QList<Finding> &findings)
{
    return recoverable(rescuable(findings));
}

bool safeToBatch(const Finding &finding)
{
    if (finding.needsConfirmation || !finding.fix || finding.estimate.bytes == 0
        || finding.estimate.confidence == Confidence::possible)
        return false;
    const FixAction &action = finding.fix->action;
    // A list of permitted actions, so a new kind of action stays out of batches until it is added
    // here. Quitting an application is not among them.
    return action.as<FixAction::Terminate>() || action.as<FixAction::OllamaUnload>()
        || action.as<FixAction::BrowserDiscard>();
}

std::optional<Finding> revalidate(const Finding &old, const Snapshot &snapshot,
                                  const DetectorList &detectors)
{
    // Repeats the whole diagnosis, not just one detector, so a finding that now loses its
    // processes to another one counts as gone.
    const QList<Finding> fresh = diagnose(snapshot, detectors);
    const auto found = std::find_if(fresh.begin(), fresh.end(),
                                    [&](const Finding &f) { return f.id == old.id; });
    if (found == fresh.end())
        return std::nullopt;
    const Finding &current = *found;
    if (!current.fix)
        return std::nullopt;
    if (current.needsConfirmation && !old.needsConfirmation)
        return std::nullopt;
    if (!current.agentsWorking.isEmpty() && old.agentsWorking.isEmpty())
        return std::nullopt;

    // Nothing may be touched that the user was not shown: the finding's own
    // targets, and the processes its stop action would signal.
    QSet<QString> touched = identities(current.targets);
    if (const QList<Target> *targets = terminateTargets(current))
        touched.unite(identities(*targets));
    // Fewer processes than before are fine, a new one is not: with 1 and 2 shown, 2 alone passes,
    // but 2 and 3 is refused.
    if (!identities(old.targets).contains(touched))
        return std::nullopt;
    if (!old.fix)
        return std::nullopt;

    const QList<Target> *currentStops = terminateTargets(current);
    const QList<Target> *oldStops = terminateTargets(old);
    // Two terminate actions may differ, since some processes can have ended meanwhile; they fail
    // only if nothing is left to stop. Other actions must be equal.
    if (currentStops && oldStops) {
        if (currentStops->isEmpty() && !oldStops->isEmpty())
            return std::nullopt;
    } else if (current.fix->action != old.fix->action) {
        return std::nullopt;
    }
    return current;
}

// Adds up estimates while counting each process once, starting with the largest finding. Say the
// first finding estimates 500, with targets A of 300 and B of 100: all 500 count, 100 of it
// unattributed. A second estimates 300, with B of 100 and C of 200: B is already counted, so it
// adds 200, and the total is 700.
uint64_t recoverable(const QList<Finding> &findings)
{
    QList<Finding> ordered;
    for (const Finding &finding : findings) {
        if (fixable(finding))
            ordered.append(finding);
    }
    sortByEstimate(ordered);

    QSet<QString> counted;
    uint64_t total = 0;
    for (const Finding &finding : ordered) {
        const uint64_t estimate = finding.estimate.bytes;
        if (finding.targets.isEmpty()) {
            total += estimate;
            continue;
        }
        uint64_t attributed = 0;
        uint64_t fresh = 0;
        for (const Target &target : finding.targets) {
            attributed += target.footprint;
            if (!counted.contains(target.processID)) {
                counted.insert(target.processID);
                fresh += target.footprint;
            }
        }
        // Guards the unsigned subtraction: an estimate below the targets' footprints would
        // otherwise wrap to a huge number.
        const uint64_t unattributed = estimate > attributed ? estimate - attributed : 0;
        total += std::min(estimate, unattributed + fresh);
    }
    return total;
}

std::optional<double> recentSwapIn(const QList<Sample> &samples, double seconds,
                                   const QDateTime &now)
{
    QList<double> rates;
    for (const Sample &sample : samples) {
        const double age = double(sample.date.msecsTo(now)) / 1000.0;
        if (age <= seconds && sample.swapInRate)
            rates.append(*sample.swapInRate);
    }
    if (rates.isEmpty())
        return std::nullopt;
    std::sort(rates.begin(), rates.end());
    // Takes the middle of the sorted rates, and the upper of the two middle ones for an even
    // count: 1, 2, 3, 10 gives 3. A single spike therefore hardly moves the result.
    return rates[rates.size() / 2];
}

} // namespace korvane::Recovery
