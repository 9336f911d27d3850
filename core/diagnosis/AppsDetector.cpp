/*
 * Turns background applications that hold much memory into findings that offer to quit or restart
 * them. Each running app first passes a chain of exclusions; then its processes are gathered by
 * install folder and their summed footprint is held against a floor that depends on whether the
 * app is on the restart list. That one choice also decides the wording, the estimate's context and
 * the kind of fix. Nothing is kept between calls, and findings come out in the order of the
 * running apps.
 */
#include "core/diagnosis/AppsDetector.h"

#include "core/sampling/Display.h"

#include <utility>

namespace korvane {

namespace {

template <std::size_t N>
bool listed(const QString &bundleID, const std::array<const char *, N> &list)
{
    for (const char *entry : list) {
        if (bundleID == QLatin1String(entry))
            return true;
    }
    return false;
}

} // namespace

AppsDetector::AppsDetector(QString id, Pack pack) : Detector(std::move(id), pack) {}

QList<Finding> AppsDetector::detect(const Snapshot &snapshot) const
{
    const Sidecars &sidecars = snapshot.sidecars;
    QList<Finding> findings;
    for (const RunningApp &app : sidecars.runningApps) {
        if (!app.isRegular || app.isActive)
            continue;
        // The list needs an exact id, while Adobe's apps are passed over by prefix, whatever
        // follows it. The pid test keeps the program from offering to quit itself.
        if (listed(app.bundleID, skip) || app.bundleID.startsWith(QLatin1String("com.adobe."))
            || app.pid == snapshot.ownPID)
            continue;
        // An app without a folder owns no process; "/" would claim them all.
        if (app.path.isEmpty())
            continue;

        // The added slash keeps out siblings: for "/opt/foo", "/opt/foo/bin/x" matches and
        // "/opt/foobar/x" does not.
        const QString inside = app.path + QLatin1Char('/');
        QList<ProcessRecord> procs;
        for (const ProcessRecord &process : snapshot.processes) {
            if (process.path.startsWith(inside) && process.canControl(snapshot.uid, snapshot.ownPID)
                && !snapshot.isHeld(process))
                procs.append(process);
        }
        const uint64_t total = Snapshot::footprint(procs);

        const bool relaunch = listed(app.bundleID, relaunchable);
        // At 1.2 GiB a relaunchable app is reported and any other is skipped; a total equal to its
        // floor is reported.
        if (total < (relaunch ? relaunchFloor : quitFloor))
            continue;
        if (sidecars.mediaInUse && listed(app.bundleID, communication))
            continue;

        // Growth is summed over the app, and a process without a figure adds nothing. The result
        // only changes the explanation of a restart, not whether the app is reported.
        int64_t growth = 0;
        for (const ProcessRecord &process : procs)
            growth += process.growth.value_or(0);
        const bool growing = growth > growingAbove;

        const QString &name = app.name;
        Finding finding;
        finding.id = QStringLiteral("apps.") + app.bundleID;
        finding.detectorID = relaunch ? QStringLiteral("apps.relaunch") : QStringLiteral("apps.quit");
        finding.pack = pack();
        finding.title = name + QStringLiteral(" is holding ") + Display::bytes(total);
        if (relaunch)
            finding.explanation = name + QStringLiteral(" grows the longer it stays open")
                + (growing ? QStringLiteral(", and it is still growing") : QString())
                + QStringLiteral(". A fresh start gives the memory back and keeps your conversations.");
        else
            finding.explanation =
                name + QStringLiteral(" is in the background but using a lot of memory. Quit it if you are not using it right now.");
        finding.appName = name;
        for (const ProcessRecord &process : procs)
            finding.targets.append(Target(process));
        // A sum over two or more processes is given as an upper limit; the figure of a single
        // process counts as measured.
        finding.estimate = Estimate{total, procs.size() >= 2 ? Confidence::upTo : Confidence::measured};
        if (relaunch)
            finding.fix = Fix{QStringLiteral("Restart ") + name,
                              name + QStringLiteral(" quits normally and reopens."),
                              QStringLiteral("If you're on a call, sharing your screen or playing something in ") + name
                                  + QStringLiteral(", it stops for a moment."),
                              FixAction::QuitApp{app.path, true},
                              MeasureScope::Bundle{app.path},
                              true};
        else
            finding.fix = Fix{QStringLiteral("Quit ") + name,
                              name + QStringLiteral(" quits normally and can save its work."),
                              QStringLiteral("Unsaved work in ") + name + QStringLiteral(" will be offered for saving."),
                              FixAction::QuitApp{app.path, false},
                              MeasureScope::Bundle{app.path},
                              false};
        // Exactly 2 GiB is still a suggestion, as the comparison is strict.
        finding.severity = total > importantAbove ? Severity::important : Severity::suggest;
        finding.needsConfirmation = true;
        findings.append(std::move(finding));
    }
    return findings;
}

} // namespace korvane
