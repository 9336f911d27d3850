/*
 * Reports memory held by models loaded in Ollama and by virtual machines. The model finding is
 * built from the snapshot's list of loaded models, while virtual machines are recognised among the
 * user's processes, traced to the application that runs them and grouped by its name, so that each
 * group yields at most one finding. A group's name decides its wording, its finding id and whether
 * it is handled as Docker. Small holdings are dropped, and a quit fix is attached only when a
 * matching running application is listed; otherwise the finding carries just its manual steps.
 */
#include "core/diagnosis/ModelsDetector.h"

#include "core/sampling/Display.h"
#include "core/sampling/AgentRecognition.h"
#include "platform/AppRoots.h"

#include <QMap>
#include <QSet>

#include <utility>

namespace korvane {

const QStringList ModelsDetector::dockerSteps{
    QStringLiteral("Lower Docker's memory limit: Docker Desktop \u203a Settings \u203a Resources \u203a Memory. "
                   "The VM keeps everything it is given."),
    QStringLiteral("Stop containers you aren't using (Containers list in Docker Desktop, or docker stop)."),
    QStringLiteral("Quit Docker Desktop when you're not using containers. It gives all of this back."),
};

// Only the pointer is kept, so a roots object passed in must outlive the detector.
ModelsDetector::ModelsDetector(QString id, Pack pack, const AppRoots *roots)
    : Detector(std::move(id), pack), m_roots(roots ? roots : &AppRoots::system())
{
}

QList<Finding> ModelsDetector::detect(const Snapshot &snapshot) const
{
    // The facts are built for this one call. Callers that run several detectors should build them
    // once and use the other overload.
    return detect(SnapshotFacts(snapshot));
}

QList<Finding> ModelsDetector::detect(const SnapshotFacts &facts) const
{
    QList<Finding> findings;
    if (auto models = loadedModels(facts.snapshot()))
        findings.append(std::move(*models));
    findings.append(virtualMachines(facts));
    return findings;
}

std::optional<Finding> ModelsDetector::loadedModels(const Snapshot &snapshot) const
{
    const QList<LoadedModel> &models = snapshot.sidecars.ollamaModels;
    uint64_t total = 0;
    QStringList names;
    for (const LoadedModel &model : models) {
        total += model.bytes;
        names.append(model.name);
    }
    // The floor applies to the sum, not to each model: two models of 100 MiB are reported
    // together, while one of exactly 150 MiB is not.
    if (models.isEmpty() || total <= modelFloor)
        return std::nullopt;

    // Only this user's servers: another user's is not ours to count or stop.
    QList<Target> servers;
    for (const ProcessRecord &process : snapshot.processes) {
        if (process.uid == snapshot.uid && ProcessNaming::lowerContains(process.name, QLatin1String("ollama")))
            servers.append(Target(process));
    }

    const qsizetype count = models.size();
    Finding finding;
    // A fixed id is enough because there is at most one such finding, and Recovery::revalidate
    // finds it again by that id.
    finding.id = finding.detectorID = QStringLiteral("models.ollama");
    finding.pack = pack();
    finding.title = QString::number(count) + QStringLiteral(" AI model") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" loaded in Ollama");
    finding.explanation = names.join(QStringLiteral(", ")) + QLatin1Char(' ')
        + (count == 1 ? QStringLiteral("is") : QStringLiteral("are"))
        + QStringLiteral(" holding memory until Ollama's timeout. Unloading is instant; the next request loads it again.");
    finding.appName = QStringLiteral("Ollama");
    finding.targets = servers;
    // The estimate is the sum of the model sizes, not the footprint of the server processes. The
    // finding is therefore made even when no server of this user was found and its targets are
    // empty.
    finding.estimate = Estimate{total, Confidence::measured};
    finding.fix = Fix{QStringLiteral("Unload models"),
                      QStringLiteral("Uses Ollama's own unload. Finish running requests first."),
                      std::nullopt,
                      FixAction::OllamaUnload{names},
                      MeasureScope::Names{{QStringLiteral("ollama")}},
                      false};
    finding.severity = total > modelImportant ? Severity::important : Severity::suggest;
    finding.needsConfirmation = false;
    return finding;
}

// Matches in two ways, since a long name arrives cut off. By name, only the first 15 characters of
// a service are compared, as a prefix: "qemu-system-x86_64" is looked for as "qemu-system-x86". By
// path, the whole file name must be equal, which also recognises a process whose name tells
// nothing.
bool ModelsDetector::isVMProcess(const ProcessRecord &process)
{
    // Built at compile time so that the string lengths are known and need not be measured again
    // for each process.
    static constexpr auto services = [] {
        std::array<QLatin1String, vmServices.size()> latin1{};
        for (size_t i = 0; i < vmServices.size(); ++i)
            latin1[i] = QLatin1String(vmServices[i]);
        return latin1;
    }();
    const QString &name = process.name;
    const QString &path = process.path;
    for (const QLatin1String service : services) {
        // The name as the kernel keeps it, or the executable's file name;
        // the first and last characters rule most processes out cheaply.
        if (!name.isEmpty() && name.front() == service.front() && name.startsWith(service.left(nameLength)))
            return true;
        // The size test keeps the index of the preceding character from going below zero. That
        // character must be a slash: "/usr/bin/qemu-kvm" matches, "/opt/my-qemu-kvm" does not.
        if (path.size() > service.size() && path.back() == service.back() && path.endsWith(service)
            && path[path.size() - service.size() - 1] == QLatin1Char('/'))
            return true;
    }
    return false;
}

