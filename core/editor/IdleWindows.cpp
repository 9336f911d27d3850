/*
 * Picks out the project windows of one editor that have been quiet long enough and builds the
 * single finding that offers to free them. idleWindows groups the processes by window, expands
 * each window's hosts to their process trees, drops windows with current CPU use, and measures
 * quiet time from the recorded activity and workspace dates in the snapshot's sidecars. finding
 * then takes that list, checks the combined footprint and fills in the text, targets and fix.
 * Neither function keeps state, and the order idleWindows returns decides which names finding
 * shows.
 */
#include "core/editor/IdleWindows.h"

#include "core/editor/EditorHelpers.h"

#include "core/sampling/Display.h"
#include "core/sampling/ListFormat.h"
#include "core/sampling/ProcessTree.h"
#include "platform/DateCoding.h"

#include <QSet>

#include <algorithm>

namespace korvane::IdleWindows {

using IdleWindow = EditorDetector::EditorWindow;

namespace {

bool isCompressed(const ProcessRecord &host)
{
    if (!host.footprint || !host.resident)
        return false;
    const uint64_t footprint = *host.footprint;
    const uint64_t resident = *host.resident;
    // The resident test also protects the unsigned subtraction below, which would wrap to a huge
    // value if resident exceeded footprint.
    if (footprint <= compressedFootprint || resident >= footprint)
        return false;
    return double(footprint - resident) / double(footprint) >= compressedShare;
}

} // namespace

QList<IdleWindow> idleWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                                    const Snapshot &snapshot)
{
    return idleWindows(processes, shortName, SnapshotFacts(snapshot));
}

QList<IdleWindow> idleWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                              const SnapshotFacts &facts)
{
    const Snapshot &snapshot = facts.snapshot();
    const Sidecars &sidecars = snapshot.sidecars;

    const QList<EditorHelpers::WindowHosts> gathered = EditorHelpers::hostsByWindow(processes);

    // Nothing can have been quiet for longer than the program has watched.
    const double watched = DateCoding::secondsBetween(sidecars.observingSince, snapshot.now);
    // Written as a negation so that a NaN ends here too, along with a zero or negative span, such
    // as when observingSince lies after now.
    if (!(watched > 0))
        return {};

    QList<IdleWindow> result;
    for (const EditorHelpers::WindowHosts &entry : gathered) {
        QList<ProcessRecord> members;
        // One host can sit in another's process tree, so members are kept unique by id; a repeat
        // would count its memory twice and target it twice. The set is fresh for each window.
        QSet<QString> seen;
        for (const ProcessRecord &host : entry.hosts) {
            for (const ProcessRecord &member : facts.reachableTree().levels(host)) {
                if (!seen.contains(member.id())) {
                    seen.insert(member.id());
                    members.append(member);
                }
            }
        }
        // A process without a reading may be busy: treat the window as active.
        const bool active = std::any_of(members.cbegin(), members.cend(), [](const ProcessRecord &p) {
            return !p.cpu || *p.cpu > quietCPU;
        });
        if (active)
            continue;

        // The latest sign of use wins, whether it is activity of any member process or a change to
        // the workspace's state. One recently active member is enough to keep the whole window
        // from being idle.
        std::optional<QDateTime> latest;
        for (const ProcessRecord &member : std::as_const(members)) {
            const auto date = sidecars.lastActive.constFind(member.id());
            if (date != sidecars.lastActive.constEnd() && (!latest || *date > *latest))
                latest = *date;
        }
        // This key must keep the form EditorWorkspaces::lastUsed builds, editor short name, colon,
        // token; with any other form the lookup finds nothing and workspace use stops counting.
        const auto used = sidecars.editorWorkspaceUsed.constFind(shortName + QLatin1Char(':') + entry.window.token);
        if (used != sidecars.editorWorkspaceUsed.constEnd() && (!latest || *used > *latest))
            latest = *used;
        // With no recorded date, the window counts as quiet for the whole watched time. A date
        // later than now gives a negative value, which meets neither idle limit.
        const double quiet = latest ? DateCoding::secondsBetween(*latest, snapshot.now) : watched;
        // If the last activity was three hours ago but watching began 20 minutes ago, quietFor is
        // 1200 seconds: enough for a compressed window (600), not for others (1800).
        const double quietFor = std::min(quiet, watched);

        // Relies on every gathered window having at least one host. A missing footprint counts as
        // 0, and equal sizes keep the earlier host.
        const ProcessRecord *largest = &entry.hosts.first();
        for (const ProcessRecord &host : entry.hosts) {
            if (host.footprint.value_or(0) > largest->footprint.value_or(0))
                largest = &host;
        }
        const bool compressed = isCompressed(*largest);

        if (quietFor >= idleAfter || (quietFor >= compressedIdleAfter && compressed))
            result.append(IdleWindow{entry.window.name, members, quietFor, compressed});
    }

    // Sorts by the combined footprint of each window's processes; windows of equal size keep the
    // order they were gathered in.
    std::stable_sort(result.begin(), result.end(), [](const IdleWindow &a, const IdleWindow &b) {
        return Snapshot::footprint(a.procs) > Snapshot::footprint(b.procs);
    });
    return result;
}

