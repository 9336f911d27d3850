/*
 * Measures what a fix's scope holds in a process table and spots stopped targets that have come
 * back. A scope is turned either into a test applied to each record or, for a tree, into starting
 * processes whose descendants are gathered too. The total joins the swap and pressure figures of
 * the same reading in a measurement, and two measurements, before and after, give the bytes freed.
 * Finding returned targets is a separate path that compares identity, user, command, place and
 * application instead of memory.
 */
#include "core/diagnosis/RecoveryVerifier.h"

#include "core/diagnosis/Recovery.h"
#include "core/sampling/ProcessTree.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>

namespace korvane::RecoveryVerifier {

namespace {

bool inside(const QString &path, const QString &bundle)
{
    // The added slash keeps out neighbours that merely begin alike: /opt/app holds /opt/app/bin/x
    // but not /opt/app2/x. The bundle path must therefore come without a trailing slash.
    return path.startsWith(bundle + QLatin1Char('/'));
}

uint64_t sumWhere(const QList<ProcessRecord> &processes,
                  const std::function<bool(const ProcessRecord &)> &matches)
{
    QSet<QString> seen;
    uint64_t total = 0;
    for (const ProcessRecord &process : processes) {
        if (!matches(process))
            continue;
        // The identity key is built only for records that matched. A repeated identity counts with
        // its first record, and a missing footprint adds 0.
        const QString key = process.id();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        total += process.footprint.value_or(0);
    }
    return total;
}

} // namespace

Measurement measure(const MeasureScope &scope, const QList<ProcessRecord> &processes,
                    const QList<Sample> &history, const Sample &sample)
{
    QList<Sample> recent;
    recent.reserve(history.size() + 1);
    recent.append(sample);
    recent.append(history);

    Measurement result;
    result.scopeBytes = scopeBytes(scope, processes);
    result.swap = sample.swap;
    // The window ends at the sample's own date, not at the clock, so the same readings give the
    // same median whenever this runs.
    result.swapInRate = Recovery::recentSwapIn(recent, swapInWindow, sample.date);
    result.pressure = sample.pressure;
    result.date = sample.date;
    return result;
}

uint64_t scopeBytes(const MeasureScope &scope, const QList<ProcessRecord> &processes)
{
    if (const auto *listed = scope.as<MeasureScope::Processes>()) {
        const QSet<QString> keys(listed->ids.begin(), listed->ids.end());
        return sumWhere(processes, [&](const ProcessRecord &p) { return keys.contains(p.id()); });
    }
    // Only executables lying in the folder count here; a helper started from the bundle but
    // installed elsewhere is left to the tree scope.
    if (const auto *bundle = scope.as<MeasureScope::Bundle>()) {
        return sumWhere(processes,
                        [&](const ProcessRecord &p) { return inside(p.path, bundle->path); });
    }
    if (const auto *names = scope.as<MeasureScope::Names>()) {
        return sumWhere(processes, [&](const ProcessRecord &p) {
            for (const QString &fragment : names->fragments) {
                // An empty fragment names nothing, not every process.
                if (!fragment.isEmpty() && p.name.contains(fragment, Qt::CaseInsensitive))
                    return true;
            }
            return false;
        });
    }
    // The kinds above are ruled out by now. std::get throws on any kind but Tree, so a new kind
    // needs its own branch before this line.
    return treeBytes(std::get<MeasureScope::Tree>(scope.value).path, processes);
}

uint64_t treeBytes(const QString &bundle, const QList<ProcessRecord> &processes)
{
    QList<ProcessRecord> insiders;
    QSet<int32_t> insidePIDs;
    for (const ProcessRecord &process : processes) {
        if (inside(process.path, bundle)) {
            insiders.append(process);
            insidePIDs.insert(process.pid);
        }
    }
    QList<ProcessRecord> tops;
    for (const ProcessRecord &process : insiders) {
        // Only the direct parent is looked at. With 10 and its child 11 both inside, only 10
        // becomes a top, and 11 comes in as its descendant. A process recorded as its own parent
        // must still be a top, or it would drop out of the sum.
        const bool startedInside = process.ppid != process.pid && insidePIDs.contains(process.ppid);
        if (!startedInside)
            tops.append(process);
    }
    return Snapshot::footprint(ProcessTree(processes).trees(tops));
}

uint64_t freed(const Measurement &before, const Measurement &after)
{
    // Compared before subtracting because the difference is unsigned: 200 before and 300 after
    // would wrap to a huge number instead of giving 0.
    return before.scopeBytes > after.scopeBytes ? before.scopeBytes - after.scopeBytes : 0;
}

QList<ProcessRecord> respawned(const QList<Target> &targets, const QDateTime &since,
                               const QList<ProcessRecord> &processes, const AppRoots &roots,
                               const ListeningPorts &listening)
{
    // What makes a process one of the targets again: its user with its
    // command in its place, and its user with its application where it has one.
    QSet<QString> targetIDs;
    // Several targets may share user and command yet differ in folder or ports, so each is kept.
    // The pointers refer into `targets`, which stays unchanged during the call.
    QMultiHash<std::pair<uint32_t, QString>, const Target *> commands;
    QSet<std::pair<uint32_t, QString>> apps;
    QHash<QString, QString> appOfPath;
    const auto appOf = [&](const QString &path) {
        const auto known = appOfPath.constFind(path);
        if (known != appOfPath.cend())
            return *known;
        // By name: an AppImage mounts itself at a new folder every launch.
        const std::optional<AppRoot> root = roots.outer(path);
        // An empty name records that the path belongs to no application, so that answer is
        // remembered as well.
        return *appOfPath.insert(path, root ? root->name : QString());
    };
    for (const Target &target : targets) {
        targetIDs.insert(target.processID);
        commands.insert({target.uid, target.command}, &target);
        if (const QString app = appOf(target.path); !app.isEmpty())
            apps.insert({target.uid, app});
    }
    // A target's folder unknown (recorded before it was kept) leaves the
    // folder out; ports the new process's listening can't tell leave them out.
    const auto samePlace = [&listening](const Target &target, const ProcessRecord &process) {
        if (!target.cwd.isEmpty() && process.cwd != target.cwd)
            return false;
        if (target.ports.isEmpty() || !listening)
            return true;
        const std::optional<QList<uint16_t>> ports = listening(process.pid);
        if (!ports)
            return true;
        // An empty list is a real answer, unlike an absent one: a process known to listen on
        // nothing shares no port and fails here.
        return std::any_of(ports->cbegin(), ports->cend(),
                           [&target](uint16_t port) { return target.ports.contains(port); });
    };
    // With `since` at 1000.4 s the limit is 999.4, so a start second of 1000 passes although it is
    // below 1000.4, while 999 does not.
    const double earliest = double(since.toMSecsSinceEpoch()) / 1000.0 - 1.0;
    QList<ProcessRecord> result;
    for (const ProcessRecord &process : processes) {
        // A target still running under its old identity has not come back; it never stopped.
        if (double(process.startSec) < earliest || targetIDs.contains(process.id()))
            continue;
        bool sameCommand = false;
        const auto [first, last] = commands.equal_range({process.uid, Target::commandOf(process)});
        for (auto it = first; it != last && !sameCommand; ++it)
            sameCommand = samePlace(**it, process);
        // Tried only when the command did not match. Empty names were never put in `apps`, so a
        // process outside any application cannot match here.
        const bool sameApp = !sameCommand && !apps.isEmpty() && !process.path.isEmpty()
            && apps.contains({process.uid, appOf(process.path)});
        if (sameCommand || sameApp)
            result.append(process);
    }
    return result;
}

} // namespace korvane::RecoveryVerifier
