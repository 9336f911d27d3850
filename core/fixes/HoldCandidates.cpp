#include "core/fixes/HoldCandidates.h"

#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessTree.h"

#include "shim/vq.h"

#include <algorithm>
#include <functional>

namespace korvane {

QString HoldCandidate::rawValue(Kind kind)
{
    return kind == Kind::agent ? QStringLiteral("agent") : QStringLiteral("tool");
}

std::optional<HoldCandidate::Kind> HoldCandidate::kindFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("agent"))
        return Kind::agent;
    if (raw == QLatin1String("tool"))
        return Kind::tool;
    return std::nullopt;
}

namespace Hold {

namespace {

// How many signature words may name the tool a runtime runs.
constexpr qsizetype toolWords = 4;

bool isScriptRuntime(const QString &lowerName)
{
    return lowerName == QLatin1String("node") || lowerName == QLatin1String("bun")
        || lowerName == QLatin1String("deno") || lowerName.startsWith(QLatin1String("python"));
}

// Whether some ancestor of the root (at most 24, cycle-safe) is `outer`: the
// root then belongs to that ancestor's tree, not a candidate of its own.
bool hasOuter(const ProcessRecord &root, const SnapshotFacts &facts,
              const std::function<bool(const ProcessRecord &)> &outer)
{
    QSet<int32_t> seen{root.pid};
    int32_t pid = root.ppid;
    for (int examined = 0; examined < ProcessTree::maxAncestors && pid >= 2; ++examined) {
        const ProcessRecord *const parent = facts.find(pid);
        if (!parent || seen.contains(pid))
            return false;
        if (outer(*parent))
            return true;
        seen.insert(pid);
        pid = parent->ppid;
    }
    return false;
}

QList<Target> targetsOf(const QList<ProcessRecord> &tree)
{
    QList<Target> targets;
    targets.reserve(tree.size());
    for (const ProcessRecord &record : tree)
        targets.append(Target(record));
    return targets;
}

} // namespace

const QSet<QString> &tools()
{
    static const QSet<QString> set{
        QStringLiteral("jest"),   QStringLiteral("vitest"), QStringLiteral("webpack"),
        QStringLiteral("esbuild"), QStringLiteral("tsc"),   QStringLiteral("playwright"),
        QStringLiteral("pytest"), QStringLiteral("cargo"),  QStringLiteral("rustc"),
        QStringLiteral("turbo"),  QStringLiteral("gradle"), QStringLiteral("mocha"),
        QStringLiteral("karma"),  QStringLiteral("rollup"), QStringLiteral("next"),
    };
    return set;
}

bool holdable(const ProcessRecord &record, const Snapshot &snapshot)
{
    if (!record.canControl(snapshot.uid, snapshot.ownPID))
        return false;
    if (snapshot.sidecars.heldProcessIDs.contains(record.id()))
        return false;
    return !record.path.contains(QLatin1String(".app/"));
}

std::optional<QString> toolName(const ProcessRecord &record)
{
    const QString name = record.name.toLower();
    if (tools().contains(name))
        return name;
    if (!isScriptRuntime(name))
        return std::nullopt;
    QStringList words = ProcessNaming::words(record.signature).mid(0, toolWords);
    for (QString &word : words)
        word = ProcessNaming::lastPathComponent(word).toLower();
    // A development server is no tool run.
    if (words.contains(QLatin1String("next"))) {
        if (words.contains(QLatin1String("build")))
            return QStringLiteral("next build");
        return std::nullopt;
    }
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (tools().contains(words[i]))
            return words[i];
    }
    return std::nullopt;
}

bool workingNow(const QList<ProcessRecord> &processes, const Snapshot &snapshot)
{
    for (const ProcessRecord &record : processes) {
        if (record.cpu && *record.cpu > workingCPU)
            return true;
        const auto active = snapshot.sidecars.lastActive.constFind(record.id());
        if (active != snapshot.sidecars.lastActive.constEnd()
            && double(active->msecsTo(snapshot.now)) / 1000.0 < workingWithin)
            return true;
    }
    return false;
}

QList<HoldCandidate> candidates(const Snapshot &snapshot, const QSet<QString> &excluding,
                                uint64_t minimum, const ProcessNaming::Context &context)
{
    return candidates(SnapshotFacts(snapshot), excluding, minimum, context);
}

