// The watcher's scan: one full process pass every few minutes (more often
// while memory is at risk) feeding the same diagnosis the main application
// runs. It only finds; it never fixes.
#include "KorvaneWatch/Watch.h"

#include "KorvaneWatch/WatchGate.h"
#include "concurrency/OffMainThread.h"
#include "core/alerts/WatchContract.h"
#include "core/diagnosis/Recovery.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessTree.h"
#include "core/stability/MemoryBudgets.h"
#include "platform/AppRoots.h"
#include "platform/MemoryRelease.h"

#include <algorithm>

#include <unistd.h>

namespace korvane {

void Watch::scan(const Sample &sample)
{
    m_lastScan = sample.date;
    ++m_scansRunning;
    // The running applications come from the pass's own table; they and the
    // idle time are read off this thread too.
    auto pass = [collect = m_services.collect, apps = m_services.runningApps, input = m_services.lastInput] {
        Collection collection = collect();
        QList<RunningApp> running = apps ? apps(collection.processes) : QList<RunningApp>();
        std::optional<QDateTime> lastInput = input ? input(collection.sample.date) : std::nullopt;
        return ScanReads{std::move(collection), std::move(running), std::move(lastInput)};
    };
    OffMainThread::whenReady(OffMainThread::read(std::move(pass)), this,
                             [this](const ScanReads &reads) { scanCollected(reads); });
}

void Watch::scanCollected(const ScanReads &reads)
{
    const Collection &collection = reads.collection;
    const QList<RunningApp> &runningApps = reads.runningApps;
    const QDateTime now = collection.sample.date;
    const QList<ProcessRecord> &processes = collection.processes;

    const PidPositions positions = pidPositions(processes);

    // Activity stamps: a working process and everything above it. A stamp
    // stays while its process (pid and start, as its identity text reads)
    // is in this table.
    m_lastActive.removeIf([&](const QMap<QString, QDateTime>::iterator it) {
        const std::optional<ProcessRecord::Key> key = identityKey(it.key());
        if (!key)
            return true;
        const auto at = positions.constFind(key->pid);
        return at == positions.constEnd() || processes[*at].key() != *key;
    });
    for (const ProcessRecord &process : processes) {
        if (!process.cpu || *process.cpu <= activeCPU)
            continue;
        const ProcessRecord *step = &process;
        for (int examined = 0; examined < activeChain; ++examined) {
            m_lastActive.insert(step->id(), now);
            if (step->ppid < 2)
                break;
            const auto parent = positions.constFind(step->ppid);
            if (parent == positions.constEnd())
                break;
            step = &processes[*parent];
        }
    }

    m_busy.record(processes, now);
    m_activity.record(processes, now);

    // The stamps and the busy stretches in one rewrite of the shared file;
    // what already holds its value is left as it is.
    QList<SettingsStore::Change> published{
        {WatchContract::Key::lastActive, BusyTracker::toSettings(m_lastActive)}};
    const std::optional<SettingsValue> stored = m_defaults.value(WatchContract::Key::busySince);
    const std::optional<QMap<QString, QDateTime>> publishedBusy =
        stored ? BusyTracker::fromSettings(*stored) : std::nullopt;
    if (!publishedBusy || *publishedBusy != m_busy.since())
        published.append({WatchContract::Key::busySince, BusyTracker::toSettings(m_busy.since())});
    m_defaults.setValues(published);

    Sidecars sidecars;
    sidecars.runningApps = runningApps;
    sidecars.lastInput = reads.lastInput;
    sidecars.observingSince = m_started;
    for (auto it = m_lastActive.constBegin(); it != m_lastActive.constEnd(); ++it)
        sidecars.lastActive.insert(it.key(), it.value());
    QHash<QString, QDateTime> lastWorked;
    for (auto it = m_activity.lastWorked().constBegin(); it != m_activity.lastWorked().constEnd(); ++it)
        lastWorked.insert(it.key(), it.value());
    sidecars.lastWorked = lastWorked;
    sidecars.workObservedSince = m_activity.since();
    sidecars.heldProcessIDs = HoldBook::load(m_services.holdsPath).heldProcessIDs();

    // The service manager's job table, at most once a minute, less often while
    // it can't be had.
    if (WatchGate::due(now, m_lastUnits, ServiceUnits::nextAsking(unitsInterval, m_unitsFailures))
        && m_services.unitsTable) {
        m_lastUnits = now;
        OffMainThread::whenReady(
            OffMainThread::run(m_services.unitsTable), this,
            [this, collection, sidecars](const std::optional<ServiceUnits::Table> &table) {
                m_unitsFailures = table ? 0 : m_unitsFailures + 1;
                if (table)
                    m_units = table;
                scanFinish(collection, sidecars);
            });
        return;
    }
    scanFinish(collection, sidecars);
}

void Watch::scanFinish(const Collection &collection, Sidecars sidecars)
{
    const QDateTime now = collection.sample.date;
    const QList<ProcessRecord> &processes = collection.processes;

    if (m_units) {
        sidecars.unitPIDs = m_units->pids;
        sidecars.servicePIDs = m_units->servicePIDs;
        sidecars.keepAlivePIDs = m_units->keepAlivePIDs;
    }
    for (auto it = m_busy.since().constBegin(); it != m_busy.since().constEnd(); ++it)
        sidecars.busySince.insert(it.key(), it.value());
    if (!m_services.home.isEmpty())
        sidecars.editorWorkspaceUsed = m_editorWorkspaces.lastUsed(m_services.home);

    // One set of facts for the whole scan: the clients, the diagnosis, the
    // hold candidates and the agents' footprints share its index and
    // recognitions, and only the processes that changed since the last scan
    // are recognised again. The facts end (handing their recognitions on)
    // before the scan does, so what a larger table left is freed by then.
    {
        Snapshot snapshot{processes, collection.sample, m_history, now, int32_t(::getpid()), uint32_t(::getuid()),
                          std::move(sidecars)};
        const SnapshotFacts facts(snapshot, &m_carriedFacts);
        // The clients this scan sees go into its own snapshot; no fact is
        // worked out from the clients seen before.
        m_clients.record(snapshot.processes, now, [&facts](const ProcessRecord &record) {
            return facts.clientName(record, ProcessNaming::Context::system());
        });
        snapshot.sidecars.pastClients = m_clients.seen;

        m_busiest = busiestWorkloads(collection.workloads);
        m_heatLoad.record(processes, collection.sample.cpu, m_services.cores, collection.sample.thermal, now);

        m_footprints = Budgets::appFootprints(processes);
        m_growth.record(m_footprints, now);
        if (WatchGate::due(now, m_lastGrowthSave, growthSaveInterval)) {
            m_lastGrowthSave = now;
            m_growth.save(m_services.growthPath, *m_services.clock);
        }

        const QList<Finding> findings = Recovery::diagnose(facts, Recovery::detectors());
        m_rescuable = Recovery::rescuable(findings);
        m_stuck = BusyTracker::issue(findings);
        wakeForStuckWindowIfNeeded(findings, now);
        wakeForRulesIfNeeded(findings, now);

        const QSet<QString> held = HoldBook::load(m_services.holdsPath).heldIDs();
        // One pass over the table for both lists: the holdable list is the
        // agents' list cut at its larger minimum, in the same order.
        static_assert(agentMinimum <= Hold::minimumBytes);
        m_agents = Hold::candidates(facts, held, agentMinimum);
        m_holdable.clear();
        for (const HoldCandidate &candidate : std::as_const(m_agents))
            if (candidate.bytes >= Hold::minimumBytes)
                m_holdable.append(candidate);

        m_agentFootprints = agentFootprints(facts);
    }
    QList<AppLaunch::OwnProcess> own;
    const uint32_t uid = uint32_t(::getuid());
    for (const ProcessRecord &process : processes)
        if (process.uid == uid && !process.path.isEmpty())
            own.append({process.pid, process.ppid, process.path});
    m_ownProcesses = std::move(own);

    --m_scansRunning;
    Q_EMIT changed();
    Q_EMIT scanFinished();
    // After a burst of processes has ended, the larger tables' pages go back to the system.
    if (m_tableSize.shrank(processes.size()))
        OffMainThread::run([] { MemoryRelease::releaseFreed(); });
}

QStringList Watch::busiestWorkloads(const QList<Workload> &workloads)
{
    QList<const Workload *> busy;
    for (const Workload &workload : workloads)
        if (workload.cpu() >= busiestCPU)
            busy.append(&workload);
    std::stable_sort(busy.begin(), busy.end(), [](const Workload *a, const Workload *b) { return a->cpu() > b->cpu(); });
    QStringList names;
    for (const Workload *workload : busy) {
        if (names.size() == busiestCount)
            break;
        names.append(workload->name);
    }
    return names;
}

Watch::PidPositions Watch::pidPositions(const QList<ProcessRecord> &processes)
{
    PidPositions positions;
    positions.reserve(processes.size());
    // Walked backwards so the first record of a pid is the one kept.
    for (qsizetype i = processes.size() - 1; i >= 0; --i)
        positions.insert(processes[i].pid, i);
    return positions;
}

std::optional<ProcessRecord::Key> Watch::identityKey(QStringView id)
{
    // "pid:startSec:startUsec" in plain decimal, as ProcessRecord::id() writes it.
    const qsizetype first = id.indexOf(QLatin1Char(':'));
    const qsizetype second = first < 0 ? -1 : id.indexOf(QLatin1Char(':'), first + 1);
    if (second < 0)
        return std::nullopt;
    bool pidOK = false, secOK = false, usecOK = false;
    const int pid = id.first(first).toInt(&pidOK);
    const qulonglong sec = id.sliced(first + 1, second - first - 1).toULongLong(&secOK);
    const qulonglong usec = id.sliced(second + 1).toULongLong(&usecOK);
    if (!pidOK || !secOK || !usecOK)
        return std::nullopt;
    return ProcessRecord::Key{int32_t(pid), uint64_t(sec), uint64_t(usec)};
}

QMap<QString, uint64_t> Watch::agentFootprints(const SnapshotFacts &facts)
{
    const ProcessNaming::Context &context = ProcessNaming::Context::system();
    const AppRoots &roots = AppRoots::system();
    QMap<QString, uint64_t> totals;
    for (const ProcessRecord &process : facts.snapshot().processes) {
        if (!process.footprint)
            continue;
        // Inside an application, only an agent itself counts, not what it hosts.
        if (facts.outer(process, roots) && !facts.agentMatch(process, context))
            continue;
        std::optional<QString> label;
        const ProcessRecord *step = &process;
        for (int examined = 0; examined < agentChain; ++examined) {
            if (const std::optional<ProcessNaming::AgentMatch> match = facts.agentMatch(*step, context))
                label = match->label;
            if (step->ppid < 2)
                break;
            step = facts.find(step->ppid);
            if (!step)
                break;
        }
        if (label)
            totals[*label] += *process.footprint;
    }
    return totals;
}

} // namespace korvane