std::optional<Finding> finding(const QList<IdleWindow> &windows, const QString &shortName,
                               const QString &bundle, Pack pack)
{
    if (windows.isEmpty())
        return std::nullopt;
    QList<ProcessRecord> all;
    for (const IdleWindow &window : windows)
        all += window.procs;
    // The threshold applies to all the windows together, so several small ones can produce a
    // finding that none would alone. A total of exactly 512 MiB gives none.
    const uint64_t total = Snapshot::footprint(all);
    if (total <= findingTotal)
        return std::nullopt;

    const qsizetype count = windows.size();
    QStringList names;
    for (const IdleWindow &window : windows)
        names.append(window.name);
    // Five windows read as "a, b, c and 2 more". Given the order from idleWindows, the three named
    // are the largest.
    const QString namesText = count <= 3
        ? ListFormat::join(names)
        : names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" and ") + QString::number(count - 3)
            + QStringLiteral(" more");
    // The least quiet window, so "for at least" holds for every one listed.
    double leastQuiet = windows.first().quietFor;
    for (const IdleWindow &window : windows)
        leastQuiet = std::min(leastQuiet, window.quietFor);
    // The sentence about memory on disk speaks for all listed windows, so a single uncompressed
    // one leaves it out.
    const bool allCompressed = std::all_of(windows.cbegin(), windows.cend(),
                                           [](const IdleWindow &w) { return w.compressed; });
    const bool one = count == 1;

    // The same list goes into the finding and its Terminate action, so what is shown as affected
    // and what is stopped stay identical. It covers descendants as well as the hosts.
    QList<Target> targets;
    targets.reserve(all.size());
    for (const ProcessRecord &process : std::as_const(all))
        targets.append(Target(process));

    Finding result;
    // The id includes the editor, which keeps findings of different editors apart, while
    // detectorID is the same for all of them.
    result.id = QStringLiteral("editor.") + shortName + QStringLiteral(".idle-windows");
    result.detectorID = QStringLiteral("editor.idle-windows");
    result.pack = pack;
    result.title = QString::number(count) + QStringLiteral(" idle ") + shortName + QStringLiteral(" window")
        + (one ? QString() : QStringLiteral("s")) + QStringLiteral(" holding ") + Display::bytes(total);
    result.explanation = namesText + QStringLiteral(": nothing has run in ")
        + (one ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" for at least ")
        + Display::minutes(leastQuiet) + QStringLiteral(" while Korvane watched")
        + (allCompressed ? QStringLiteral(", and most of ") + (one ? QStringLiteral("its") : QStringLiteral("their"))
                               + QStringLiteral(" memory has already been pushed out to disk")
                         : QString())
        + QStringLiteral(". Freeing them stops each window's extension host, the background helper that runs its "
                         "extensions; the windows stay open.");
    result.appName = shortName;
    result.targets = targets;
    result.estimate = Estimate{total, Confidence::measured};
    result.fix = Fix{
        QStringLiteral("Free idle windows"),
        QStringLiteral("Stops the background helpers of those windows only. Your other ") + shortName
            + QStringLiteral(" windows keep running."),
        QStringLiteral("Extensions and any AI chats in those windows restart. If ") + shortName
            + QStringLiteral(" asks, choose Restart Extension Host. Closing windows you no longer need keeps this from "
                             "coming back."),
        FixAction::Terminate{targets},
        MeasureScope::Bundle{bundle},
        true,
    };
    // Exactly 2 GiB is still only a suggestion; the total must exceed it to be important.
    result.severity = total > importantTotal ? Severity::important : Severity::suggest;
    result.needsConfirmation = true;
    return result;
}

} // namespace korvane::IdleWindows
