/*
 * Collects Adobe background processes that remain while no Adobe app is open and builds at most
 * one finding that offers to end them together. Helpers found by name or path are merged with the
 * process tree of the Creative Cloud app, and the merged list then feeds the memory total, the
 * quiet checks and the targets, so all three speak of the same processes. Quietness, installers at
 * work and the presence of Creative Cloud only decide whether the user is asked first; they don't
 * suppress the finding.
 */
#include "core/diagnosis/CreativeDetector.h"

#include "core/sampling/Display.h"
#include "core/sampling/ProcessTree.h"
#include "platform/DateCoding.h"

#include <QSet>
#include <QStringList>

#include <optional>
#include <utility>

namespace korvane {

namespace {

// Matches by beginning and with case, so "CCXProcess" also covers a name such as "CCXProcess
// Helper".
template <std::size_t N>
bool startsWithAny(const QString &text, const std::array<const char *, N> &beginnings)
{
    for (const char *beginning : beginnings) {
        if (text.startsWith(QLatin1String(beginning)))
            return true;
    }
    return false;
}

bool isCreativeCloudBundle(const QString &bundleID)
{
    return bundleID.contains(QLatin1String("acc.")) || bundleID.contains(QLatin1String("CreativeCloud"));
}

} // namespace

CreativeDetector::CreativeDetector(QString id, Pack pack) : Detector(std::move(id), pack) {}

QList<Finding> CreativeDetector::detect(const Snapshot &snapshot) const
{
    // Both overloads must stay overridden: the base class's facts version calls this one, so
    // without the override below the two would call each other without end.
    return detect(SnapshotFacts(snapshot));
}

QList<Finding> CreativeDetector::detect(const SnapshotFacts &facts) const
{
    const Snapshot &snapshot = facts.snapshot();
    const Sidecars &sidecars = snapshot.sidecars;

    // While an Adobe app is open its helpers are in use. Creative Cloud's own
    // app does not count as one.
    for (const RunningApp &app : sidecars.runningApps) {
        if (app.isRegular && app.bundleID.startsWith(QLatin1String("com.adobe."))
            && !isCreativeCloudBundle(app.bundleID))
            return {};
    }

    QList<ProcessRecord> helperProcs;
    QList<ProcessRecord> ccApps;
    for (const ProcessRecord *const each : facts.reachable()) {
        const ProcessRecord &process = *each;
        // The path test catches processes inside the CCXProcess bundle whatever their name. A name
        // on the kept list wins over both tests.
        const bool helper = startsWithAny(process.name, helpers) || process.path.contains(helperBundleMarker);
        if (helper && !startsWithAny(process.name, kept))
            helperProcs.append(process);
        // The whole ending must match, so "Creative Cloud UI Helper" in the same folder is not
        // taken for the app.
        if (process.path.endsWith(appSuffix))
            ccApps.append(process);
    }

    QList<ProcessRecord> procs;
    // A helper started by Creative Cloud turns up both in the app's tree and in helperProcs.
    // Tracking ids keeps its memory from being counted twice and its target from being listed
    // twice.
    QSet<QString> seen;
    const auto add = [&](const ProcessRecord &process) {
        if (seen.contains(process.id()))
            return;
        seen.insert(process.id());
        procs.append(process);
    };
    if (!ccApps.isEmpty()) {
        // The tree also brings in children that match no helper name, so the kept list has to be
        // applied again here.
        for (const ProcessRecord &process : facts.reachableTree().trees(ccApps)) {
            if (!startsWithAny(process.name, kept))
                add(process);
        }
    }
    for (const ProcessRecord &process : helperProcs)
        add(process);

    const uint64_t total = Snapshot::footprint(procs);
    if (total <= memoryFloor)
        return {};

    // Quiet has to be shown: with less than 600 seconds of observation, a lack of recorded
    // activity proves nothing.
    bool quiet = DateCoding::secondsBetween(sidecars.observingSince, snapshot.now) >= quietAfter;
    if (quiet) {
        // The latest activity of the whole group counts. A process without an entry has no
        // recorded activity and doesn't stand in the way; if 900 seconds were observed but one
        // helper was active 300 seconds ago, the group is not quiet.
        std::optional<QDateTime> latest;
        for (const ProcessRecord &process : procs) {
            const auto it = sidecars.lastActive.constFind(process.id());
            if (it != sidecars.lastActive.constEnd() && (!latest || *it > *latest))
                latest = *it;
        }
        if (latest && DateCoding::secondsBetween(*latest, snapshot.now) < quietAfter)
            quiet = false;
    }
    if (quiet) {
        for (const ProcessRecord &process : procs) {
            // A missing reading counts as busy, and is tested before the value is used. A CPU
            // value of exactly 1.0 still passes, while a write rate of exactly 262,144 does not.
            if (!process.cpu || *process.cpu > quietCPU || !process.writeRate || *process.writeRate >= quietWriteRate) {
                quiet = false;
                break;
            }
        }
    }

    // An installer or updater at work, whoever runs it.
    bool installing = false;
    for (const ProcessRecord &process : snapshot.processes) {
        // Beginnings such as "Setup" and "Install" are common to many programs, so the path must
        // mention Adobe too.
        if (startsWithAny(process.name, installers)
            && ProcessNaming::lowerContains(process.path, QLatin1String("adobe"))) {
            installing = true;
            break;
        }
    }

    bool creativeCloudInFront = false;
    for (const RunningApp &app : sidecars.runningApps) {
        if (app.isActive && isCreativeCloudBundle(app.bundleID))
            creativeCloudInFront = true;
    }

    const bool withApp = !ccApps.isEmpty();
    // With the app among the targets the user is asked in any case, so quietness matters only when
    // helpers run alone.
    const bool needsConfirmation = withApp || !quiet || installing || creativeCloudInFront;

    Finding finding;
    finding.id = finding.detectorID = findingID;
    finding.pack = pack();
    finding.title = (withApp ? QStringLiteral("Creative Cloud and its helpers are")
                             : QStringLiteral("Adobe background helpers are"))
        + QStringLiteral(" holding ") + Display::bytes(total);
    if (withApp)
        finding.explanation = QStringLiteral("No Adobe app is open, but Creative Cloud is running in the background with ")
            + QString::number(procs.size() - ccApps.size())
            + QStringLiteral(" helpers. Stopping only the helpers frees nothing for long: Creative Cloud starts them "
                             "again within seconds, so it is quit with them. It starts again when you open an Adobe "
                             "app or log in.");
    else
        finding.explanation = QStringLiteral("No Adobe app is open, but ") + QString::number(procs.size())
            + QStringLiteral(" Adobe helpers are still running. They start again when you open an Adobe app.");
    finding.appName = QStringLiteral("Adobe Creative Cloud");
    for (const ProcessRecord &process : procs)
        finding.targets.append(Target(process));
    finding.estimate = Estimate{total, Confidence::measured};

    // Stays empty when no confirmation is needed.
    std::optional<QString> caution;
    if (withApp)
        caution = QStringLiteral("Creative Cloud's tray app closes. Adobe Fonts and update checks pause until it "
                                 "runs again. If it is installing or updating an app, let it finish first.");
    else if (needsConfirmation)
        caution = QStringLiteral("If Creative Cloud is installing or updating an app, let it finish first.");
    QStringList fragments;
    // All helper beginnings go into the measuring scope, including those of helpers that were not
    // found running.
    for (const char *helper : helpers)
        fragments.append(QString::fromLatin1(helper));
    if (withApp)
        fragments.append(QStringLiteral("Creative Cloud"));
    finding.fix = Fix{withApp ? QStringLiteral("Quit Creative Cloud and its helpers") : QStringLiteral("Stop Adobe helpers"),
                      QStringLiteral("File sync and installers are left alone."),
                      caution,
                      FixAction::Terminate{finding.targets},
                      MeasureScope::Names{fragments},
                      false};
    finding.severity = Severity::suggest;
    finding.needsConfirmation = needsConfirmation;
    return {finding};
}

} // namespace korvane