std::optional<QString> ModelsDetector::bundleOf(const QString &path) const
{
    // Cutting at the first ".app/" gives the outermost bundle, so a helper in
    // /Applications/A.app/Contents/B.app/ counts as part of A.app. The application roots are asked
    // only when the path has no such folder.
    if (const qsizetype at = path.indexOf(QLatin1String(".app/")); at >= 0)
        return path.left(at) + QLatin1String(".app");
    if (path.endsWith(QLatin1String(".app")))
        return path;
    if (const auto root = m_roots->outer(path))
        return root->path;
    return std::nullopt;
}

QString ModelsDetector::bundleName(const QString &bundle) const
{
    // A bundle's folder name without ".app"; a Linux install folder by the
    // name its desktop entry gives it.
    return m_roots->name(bundle);
}

QList<Finding> ModelsDetector::virtualMachines(const Snapshot &snapshot) const
{
    return virtualMachines(SnapshotFacts(snapshot));
}

// Works in two passes: the first collects this user's virtual machine processes, the second finds
// an owner for each and sorts them into groups. QMap keeps the groups ordered by name, and the
// findings follow that order.
QList<Finding> ModelsDetector::virtualMachines(const SnapshotFacts &facts) const
{
    const Snapshot &snapshot = facts.snapshot();
    QList<ProcessRecord> vms;
    for (const ProcessRecord &process : snapshot.processes) {
        if (process.uid == snapshot.uid && isVMProcess(process))
            vms.append(process);
    }
    if (vms.isEmpty())
        return {};

    QMap<QString, Group> groups;
    for (const ProcessRecord &vm : vms) {
        std::optional<ProcessRecord> candidate;
        const auto responsible = snapshot.sidecars.responsiblePIDs.constFind(vm.pid);
        // The recorded responsible process takes precedence over the parent chain. An entry that
        // points to the machine itself says nothing about an owner, and one whose process is not
        // in the snapshot can't be used; both fall through to the walk.
        if (responsible != snapshot.sidecars.responsiblePIDs.constEnd() && *responsible != vm.pid) {
            if (const ProcessRecord *owner = facts.find(*responsible))
                candidate = *owner;
        }
        if (!candidate) {
            const ProcessRecord *current = facts.find(vm.ppid);
            // Climbs from the parent until a process lies in an application folder. It stops
            // before pid 1 and after ownerWalk steps, which also ends a loop in the parent links.
            for (int step = 0; step < ownerWalk && current; ++step) {
                if (bundleOf(current->path)) {
                    candidate = *current;
                    break;
                }
                if (current->ppid < 2)
                    break;
                current = facts.find(current->ppid);
            }
        }

        // A responsible process outside any application folder still ends the search, but gives no
        // bundle. The name then comes from the machine's own path, or is the shared unnamed one,
        // which puts all such machines in one group.
        const std::optional<QString> bundle = candidate ? bundleOf(candidate->path) : std::nullopt;
        QString name;
        if (bundle)
            name = bundleName(*bundle);
        else if (vm.path.contains(QLatin1String("docker")))
            name = QStringLiteral("Docker");
        else
            name = unnamed;

        auto group = groups.find(name);
        // The first machine of a name creates the group and sets its bundle; later ones only add
        // themselves to it.
        if (group == groups.end())
            group = groups.insert(name, Group{name, bundle, {}});
        group->vms.append(vm);
    }

    QList<Finding> findings;
    for (const Group &group : std::as_const(groups)) {
        if (auto finding = groupFinding(group, snapshot))
            findings.append(std::move(*finding));
    }
    return findings;
}

