// Cost of one diagnosis with the registry over a developer's machine of about
// a thousand processes: coding agents with their MCP servers and tools, node
// and python dev servers, an editor with its helpers and language servers, a
// browser with its renderers, orphans left by closed terminals, a local model
// server, a virtual machine, the desktop's own services and another user's
// session. The snapshot is built by hand, so the figure does not depend on
// what this machine happens to run.
#include "core/diagnosis/Recovery.h"

#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <utility>

namespace {

using namespace korvane;

// The 64-bit type carries into the sizes built from it: in `5 * GiB` the int operand is widened
// first, giving 5368709120, which 32 bits could not hold.
constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
constexpr uint32_t user = 1000;
// The other session's processes use the same browser path as this user's own browser, so the uid
// is what tells the two groups apart.
constexpr uint32_t otherUser = 1001;
const QString home = QStringLiteral("/home/dev");

// Hands out pids in sequence and keeps the records in that order. A parent has to be added before
// its children, because they need the pid that `add` returns; 1 is passed for a process that hangs
// directly under init.
class MachineBuilder {
public:
    explicit MachineBuilder(QDateTime now) : m_now(std::move(now)) {}

    // Adds one process and returns its pid. `age` is seconds since it started.
    int32_t add(int32_t ppid, const QString &name, const QString &path, uint64_t footprint,
                const QString &signature = {}, double cpu = 0.0, uint32_t uid = user,
                const QString &cwd = {}, double age = 6 * 3600)
    {
        ProcessRecord r;
        r.pid = m_nextPID++;
        r.ppid = ppid;
        r.uid = uid;
        // Counted back from the fixed time, not the clock: the default age of 6 hours (21600 s)
        // gives 1800000000 - 21600 = 1799978400 on every run.
        r.startSec = uint64_t(m_now.toSecsSinceEpoch() - qint64(age));
        // Spreads start times within the second and keeps them below 1000000: pid 400 gives 400000
        // and pid 1399 gives 399000. Across a run of 1000 consecutive pids no two values are
        // equal.
        r.startUsec = uint64_t(r.pid % 1000) * 1000;
        r.name = name;
        r.path = path;
        r.cwd = cwd.isEmpty() ? home : cwd;
        r.footprint = footprint;
        // Resident is a quarter above the footprint, so a 60 MiB process shows 75 MiB.
        r.resident = footprint + footprint / 4;
        r.cpu = cpu;
        r.readRate = 0.0;
        r.writeRate = 0.0;
        // One percent of the footprint, so every process appears to be growing a little: 600 MiB
        // gives 6 MiB.
        r.growth = int64_t(footprint / 100);
        r.nice = 0;
        r.signature = signature;
        m_processes.append(r);
        return r.pid;
    }

    // Linear search, used only while the snapshot is being built. A pid that was not added yields
    // the first record, so at least one must exist. The reference points into the list and a later
    // `add` may move it, which is why callers take the id from it at once.
    const ProcessRecord &record(int32_t pid) const
    {
        for (const ProcessRecord &r : m_processes) {
            if (r.pid == pid)
                return r;
        }
        return m_processes.first();
    }

