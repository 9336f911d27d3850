/*
 * Checks the detector that reports memory held by models loaded in Ollama and by virtual machines.
 * Each test builds a Snapshot from hand-made processes and Sidecars, then compares the findings
 * with exact ids, texts, sizes, targets and fixes. For virtual machines the tests follow the
 * detector's path: recognise the process, find the application that owns it, group by owner, then
 * drop small groups and word the rest. Some tests call virtualMachines directly and others go
 * through detect, which covers the models too. Size limits are tested at the limit and one byte
 * above, since they are strict.
 */
#include "core/diagnosis/ModelsDetector.h"

#include "core/sampling/Display.h"
#include "platform/AppRoots.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The user the snapshot belongs to. Processes under the other uid must be neither recognised nor
// targeted.
constexpr uint32_t me = 1000;
constexpr uint32_t someoneElse = 1001;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// One detector serves all tests. It is given a pointer to roots, so roots is a static too and is
// declared first: it is built before the detector and destroyed after it.
const ModelsDetector &detector()
{
    // No desktop entries: Linux install folders are told by their layout alone.
    static const AppRoots roots(QStringList{});
    static const ModelsDetector instance(QStringLiteral("models"), Pack::models, &roots);
    return instance;
}

// The default footprint of 10 MiB is far below the limits, so a process matters for size just
// where a test says so.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, uint64_t footprint = 10 * MiB,
                   uint32_t uid = me)
{
    ProcessRecord r = test::process(pid, ppid, path);
    r.uid = uid;
    // Linux keeps at most 15 characters of a process name, so the tests see what the detector
    // would: qemu-system-x86_64 becomes qemu-system-x86.
    r.name = r.name.left(15);
    r.footprint = footprint;
    return r;
}

// Wraps the processes as seen by the user `me` at a fixed time. What a test doesn't put in the
// sidecars stays empty, meaning no loaded models, running applications, responsible pids or held
// processes.
Snapshot snapshot(QList<ProcessRecord> processes, Sidecars sidecars = {})
{
    Sample sample = test::plainSample(now);
    return Snapshot{std::move(processes), sample, {}, now, 999, me, std::move(sidecars)};
}

using test::pids;

const QString qemuPath = QStringLiteral("/usr/bin/qemu-system-x86_64");
const QString vmHostApp = QStringLiteral("/Applications/VMHost.app");
// Lies inside vmHostApp, which is how a process is traced to its bundle and the bundle to the
// entry in runningApps.
const QString vmHostExe = QStringLiteral("/Applications/VMHost.app/Contents/MacOS/VMHost");
const QString dockerApp = QStringLiteral("/Applications/Docker.app");

} // namespace