// Sums the group's processes, gives up if they hold too little, then builds the text, targets, fix
// and severity. Docker takes its own route throughout: app stays empty for it, and its desktop
// application is looked up separately for the fix.
std::optional<Finding> ModelsDetector::groupFinding(const Group &group, const Snapshot &snapshot) const
{
    const Sidecars &sidecars = snapshot.sidecars;
    const bool docker = group.name.toLower().contains(QLatin1String("docker"));
    const bool isUnnamed = group.name == unnamed;

    std::optional<RunningApp> app;
    // The owner counts only if it is a regular running application at exactly the group's bundle
    // path, and not this program itself. Without it the finding has no quit fix.
    if (!docker && group.bundle) {
        for (const RunningApp &running : sidecars.runningApps) {
            if (running.path == *group.bundle && running.isRegular && running.pid != snapshot.ownPID) {
                app = running;
                break;
            }
        }
    }

    const auto reachable = [&](const ProcessRecord &process) {
        return process.canControl(snapshot.uid, snapshot.ownPID)
            && !snapshot.isHeld(process);
    };

    // The virtual machines go in first and without the reachable test, so their memory is counted
    // even if they can't be stopped. Other processes from the bundle are added only if reachable,
    // and seen keeps a machine inside the bundle from being counted twice.
    QList<ProcessRecord> all;
    QSet<QString> seen;
    for (const ProcessRecord &vm : group.vms) {
        if (!seen.contains(vm.id())) {
            seen.insert(vm.id());
            all.append(vm);
        }
    }
    if (group.bundle && (docker || app)) {
        // The trailing slash keeps a neighbour with a longer name out: "/opt/foo/" does not match
        // "/opt/foobar/bin/x".
        const QString inside = *group.bundle + QLatin1Char('/');
        for (const ProcessRecord &process : snapshot.processes) {
            if (process.path.startsWith(inside) && reachable(process) && !seen.contains(process.id())) {
                seen.insert(process.id());
                all.append(process);
            }
        }
    }
    const uint64_t total = Snapshot::footprint(all);
    // The floor is compared with the whole sum, so a machine below 1 GiB is still reported if its
    // application's processes lift the total above it.
    if (total <= vmFloor)
        return std::nullopt;

    const QString bytes = Display::bytes(total);
    Finding finding;
    finding.pack = pack();
    if (app)
        finding.title = group.name + QStringLiteral(" and its virtual machine are holding ") + bytes;
    else
        finding.title = (isUnnamed ? unnamed : group.name + QStringLiteral("'s virtual machine"))
            + QStringLiteral(" is holding ") + bytes;

    if (docker)
        finding.explanation = QStringLiteral("Docker runs your containers inside a virtual machine");
    else
        finding.explanation = (isUnnamed ? QStringLiteral("An app") : group.name) + QStringLiteral(" runs a virtual machine");
    finding.explanation += QStringLiteral(", and it keeps the memory it was given whether or not anything inside needs it right now.");
    if (app)
        finding.explanation += QLatin1Char(' ') + Display::bytes(Snapshot::footprint(group.vms))
            + QStringLiteral(" of this is the virtual machine; it is only given back when ") + group.name
            + QStringLiteral(" quits.");

    if (docker) {
        finding.steps = dockerSteps;
        finding.id = finding.detectorID = QStringLiteral("models.docker");
    } else {
        finding.steps = {QStringLiteral("Finish or stop what ") + (isUnnamed ? QStringLiteral("it") : group.name)
                             + QStringLiteral(" is running in it."),
                         QStringLiteral("Quit ") + (isUnnamed ? QStringLiteral("the app that started it") : group.name)
                             + QStringLiteral(" when you don't need it. A virtual machine keeps the memory it was "
                                              "given until it stops.")};
        // The id is derived from the group name, so the same application gets the same id in a
        // later snapshot, which Recovery::revalidate relies on.
        finding.id = QStringLiteral("models.vm.") + group.name;
        finding.detectorID = QStringLiteral("models.vm");
    }
    finding.appName = isUnnamed ? QStringLiteral("Virtual machine") : group.name;

    QStringList ids;
    for (const ProcessRecord &process : all) {
        ids.append(process.id());
        // The ids cover every counted process, but only those that may be controlled become
        // targets. The estimate and the measuring scope thus describe the same set, which can be
        // larger than the targets.
        if (reachable(process))
            finding.targets.append(Target(process));
    }
    finding.estimate = Estimate{total, Confidence::upTo};

    const MeasureScope scope = MeasureScope::Processes{ids};
    std::optional<RunningApp> desktop;
    if (docker) {
        for (const RunningApp &running : sidecars.runningApps) {
            if (running.bundleID == dockerBundleID) {
                desktop = running;
                break;
            }
        }
    }
    // Docker gets a fix only if its desktop application is among the running ones. A Docker engine
    // without it leaves the finding with dockerSteps alone.
    if (desktop) {
        finding.fix = Fix{QStringLiteral("Quit Docker Desktop"),
                          QStringLiteral("Stops Docker and its containers. Open it again when you need it."),
                          QStringLiteral("Running containers will stop."),
                          FixAction::QuitApp{desktop->path, false},
                          scope,
                          false};
    } else if (app) {
        finding.fix = Fix{QStringLiteral("Quit ") + app->name,
                          app->name + QStringLiteral(" quits normally and its virtual machine stops with it. Open it "
                                                     "again when you need it."),
                          QStringLiteral("Whatever ") + app->name + QStringLiteral(" is doing stops, including anything "
                                                                                  "running in its virtual machine. Let "
                                                                                  "it finish first."),
                          FixAction::QuitApp{app->path, false},
                          scope,
                          false};
    }

    // A total of 3 GiB is important with a running owner (limit 2 GiB) but only a suggestion
    // without one (limit 4 GiB). Docker always uses the higher limit, because app is not set for
    // it.
    const bool important = app ? total > vmImportantOwned : total > vmImportantUnowned;
    finding.severity = important ? Severity::important : Severity::suggest;
    // Quitting stops whatever runs inside the machine, so Recovery::safeToBatch must turn this
    // finding down.
    finding.needsConfirmation = true;
    return finding;
}

} // namespace korvane