    qsizetype size() const { return m_processes.size(); }
    const QList<ProcessRecord> &processes() const { return m_processes; }

private:
    QDateTime m_now;
    // Starting at 400 keeps the made-up pids clear of 1, used as the parent of top-level
    // processes, and of 399, which is passed to the snapshot.
    int32_t m_nextPID = 400;
    QList<ProcessRecord> m_processes;
};

// Adds the groups from the top of each process tree down and fills the sidecars along the way,
// since those refer to processes by the pid or id that only exists once the record has been added.
Snapshot developerMachine()
{
    // A constant instead of the current time, so that ages, idle times and start times are the
    // same in every run and figures can be compared.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    MachineBuilder m(now);
    Sidecars sidecars;
    // Five hours back, while most processes are given an age of six, so they were already running
    // when observation began.
    sidecars.observingSince = now.addSecs(-5 * 3600);

    // The system: root daemons and the user's service manager (ppid 1).
    for (int i = 0; i < 70; ++i)
        m.add(1, QStringLiteral("daemon%1").arg(i), QStringLiteral("/usr/sbin/daemon%1").arg(i),
              (4 + i % 30) * MiB, {}, 0.0, 0);
    const int32_t userManager = m.add(1, QStringLiteral("systemd"),
                                      QStringLiteral("/usr/lib/systemd/systemd"), 12 * MiB,
                                      QStringLiteral("--user"));
    sidecars.unitPIDs.insert(userManager);
    // All 45 helpers go into both the unit and the service set, and every fifth (0, 5, ... 40,
    // nine in all) also into the keep-alive set. The user manager above is in the unit set alone.
    for (int i = 0; i < 45; ++i) {
        const int32_t pid = m.add(1, QStringLiteral("gsd-helper%1").arg(i),
                                  QStringLiteral("/usr/libexec/gsd-helper%1").arg(i),
                                  (8 + i % 20) * MiB, {}, i % 9 == 0 ? 0.4 : 0.0);
        sidecars.unitPIDs.insert(pid);
        sidecars.servicePIDs.insert(pid);
        if (i % 5 == 0)
            sidecars.keepAlivePIDs.insert(pid);
    }
    const int32_t shell = m.add(1, QStringLiteral("gnome-shell"), QStringLiteral("/usr/bin/gnome-shell"),
                                450 * MiB, {}, 6.0);

    // A terminal with shells; agents and dev servers run in them.
    const int32_t terminal = m.add(1, QStringLiteral("gnome-terminal-"),
                                   QStringLiteral("/usr/libexec/gnome-terminal-server"), 90 * MiB);
    // Shells 0 to 7 each get one agent and 8 to 13 share the node dev servers, while the python
    // servers are spread over all 14.
    QList<int32_t> shells;
    for (int i = 0; i < 14; ++i)
        shells.append(m.add(terminal, QStringLiteral("bash"), QStringLiteral("/usr/bin/bash"), 5 * MiB));

    // Coding agents, each with MCP servers and a few tool commands; some
    // have been quiet for hours.
    for (int i = 0; i < 8; ++i) {
        const QString project = home + QStringLiteral("/src/project%1").arg(i);
        // Each agent brings twelve processes: itself, four pairs of launcher and server, and three
        // tool shells. The first three agents use processor time and the other five use none.
        const int32_t agent = m.add(shells[i], QStringLiteral("claude"),
                                    home + QStringLiteral("/.local/share/claude/versions/1.0.93/claude"),
                                    (280 + 40 * i) * MiB, QStringLiteral("--resume"),
                                    i < 3 ? 12.0 : 0.0, user, project);
        for (int s = 0; s < 4; ++s) {
            // The launcher stays as the parent of the actual server, so a server sits two levels
            // below its agent, not directly under it.
            const int32_t npm = m.add(agent, QStringLiteral("npm exec @mode"),
                                      QStringLiteral("/usr/bin/node"), 60 * MiB,
                                      QStringLiteral("npm exec @modelcontextprotocol/server-%1").arg(s),
                                      0.0, user, project);
            m.add(npm, QStringLiteral("node"), QStringLiteral("/usr/bin/node"), 75 * MiB,
                  QStringLiteral("mcp-server-%1").arg(s), 0.0, user, project);
        }
        for (int t = 0; t < 3; ++t)
            m.add(agent, QStringLiteral("bash"), QStringLiteral("/usr/bin/bash"), 4 * MiB,
                  QStringLiteral("-c npm test"), 0.0, user, project);
        // Activity is stored under the record's id, not its bare pid. Agents 0 to 2 are active
        // now; agent 3 was last active 4 hours ago and agent 7 was 8 hours ago.
        const QString key = m.record(agent).id();
        sidecars.lastActive.insert(key, i < 3 ? now : now.addSecs(-(i + 1) * 3600));
    }

    // Node and python dev servers started from shells.
    for (int i = 0; i < 20; ++i) {
        const QString project = home + QStringLiteral("/src/web%1").arg(i);
        // Twenty servers over six shells: number 0 goes to shell 8, number 5 to shell 13, and
        // number 6 starts again at shell 8. Each one is a chain of three, from npm to node to
        // esbuild.
        const int32_t npm = m.add(shells[8 + i % 6], QStringLiteral("npm run dev"),
                                  QStringLiteral("/usr/bin/node"), 55 * MiB, QStringLiteral("run dev"),
                                  0.0, user, project);
        const int32_t vite = m.add(npm, QStringLiteral("node"), QStringLiteral("/usr/bin/node"),
                                   (180 + 10 * i) * MiB,
                                   project + QStringLiteral("/node_modules/.bin/vite"), 1.0, user, project);
        m.add(vite, QStringLiteral("esbuild"), project + QStringLiteral("/node_modules/esbuild/bin/esbuild"),
              20 * MiB, QStringLiteral("--service=0.21.5 --ping"), 0.0, user, project);
    }
    for (int i = 0; i < 15; ++i) {
        const QString project = home + QStringLiteral("/src/api%1").arg(i);
        // The index wraps at 14, so the last server shares shell 0 with the first. Odd numbers run
        // uvicorn and even ones the plain http.server.
        m.add(shells[i % 14], QStringLiteral("python3"), QStringLiteral("/usr/bin/python3.11"),
              (90 + 5 * i) * MiB,
              i % 2 ? QStringLiteral("-m uvicorn app:app --reload") : QStringLiteral("-m http.server 8000"),
              0.0, user, project);
    }

    // Orphans: dev servers and watchers whose terminal was closed.
    for (int i = 0; i < 24; ++i) {
        const QString project = home + QStringLiteral("/src/old%1").arg(i);
        // Every third orphan is python, which makes 8 python and 16 node. All have parent 1 and an
        // age of two days, the one group that departs from the default six hours.
        const bool python = i % 3 == 0;
        m.add(1, python ? QStringLiteral("python3") : QStringLiteral("node"),
              python ? QStringLiteral("/usr/bin/python3.11") : QStringLiteral("/usr/bin/node"),
              (60 + 15 * i) * MiB,
              python ? QStringLiteral("-m http.server") : QStringLiteral("node_modules/.bin/next dev"),
              0.0, user, project, 2 * 86400);
    }

    // An editor with its helpers, extension hosts and language servers.
    const QString code = QStringLiteral("/usr/share/code");
    const int32_t editor = m.add(1, QStringLiteral("code"), code + QStringLiteral("/code"), 380 * MiB);
    sidecars.runningApps.append(RunningApp{QStringLiteral("com.microsoft.VSCode"),
                                           QStringLiteral("Visual Studio Code"), code, editor, false, true});
    for (const char *type : {"--type=zygote", "--type=gpu-process", "--type=utility"})
        m.add(editor, QStringLiteral("code"), code + QStringLiteral("/code"), 120 * MiB,
              QString::fromLatin1(type));
    // Each window adds five processes: a renderer, an extension host, and three language servers
    // below the host that together hold 2400 MiB.
    for (int w = 0; w < 6; ++w) {
        m.add(editor, QStringLiteral("code"), code + QStringLiteral("/code"), (250 + 30 * w) * MiB,
              QStringLiteral("--type=renderer"), 0.5);
        const int32_t host = m.add(editor, QStringLiteral("code"), code + QStringLiteral("/code"),
                                   (400 + 50 * w) * MiB,
                                   QStringLiteral("--type=utility --utility-sub-type=node.mojom.NodeService"),
                                   w == 0 ? 100.0 : 0.2);
        // Only the first host runs at 100 percent, and it has been busy for 1200 s, or 20 minutes.
        // Like the activity times, this is stored under the record's id.
        if (w == 0)
            sidecars.busySince.insert(m.record(host).id(), now.addSecs(-1200));
        // This server and the next run the editor's own binary under the name node, so the path
        // does not set them apart from the editor's helpers; the signature does.
        m.add(host, QStringLiteral("node"), code + QStringLiteral("/code"), 900 * MiB,
              QStringLiteral("tsserver.js"));
        m.add(host, QStringLiteral("node"), code + QStringLiteral("/code"), 300 * MiB,
              QStringLiteral("pyright langserver.index.js"));
        m.add(host, QStringLiteral("rust-analyzer"),
              home + QStringLiteral("/.vscode/extensions/rust-lang.rust-analyzer/server/rust-analyzer"),
              1200 * MiB);
    }

    // A browser with many renderers, and its tabs as the companion reports them.
    const QString chrome = QStringLiteral("/opt/google/chrome");
    const int32_t browser = m.add(1, QStringLiteral("chrome"), chrome + QStringLiteral("/chrome"), 600 * MiB,
                                  {}, 4.0);
    sidecars.runningApps.append(RunningApp{QStringLiteral("com.google.Chrome"),
                                           QStringLiteral("Google Chrome"), chrome, browser, true, true});
    m.add(browser, QStringLiteral("chrome"), chrome + QStringLiteral("/chrome"), 350 * MiB,
          QStringLiteral("--type=gpu-process"), 3.0);
    for (int i = 0; i < 8; ++i)
        m.add(browser, QStringLiteral("chrome"), chrome + QStringLiteral("/chrome"), 60 * MiB,
              QStringLiteral("--type=utility"));
    QList<TabInfo> tabs;
    // Each round adds one renderer and one tab, but nothing ties a tab to a pid. Hosts repeat
    // after 60, so site0 to site19 have six tabs and the rest five. The last use runs from 1
    // minute ago for the first tab to 320 minutes for the last.
    for (int i = 0; i < 320; ++i) {
        m.add(browser, QStringLiteral("chrome"), chrome + QStringLiteral("/chrome"), (40 + i % 200) * MiB,
              QStringLiteral("--type=renderer"), i % 40 == 0 ? 8.0 : 0.0);
        TabInfo tab;
        tab.id = 1000 + i;
        tab.host = QStringLiteral("site%1.example").arg(i % 60);
        tab.lastAccessed = now.addSecs(-60 * (i + 1));
        tab.active = i == 0;
        tab.isProtected = i == 0 || i % 25 == 0;
        tabs.append(tab);
    }
    // The key is the same text as the name in the browser's RunningApp entry; change both
    // together.
    sidecars.browserTabs.insert(QStringLiteral("Google Chrome"), tabs);

    // A chat app, a local model server and a virtual machine.
    const QString chatRoot = QStringLiteral("/opt/chat");
    const int32_t chat = m.add(1, QStringLiteral("chat"), chatRoot + QStringLiteral("/chat"), 300 * MiB);
    sidecars.runningApps.append(RunningApp{QStringLiteral("com.example.chat"), QStringLiteral("Chat"),
                                           chatRoot, chat, false, true});
    for (int i = 0; i < 6; ++i)
        m.add(chat, QStringLiteral("chat"), chatRoot + QStringLiteral("/chat"), 200 * MiB,
              QStringLiteral("--type=renderer"));
    const int32_t ollama = m.add(1, QStringLiteral("ollama"), QStringLiteral("/usr/local/bin/ollama"),
                                 80 * MiB, QStringLiteral("serve"));
    m.add(ollama, QStringLiteral("ollama"), QStringLiteral("/usr/local/bin/ollama"), 5 * GiB,
          QStringLiteral("runner --model"), 0.0);
    // The loaded model has the same size as the runner process above, 5 GiB, so the two
    // descriptions of that memory agree.
    sidecars.ollamaModels = {LoadedModel{QStringLiteral("llama3.1:8b"), 5 * GiB}};
    // The name stops at 15 characters, as Linux cuts a process name, while the path stays whole.
    // The terminal server's name above is cut the same way.
    m.add(1, QStringLiteral("qemu-system-x86"), QStringLiteral("/usr/bin/qemu-system-x86_64"), 4 * GiB,
          QStringLiteral("-m 4096 -enable-kvm"), 3.0);

    // Another user's session on the same machine: never this user's to free.
    for (int i = 0; i < 60; ++i)
        m.add(1, QStringLiteral("chrome"), chrome + QStringLiteral("/chrome"), 90 * MiB,
              QStringLiteral("--type=renderer"), 0.0, otherUser);

    // Short-lived build tools and the rest of an ordinary desktop fill the table.
    while (m.size() < 1000)
        m.add(shell, QStringLiteral("helper%1").arg(m.size()),
              QStringLiteral("/usr/bin/helper%1").arg(m.size()), 6 * MiB);

    // These totals are written by hand and not summed from the records. Only the process count
    // comes from the builder, so this has to follow the last `add`: the groups above make 761 and
    // the filler brings it to 1000.
    Sample sample(now, 35.0, 12.0, Pressure::warning, 32 * GiB, 29 * GiB, 3 * GiB, 4 * GiB, 2 * GiB,
                  std::nullopt, 6 * GiB, 1.0 * MiB, 2.0 * MiB, 80 * GiB, 512 * GiB,
                  Sample::thermalNormal, int(m.size()), 0, 30.0, 150 * MiB, 1.5);
    // 399 is one below the first pid handed out, so it matches no record. The uid is the one most
    // records carry; the root daemons and the other session differ from it.
    return Snapshot{m.processes(), sample, {}, now, 399, user, sidecars};
}

// Times the diagnosis with nothing handed in from an earlier call. The snapshot is built before
// the loop, where the library's timer is not yet running.
void BM_Diagnose(benchmark::State &state)
{
    const Snapshot snapshot = developerMachine();
    const DetectorList &registry = Recovery::detectors();
    size_t findings = 0;
    for (auto _ : state) {
        const QList<Finding> result = Recovery::diagnose(snapshot, registry);
        findings = size_t(result.size());
        // Keeps the compiler from dropping a result that is otherwise used only for its size.
        // Freeing the list at the end of each round is part of the measured time.
        benchmark::DoNotOptimize(result);
    }
    state.counters["processes"] = double(snapshot.processes.size());
    state.counters["detectors"] = double(registry.size());
    state.counters["findings"] = double(findings);
}
BENCHMARK(BM_Diagnose)->Unit(benchmark::kMillisecond);

// The same diagnosis reading after reading, handing what was recognised on to
// the next one: the processes' texts did not change, so none is recognised again.
void BM_DiagnoseCarried(benchmark::State &state)
{
    const Snapshot snapshot = developerMachine();
    const DetectorList &registry = Recovery::detectors();
    // Lives outside the loop because each call takes over what the one before left in it.
    SnapshotFacts::Carried carried;
    // An untimed first call fills `carried`, so the first measured round already starts with it
    // filled. Without this the cold pass would be averaged in, and would weigh most when there are
    // few iterations.
    Recovery::diagnose(snapshot, registry, carried);
    size_t findings = 0;
    for (auto _ : state) {
        const QList<Finding> result = Recovery::diagnose(snapshot, registry, carried);
        findings = size_t(result.size());
        benchmark::DoNotOptimize(result);
    }
    state.counters["processes"] = double(snapshot.processes.size());
    state.counters["findings"] = double(findings);
    // Read after the loop, so it shows what the last diagnosis left behind.
    state.counters["reused"] = double(carried.reused());
}
BENCHMARK(BM_DiagnoseCarried)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