// The finding needs a total above 150 MiB and becomes important above 2 GiB. The total is what
// counts, not the single model: two of 100 MiB make 200 and are reported, though neither would be
// alone.
TEST(ModelsDetector, LoadedModelsThresholdsAndTexts)
{
    struct Case {
        const char *what;
        QList<LoadedModel> models;
        QString title; // empty: no finding
        QString explanationStart;
        Severity severity;
    };
    const QString tail = QStringLiteral(" holding memory until Ollama's timeout. Unloading is instant; the next request "
                                        "loads it again.");
    // An empty title marks a row that expects no finding; its severity is then unused. The rows
    // also cover the wording for one model ("is") and for several ("are", with names joined by
    // commas).
    const Case cases[] = {
        {"no models", {}, {}, {}, Severity::suggest},
        {"150 MiB exactly", {{QStringLiteral("a"), 150 * MiB}}, {}, {}, Severity::suggest},
        {"one byte above 150 MiB", {{QStringLiteral("llama3:8b"), 150 * MiB + 1}},
         QStringLiteral("1 AI model loaded in Ollama"), QStringLiteral("llama3:8b is"), Severity::suggest},
        {"two of 100 MiB", {{QStringLiteral("llama3"), 100 * MiB}, {QStringLiteral("qwen"), 100 * MiB}},
         QStringLiteral("2 AI models loaded in Ollama"), QStringLiteral("llama3, qwen are"), Severity::suggest},
        {"2 GiB exactly", {{QStringLiteral("a"), GiB}, {QStringLiteral("b"), GiB}},
         QStringLiteral("2 AI models loaded in Ollama"), QStringLiteral("a, b are"), Severity::suggest},
        {"one byte above 2 GiB", {{QStringLiteral("a"), GiB}, {QStringLiteral("b"), GiB + 1}},
         QStringLiteral("2 AI models loaded in Ollama"), QStringLiteral("a, b are"), Severity::important},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        sidecars.ollamaModels = c.models;
        // No processes are passed, so the finding has to come from the list of loaded models
        // alone.
        const QList<Finding> findings = detector().detect(snapshot({}, sidecars));
        if (c.title.isEmpty()) {
            EXPECT_TRUE(findings.isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(findings.size(), 1) << c.what;
        const Finding &f = findings.first();
        // The expected total and names are built from the row itself, in the row's order, because
        // the unload action must name the models in that order.
        uint64_t total = 0;
        QStringList names;
        for (const LoadedModel &m : c.models) {
            total += m.bytes;
            names << m.name;
        }
        EXPECT_EQ(f.id, QStringLiteral("models.ollama")) << c.what;
        EXPECT_EQ(f.detectorID, QStringLiteral("models.ollama")) << c.what;
        EXPECT_EQ(f.pack, Pack::models) << c.what;
        EXPECT_EQ(f.title, c.title) << c.what;
        EXPECT_EQ(f.explanation, c.explanationStart + tail) << c.what;
        EXPECT_EQ(f.appName, QStringLiteral("Ollama")) << c.what;
        // Model sizes are reported figures, so the estimate is marked measured; the virtual
        // machine findings further down promise no more than "up to".
        EXPECT_EQ(f.estimate, (Estimate{total, Confidence::measured})) << c.what;
        EXPECT_EQ(f.severity, c.severity) << c.what;
        EXPECT_FALSE(f.needsConfirmation) << c.what;
        EXPECT_TRUE(f.steps.isEmpty()) << c.what;
        // Asserted because the fix is dereferenced next.
        ASSERT_TRUE(f.fix) << c.what;
        EXPECT_EQ(*f.fix, (Fix{QStringLiteral("Unload models"),
                               QStringLiteral("Uses Ollama's own unload. Finish running requests first."), std::nullopt,
                               FixAction::OllamaUnload{names}, MeasureScope::Names{{QStringLiteral("ollama")}}, false}))
            << c.what;
    }
}

// The models decide whether there is a finding, and the processes decide its targets. A server run
// by another user, such as a system service, must not become a target.
TEST(ModelsDetector, OllamaServersAreOnlyThisUsersProcesses)
{
    Sidecars sidecars;
    sidecars.ollamaModels = {{QStringLiteral("llama3"), GiB}};
    ProcessRecord mine = proc(300, 1, QStringLiteral("/usr/local/bin/ollama"));
    ProcessRecord runner = proc(301, 300, QStringLiteral("/usr/local/lib/ollama/runners/llama_server"));
    // The capital letter checks that case is ignored when the server's processes are picked out.
    runner.name = QStringLiteral("Ollama Runner");
    const ProcessRecord service = proc(302, 1, QStringLiteral("/usr/local/bin/ollama"), 10 * MiB, someoneElse);
    const ProcessRecord other = proc(303, 1, QStringLiteral("/usr/bin/python3"));

    const QList<Finding> found = detector().detect(snapshot({mine, runner, service, other}, sidecars));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(pids(found.first().targets), (QList<int32_t>{300, 301}));

    // Without a server of this user the finding stands, with no targets.
    const QList<Finding> alone = detector().detect(snapshot({service, other}, sidecars));
    ASSERT_EQ(alone.size(), 1);
    EXPECT_TRUE(alone.first().targets.isEmpty());
}

// A process is recognised by its name or by the end of its path, and just for the snapshot's user.
// Names have to work both whole and cut to 15 characters. The path rule includes the slash, so
// /usr/local/bin/myfirecracker does not pass for firecracker.
TEST(ModelsDetector, RecognisesVirtualMachineProcesses)
{
    struct Case {
        const char *what;
        QString name;
        QString path;
        uint32_t uid;
        bool vm;
    };
    const Case cases[] = {
        {"kernel-cut aarch64 name", QStringLiteral("qemu-system-aar"), QStringLiteral("/opt/q/bin/x"), me, true},
        {"kernel-cut x86_64 name", QStringLiteral("qemu-system-x86"), QStringLiteral("/opt/q/bin/x"), me, true},
        {"whole x86_64 name", QStringLiteral("qemu-system-x86_64"), QStringLiteral("/opt/q/bin/x"), me, true},
        {"any name at a path ending in /firecracker", QStringLiteral("helper"),
         QStringLiteral("/usr/local/bin/firecracker"), me, true},
        {"a path ending in /myfirecracker", QStringLiteral("helper"), QStringLiteral("/usr/local/bin/myfirecracker"),
         me, false},
        {"the other system's hypervisors are not known", QStringLiteral("com.apple.Virtu"), QStringLiteral("/x/y"), me,
         false},
        {"nor are they by path", QStringLiteral("helper"), QStringLiteral("/opt/homebrew/bin/vfkit"), me, false},
        {"VirtualBox headless", QStringLiteral("VBoxHeadless"), QStringLiteral("/usr/lib/virtualbox/VBoxHeadless"), me,
         true},
        {"qemu-kvm wrapper name", QStringLiteral("qemu-kvm"), QStringLiteral("/usr/bin/qemu-kvm"), me, true},
        {"another user's qemu", QStringLiteral("qemu-system-x86"), qemuPath, someoneElse, false},
        {"an editor", QStringLiteral("code"), QStringLiteral("/usr/share/code/code"), me, false},
    };
    for (const Case &c : cases) {
        // 2 GiB is above the limit for reporting a group, so a missing finding means the process
        // wasn't recognised and not that it was too small.
        ProcessRecord r = proc(500, 1, c.path, 2 * GiB, c.uid);
        // Replaces the name from proc, so a row can pair any name with any path, including names
        // longer than 15 characters.
        r.name = c.name;
        const QList<Finding> found = detector().virtualMachines(snapshot({r}));
        EXPECT_EQ(found.size(), c.vm ? 1 : 0) << c.what;
    }
}

// The owner is looked up through the responsible pid first and through the parents after that. The
// group's id ends in the owner's name, so the id shows which way was taken.
TEST(ModelsDetector, FindsTheOwningApplication)
{
    const ProcessRecord host = proc(200, 1, vmHostExe, 100 * MiB);
    const ProcessRecord middle = proc(201, 200, QStringLiteral("/usr/bin/vm-launcher"), 10 * MiB);
    const ProcessRecord plainTool = proc(210, 1, QStringLiteral("/usr/local/bin/vmtool"), 10 * MiB);
    const ProcessRecord linuxHost = proc(220, 1, QStringLiteral("/opt/acme/LinuxVMs/linuxvms"), 10 * MiB);
    ProcessRecord vm = proc(500, 201, qemuPath, 2 * GiB);

    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QHash<int32_t, int32_t> responsible;
        QString id;
    };
    // A responsible pid that is the process itself, or that isn't in the snapshot, says nothing,
    // so the walk goes from 500 to 201 to 200 and finds VMHost. A responsible process that exists
    // but belongs to no application is an answer: the machine stays unnamed although the walk
    // would have reached VMHost.
    const Case cases[] = {
        {"responsible pid is its own: walk to the grandparent", {host, middle, vm}, {{500, 500}},
         QStringLiteral("models.vm.VMHost")},
        {"responsible pid of a missing process: walk", {host, middle, vm}, {{500, 777}},
         QStringLiteral("models.vm.VMHost")},
        {"responsible process outside any app: no walk", {host, middle, plainTool, vm}, {{500, 210}},
         QStringLiteral("models.vm.A virtual machine")},
        {"responsible Linux app wins over the parent chain", {host, middle, linuxHost, vm}, {{500, 220}},
         QStringLiteral("models.vm.LinuxVMs")},
        {"parent chain ending at pid 1 without an app", {middle, vm}, {}, QStringLiteral("models.vm.A virtual machine")},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        sidecars.responsiblePIDs = c.responsible;
        const QList<Finding> found = detector().virtualMachines(snapshot(c.processes, sidecars));
        ASSERT_EQ(found.size(), 1) << c.what;
        EXPECT_EQ(found.first().id, c.id) << c.what;
        EXPECT_EQ(found.first().detectorID, QStringLiteral("models.vm")) << c.what;
    }

    // The bundle of the macOS owner, and the install folder of the Linux one,
    // is what the running application is matched by.
    for (const auto &[owner, bundle] : {std::pair{host, vmHostApp}, std::pair{linuxHost, QStringLiteral("/opt/acme/LinuxVMs")}}) {
        Sidecars sidecars;
        // The virtual machine's parent, 201, is left out of this snapshot, so the responsible pid
        // is the one link to the owner.
        sidecars.responsiblePIDs = {{500, owner.pid}};
        sidecars.runningApps = {{QStringLiteral("com.example.vmhost"), QStringLiteral("VM Host"), bundle, owner.pid,
                                 false, true}};
        const QList<Finding> found = detector().virtualMachines(snapshot({owner, vm}, sidecars));
        ASSERT_EQ(found.size(), 1) << bundle.toStdString();
        ASSERT_TRUE(found.first().fix) << bundle.toStdString();
        // Quitting must address the very bundle or folder given in runningApps, and the false asks
        // for the same ordinary quit as the other fixes here.
        EXPECT_EQ(*found.first().fix->action.as<FixAction::QuitApp>(), (FixAction::QuitApp{bundle, false}));
    }
}

// The limit keeps the walk through the parents bounded. At depth 13 the steps are 401 to 412 and
// the application is 413, the last ancestor looked at; at depth 14 it is 414 and is no longer
// reached, so the machine stays unnamed.
TEST(ModelsDetector, WalksNoFurtherThanThirteenAncestors)
{
    // vm(500) <- 401 <- 402 <- ... ; the app sits `depth` processes above the VM.
    for (const int depth : {13, 14}) {
        QList<ProcessRecord> processes;
        // Links each step to the one above it. The footprints are 0, so the virtual machine alone
        // carries the group over the reporting limit at both depths.
        for (int i = 1; i < depth; ++i)
            processes.append(proc(400 + i, 400 + i + 1, QStringLiteral("/usr/bin/step"), 0));
        processes.append(proc(400 + depth, 1, vmHostExe, 0));
        processes.append(proc(500, 401, qemuPath, 2 * GiB));
        const QList<Finding> found = detector().virtualMachines(snapshot(processes));
        ASSERT_EQ(found.size(), 1) << depth;
        EXPECT_EQ(found.first().id,
                  depth == 13 ? QStringLiteral("models.vm.VMHost") : QStringLiteral("models.vm.A virtual machine"))
            << depth;
    }
}

// Compares whole findings for Docker, for a named owner and for no owner. A fix is offered just
// when the owning application is in runningApps; otherwise the steps are the advice. Severity
// limits differ by group: Docker at 3 GiB is still a suggestion, while VMHost and its machine are
// important one byte above 2 GiB.
TEST(ModelsDetector, GroupTextsSeverityAndFix)
{
    const QString keeps = QStringLiteral(", and it keeps the memory it was given whether or not anything inside needs "
                                         "it right now.");
    const RunningApp dockerDesktop{QStringLiteral("com.docker.docker"), QStringLiteral("Docker"), dockerApp, 300,
                                   false, false};
    const RunningApp vmHost{QStringLiteral("com.example.vmhost"), QStringLiteral("VMHost"), vmHostApp, 200, false,
                            true};
    const ProcessRecord dockerBackend = proc(300, 1, dockerApp + QStringLiteral("/Contents/MacOS/com.docker.backend"),
                                             512 * MiB);
    const ProcessRecord host = proc(200, 1, vmHostExe, GiB);

    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QList<RunningApp> apps;
        QString id;
        QString title;
        QString appName;
        QString explanation;
        QStringList steps;
        std::optional<Fix> fix;
        Severity severity;
        QList<int32_t> targets;
    };
    // The general wording for a machine whose owner isn't known; vmHostSteps is the same advice
    // with the name filled in.
    const QStringList unnamedSteps{
        QStringLiteral("Finish or stop what it is running in it."),
        QStringLiteral("Quit the app that started it when you don't need it. A virtual machine keeps the memory it "
                       "was given until it stops.")};
    const QStringList vmHostSteps{
        QStringLiteral("Finish or stop what VMHost is running in it."),
        QStringLiteral("Quit VMHost when you don't need it. A virtual machine keeps the memory it was given until it "
                       "stops.")};
    // With the backend's 512 MiB this makes 3 GiB, the figure in the title, so the title counts
    // both processes.
    const ProcessRecord dockerVM = proc(301, 300,
                                        QStringLiteral("/Applications/Docker.app/Contents/MacOS/qemu-system-aarch64"),
                                        2 * GiB + 512 * MiB);
    // Started by pid 1, so no owner can be found; the docker-desktop folder in its own path is
    // what puts it in the Docker group.
    const ProcessRecord unownedDocker = proc(301, 1, QStringLiteral("/opt/docker-desktop/bin/qemu-system-x86_64"),
                                             3 * GiB);
    const ProcessRecord hostVM = proc(201, 200, qemuPath, GiB + GiB / 2);
    // With the host's 1 GiB this totals 2 GiB and one byte, just enough for important, while the
    // rounded title still says 2 GiB.
    const ProcessRecord bigHostVM = proc(201, 200, qemuPath, GiB + 1);
    const ProcessRecord loneVM = proc(500, 1, qemuPath, 5 * GiB);

    // The machine comes first and the application's processes follow, the same order as the
    // expected targets.
    const MeasureScope dockerScope = MeasureScope::Processes{{dockerVM.id(), dockerBackend.id()}};
    const MeasureScope hostScope = MeasureScope::Processes{{hostVM.id(), host.id()}};
    // VMHost's own memory counts just while it is in runningApps: the total is 1 + 1.5 = 2.5 GiB
    // with it, and the explanation names the 1.5 separately. When it isn't running, target 200
    // goes and the title falls to the machine's 1 GiB. Docker's backend is counted either way, so
    // both Docker rows with it show 3 GiB and targets 301 and 300.
    const Case cases[] = {
        {"Docker of 3 GiB with Docker Desktop running", {dockerBackend, dockerVM}, {dockerDesktop},
         QStringLiteral("models.docker"), QStringLiteral("Docker's virtual machine is holding 3 GiB"),
         QStringLiteral("Docker"), QStringLiteral("Docker runs your containers inside a virtual machine") + keeps,
         ModelsDetector::dockerSteps,
         Fix{QStringLiteral("Quit Docker Desktop"),
             QStringLiteral("Stops Docker and its containers. Open it again when you need it."),
             QStringLiteral("Running containers will stop."), FixAction::QuitApp{dockerApp, false}, dockerScope, false},
         Severity::suggest, {301, 300}},
        {"Docker without Docker Desktop running", {dockerBackend, dockerVM}, {}, QStringLiteral("models.docker"),
         QStringLiteral("Docker's virtual machine is holding 3 GiB"), QStringLiteral("Docker"),
         QStringLiteral("Docker runs your containers inside a virtual machine") + keeps, ModelsDetector::dockerSteps,
         std::nullopt, Severity::suggest, {301, 300}},
        {"Docker by its own path, no owner", {unownedDocker}, {}, QStringLiteral("models.docker"),
         QStringLiteral("Docker's virtual machine is holding 3 GiB"), QStringLiteral("Docker"),
         QStringLiteral("Docker runs your containers inside a virtual machine") + keeps, ModelsDetector::dockerSteps,
         std::nullopt, Severity::suggest, {301}},
        {"an app and its VM", {host, hostVM}, {vmHost}, QStringLiteral("models.vm.VMHost"),
         QStringLiteral("VMHost and its virtual machine are holding 2.5 GiB"), QStringLiteral("VMHost"),
         QStringLiteral("VMHost runs a virtual machine") + keeps
             + QStringLiteral(" 1.5 GiB of this is the virtual machine; it is only given back when VMHost quits."),
         vmHostSteps,
         Fix{QStringLiteral("Quit VMHost"),
             QStringLiteral("VMHost quits normally and its virtual machine stops with it. Open it again when you need it."),
             QStringLiteral("Whatever VMHost is doing stops, including anything running in its virtual machine. Let it "
                            "finish first."),
             FixAction::QuitApp{vmHostApp, false}, hostScope, false},
         Severity::important, {201, 200}},
        {"an app and its VM at 2 GiB + 1", {host, bigHostVM}, {vmHost}, QStringLiteral("models.vm.VMHost"),
         QStringLiteral("VMHost and its virtual machine are holding 2 GiB"), QStringLiteral("VMHost"), {}, {}, {},
         Severity::important, {201, 200}},
        {"the app not running: no fix, no extra processes", {host, bigHostVM}, {}, QStringLiteral("models.vm.VMHost"),
         QStringLiteral("VMHost's virtual machine is holding 1 GiB"), QStringLiteral("VMHost"),
         QStringLiteral("VMHost runs a virtual machine") + keeps, vmHostSteps, std::nullopt, Severity::suggest, {201}},
        {"an unowned VM of 5 GiB", {loneVM}, {}, QStringLiteral("models.vm.A virtual machine"),
         QStringLiteral("A virtual machine is holding 5 GiB"), QStringLiteral("Virtual machine"),
         QStringLiteral("An app runs a virtual machine") + keeps, unnamedSteps, std::nullopt, Severity::important,
         {500}},
    };
    for (const Case &c : cases) {
        Sidecars sidecars;
        sidecars.runningApps = c.apps;
        const QList<Finding> found = detector().detect(snapshot(c.processes, sidecars));
        ASSERT_EQ(found.size(), 1) << c.what;
        const Finding &f = found.first();
        EXPECT_EQ(f.id, c.id) << c.what;
        EXPECT_EQ(f.title, c.title) << c.what;
        EXPECT_EQ(f.appName, c.appName) << c.what;
        EXPECT_EQ(f.severity, c.severity) << c.what;
        EXPECT_EQ(pids(f.targets), c.targets) << c.what;
        // Nothing is held back in these rows, so the estimate must equal the sum of the targets'
        // footprints. It is "up to" that much because the processes' memory may not all come back.
        uint64_t targeted = 0;
        for (const Target &t : f.targets)
            targeted += t.footprint;
        EXPECT_EQ(f.estimate, (Estimate{targeted, Confidence::upTo})) << c.what;
        // Expected even without a fix, unlike for the Ollama finding, since stopping a virtual
        // machine ends what runs inside it.
        EXPECT_TRUE(f.needsConfirmation) << c.what;
        EXPECT_EQ(f.pack, Pack::models) << c.what;
        // Rows that exist for the size limit leave the texts empty, so their steps and fix are not
        // compared either.
        if (c.explanation.isEmpty())
            continue; // a threshold row
        EXPECT_EQ(f.explanation, c.explanation) << c.what;
        EXPECT_EQ(f.steps, c.steps) << c.what;
        EXPECT_EQ(f.fix, c.fix) << c.what;
    }
}