QList<HoldCandidate> candidates(const SnapshotFacts &facts, const QSet<QString> &excluding, uint64_t minimum,
                                const ProcessNaming::Context &context)
{
    const Snapshot &snapshot = facts.snapshot();
    // The holdable processes: those this program may control, not held, and
    // outside an application bundle (as holdable() says), in snapshot order.
    QList<const ProcessRecord *> holdables;
    holdables.reserve(facts.reachable().size());
    for (const ProcessRecord *const record : facts.reachable()) {
        if (!record->path.contains(QLatin1String(".app/")))
            holdables.append(record);
    }
    // The records themselves only once a subtree is asked for: most readings
    // have no candidate at all.
    std::optional<QList<ProcessRecord>> records;
    const auto pool = [&]() -> const QList<ProcessRecord> & {
        if (!records) {
            records.emplace();
            records->reserve(holdables.size());
            for (const ProcessRecord *const record : holdables)
                records->append(*record);
        }
        return *records;
    };
    QSet<QString> covered;
    QList<HoldCandidate> result;

    const auto isAgent = [&facts, &context](const ProcessRecord &r) {
        return facts.agentMatch(r, context).has_value();
    };
    for (const ProcessRecord *const rootRecord : holdables) {
        const ProcessRecord &root = *rootRecord;
        const auto match = facts.agentMatch(root, context);
        if (!match || hasOuter(root, facts, isAgent))
            continue;
        const QList<ProcessRecord> tree = subtree(root, pool());
        const uint64_t size = Snapshot::footprint(tree);
        // Even a tree that is not offered keeps its tools from being offered alone.
        for (const ProcessRecord &member : tree)
            covered.insert(member.id());
        if (size < minimum || excluding.contains(root.id()))
            continue;
        QString label = match->label;
        if (const auto project = projectLabel(root.cwd, context.home))
            label += QStringLiteral(" \u00B7 ") + *project;
        result.append({root.id(), HoldCandidate::Kind::agent, label, targetsOf(tree), size,
                       workingNow(tree, snapshot), root.foregroundJob});
    }

    const auto isTool = [](const ProcessRecord &r) { return toolName(r).has_value(); };
    for (const ProcessRecord *const rootRecord : holdables) {
        const ProcessRecord &root = *rootRecord;
        if (covered.contains(root.id()))
            continue;
        const auto tool = toolName(root);
        if (!tool || hasOuter(root, facts, isTool))
            continue;
        const QList<ProcessRecord> tree = subtree(root, pool());
        const uint64_t size = Snapshot::footprint(tree);
        if (size < minimum || excluding.contains(root.id()))
            continue;
        QString label = *tool;
        if (const auto project = projectLabel(root.cwd, context.home))
            label += QLatin1String(" in ") + *project;
        result.append({root.id(), HoldCandidate::Kind::tool, label, targetsOf(tree), size,
                       workingNow(tree, snapshot), root.foregroundJob});
    }

    std::stable_sort(result.begin(), result.end(), [](const HoldCandidate &a, const HoldCandidate &b) {
        if (a.workingNow != b.workingNow)
            return !a.workingNow;
        return a.bytes > b.bytes;
    });
    return result;
}

int32_t signal(const Target &target, bool resume)
{
    return signalAt(nullptr, target, resume);
}

bool stillFrozen(const Target &target)
{
    return stillFrozenAt(nullptr, target);
}

int32_t signalAt(const char *procRoot, const Target &target, bool resume)
{
    // A path with a NUL in it would reach the native layer cut short.
    if (target.path.contains(QChar(0)))
        return VQ_REFUSED;
    const QByteArray path = target.path.toUtf8();
    const VQStart start{target.startSec, target.startUsec, target.startTicks};
    return vq_hold_at(procRoot, target.pid, start, target.uid, path.constData(), resume ? 1 : 0);
}

bool stillFrozenAt(const char *procRoot, const Target &target)
{
    const VQStart start{target.startSec, target.startUsec, target.startTicks};
    if (vq_process_state_at(procRoot, target.pid, start) == 2)
        return true;
    if (target.startTicks != 0)
        return false;
    // Recorded without its ticks, a target can't be told apart from another
    // process after a step of the wall clock moved every start second. While a
    // stopped process of this user holds its pid with the same fraction of a
    // second, it may be the one we stopped: its record stays.
    VQStart live{};
    if (vq_process_start_at(procRoot, target.pid, &live) != VQ_OK || live.usec != target.startUsec)
        return false;
    return vq_process_state_at(procRoot, target.pid, live) == 2;
}

} // namespace Hold
} // namespace korvane