// Groups are ordered by their name and not by size or id: the unnamed one comes first though it is
// the smallest, and sorting the ids would put models.docker ahead of it.
TEST(ModelsDetector, OrdersGroupsByNameAndSkipsSmallOnes)
{
    const ProcessRecord host = proc(200, 1, vmHostExe, 0);
    // The unnamed machines show that the limit applies to the group: 400 and 402 hold about half a
    // GiB each, but together they are one byte above 1 GiB and are reported. Process 500 sits at
    // exactly 1 GiB in a group of its own and is dropped.
    const QList<ProcessRecord> processes{
        host,
        proc(201, 200, qemuPath, 2 * GiB),                                                 // VMHost
        proc(300, 1, QStringLiteral("/opt/docker-desktop/bin/qemu-system-x86_64"), 2 * GiB), // Docker
        proc(400, 1, qemuPath, GiB / 2),                                                   // unnamed, with 402
        proc(402, 1, QStringLiteral("/usr/bin/qemu-system-aarch64"), GiB / 2 + 1),
        proc(500, 1, QStringLiteral("/usr/local/bin/firecracker"), GiB), // exactly 1 GiB under "Other"
    };
    Sidecars sidecars;
    // Without this link 500 would have no owner and would join the unnamed group, and the case of
    // exactly 1 GiB would not be tested.
    sidecars.responsiblePIDs = {{500, 600}};
    QList<ProcessRecord> all = processes;
    all.append(proc(600, 1, QStringLiteral("/Applications/Other.app/Contents/MacOS/Other"), 0));
    QStringList ids;
    for (const Finding &f : detector().virtualMachines(snapshot(all, sidecars)))
        ids << f.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("models.vm.A virtual machine"), QStringLiteral("models.docker"),
                                QStringLiteral("models.vm.VMHost")}));
}

// A held process still uses memory, so it counts towards the total, but it must not be offered for
// stopping. The estimate can therefore be larger than the targets' sum: here it is 3 GiB with just
// 501, of 1 GiB, as a target.
TEST(ModelsDetector, HeldVMCountsButIsNotATarget)
{
    const ProcessRecord vm = proc(500, 1, qemuPath, 2 * GiB);
    const ProcessRecord second = proc(501, 1, qemuPath, GiB);
    Sidecars sidecars;
    // Held processes are given by full id and not by pid, so a later process that reuses the pid
    // would not be held by mistake.
    sidecars.heldProcessIDs = {vm.id()};
    const QList<Finding> found = detector().virtualMachines(snapshot({vm, second}, sidecars));
    // On its own 501 holds exactly 1 GiB, which is not above the limit, so the finding appears
    // because the held machine is counted with it.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().estimate.bytes, 3 * GiB);
    EXPECT_EQ(pids(found.first().targets), (QList<int32_t>{501}));
}
