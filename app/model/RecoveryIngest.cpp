// One reading through the fix model: side inputs, diagnosis, stability,
// insights and growth, then the notices, the run and the autopilot.
#include "app/model/RecoveryModel.h"

#include "app/model/AppModel.h"
#include "app/model/EventLoopTurn.h"
#include "concurrency/OffMainThread.h"
#include "core/alerts/WatchContract.h"
#include "core/companion/CompanionHub.h"
#include "core/companion/OllamaClient.h"
#include "core/diagnosis/Recovery.h"
#include "core/diagnosis/RunningApps.h"
#include "core/editor/EditorSettings.h"
#include "core/fixes/ServiceUnits.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/MachineSampler.h"
#include "core/sampling/ProcessTree.h"
#include "core/stability/SleepBlockers.h"
#include "core/stability/StabilityAnalyzer.h"
#include "platform/DateCoding.h"
#include "platform/DeviceUse.h"
#include "platform/IdleTime.h"
#include "shim/vq.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QThread>

#include <QCoroFuture>

#include <limits>
#include <unistd.h>

namespace korvane {

namespace {

// Seconds from `since` to `now`; an absent `since` is the distant past.
double elapsed(const std::optional<QDateTime> &since, const QDateTime &now)
{
    if (!since)
        return std::numeric_limits<double>::infinity();
    return DateCoding::secondsBetween(*since, now);
}

// The row of the heavy tools we name, in the order they are listed: the
// apps that run on Linux, by the ids their desktop entries map to.
struct HeavyTool {
    const char *bundleID;
    const char *name;
};

constexpr HeavyTool heavyTools[] = {
    {"com.google.Chrome", "Chrome"},
    {"org.chromium.Chromium", "Chromium"},
    {"com.brave.Browser", "Brave"},
    {"com.microsoft.edgemac", "Edge"},
    {"com.todesktop.230313mzl4w4u92", "Cursor"},
    {"com.microsoft.VSCode", "VS Code"},
    {"com.docker.docker", "Docker"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"us.zoom.xos", "Zoom"},
};

// A map of dates from the shared defaults; absent when any value is not a date.
std::optional<QMap<QString, QDateTime>> dateMap(const SettingsStore &defaults, const QString &key)
{
    const std::optional<SettingsValue> value = defaults.value(key);
    if (!value)
        return std::nullopt;
    return BusyTracker::fromSettings(*value);
}

// Whether the figures worked out against `used` hold for `apps`: the same
// applications; which one is in front is read by none of them.
bool sameApps(const QList<RunningApp> &used, const QList<RunningApp> &apps)
{
    return std::equal(used.cbegin(), used.cend(), apps.cbegin(), apps.cend(),
                      [](const RunningApp &a, const RunningApp &b) {
                          return a.bundleID == b.bundleID && a.name == b.name && a.path == b.path
                              && a.pid == b.pid && a.isRegular == b.isRegular;
                      });
}

bool anyNamedLike(const QList<ProcessRecord> &processes, QLatin1StringView fragment)
{
    return std::any_of(processes.cbegin(), processes.cend(), [fragment](const ProcessRecord &p) {
        return p.name.toLower().contains(fragment);
    });
}

} // namespace

std::function<RecoveryModel::ReadingInputs()> RecoveryModel::inputsWork(const QDateTime &now) const
{
    const bool stabilityDue = elapsed(m_lastStabilityLoad, now) > stabilityReload;
    const bool insightsDue = elapsed(m_lastInsightRefresh, now) > insightRefresh;
    // The front application takes a fresh connection to the window system and
    // a few round trips; the input idle time is a bus call that may wait on
    // its service; the microphone and camera are read from /proc.
    return [holds = fileURL(QStringLiteral("holds.json")),
            stabilityPath = stabilityDue ? fileURL(StabilityLog::fileName) : QString(),
            growthPath = insightsDue ? fileURL(GrowthHistory::fileName) : QString(), clock = m_env.clock,
            ask = m_env.frontmost] {
        ReadingInputs out;
        out.held = HoldBook::load(holds).heldProcessIDs();
        out.lidClosed = MachineSampler::lidClosed();
        if (!stabilityPath.isEmpty())
            out.stability = StabilityLog::load(stabilityPath);
        if (!growthPath.isEmpty())
            out.growth = GrowthHistory::load(growthPath, *clock);
        out.front = ask();
        out.mediaInUse = microphoneInUse() || cameraInUse();
        out.idle = IdleTime::milliseconds();
        return out;
    };
}

RecoveryModel::TableFigures RecoveryModel::tableFigures(const QList<ProcessRecord> &processes,
                                                        const QList<ProcessRecord> &kernelThreads,
                                                        const QList<RunningApp> &apps,
                                                        const QHash<QString, int> &reportCounts, bool toolsDue)
{
    TableFigures out;
    out.apps = apps;
    out.reportCounts = reportCounts;
    out.toolsDue = toolsDue;
    out.busiest = Recovery::busiest(processes, apps);
    out.appFootprints = Budgets::appFootprints(processes);
    out.systemActivities = SystemWork::explain(processes + kernelThreads, reportCounts);
    out.systemServices = SystemServices::large(processes, apps, SystemServices::minimum, uint32_t(::getuid()));
    if (toolsDue)
        out.tools = tools(apps, processes);
    return out;
}

std::function<RecoveryModel::TableFigures(const QList<ProcessRecord> &, const QList<ProcessRecord> &)>
RecoveryModel::figuresWork() const
{
    const qint64 next = m_scans + 1;
    return [apps = m_sidecars.runningApps, counts = m_reportCounts,
            toolsDue = next < 4 || next % 60 == 0](const QList<ProcessRecord> &processes,
                                                    const QList<ProcessRecord> &kernelThreads) {
        return tableFigures(processes, kernelThreads, apps, counts, toolsDue);
    };
}

QCoro::Task<> RecoveryModel::ingest(QList<ProcessRecord> processes, Sample sample, QList<Sample> history,
                                    QList<ProcessRecord> kernelThreads, std::optional<ReadingInputs> inputs)
{
    QPointer<RecoveryModel> self(this);
    const QDateTime now = sample.date;
    m_processes = processes;
    m_history = history;

    // Holds the watcher placed are seen within one reading.
    if (!inputs) {
        QFuture<ReadingInputs> reading = OffMainThread::run(inputsWork(now));
        inputs = co_await reading;
        if (!self)
            co_return;
    }
    const ReadingInputs reads = std::move(*inputs);

    QCoro::Task<> sidecars = refreshSidecars(now, reads.front, reads.mediaInUse, reads.idle);
    co_await std::move(sidecars);
    if (!self)
        co_return;

    m_sidecars.heldProcessIDs = reads.held;

    // The diagnosis and what shares its facts are the longest stage of a
    // reading: the event loop runs before, between and after its parts.
    // Nothing else replaces the snapshot or its facts meanwhile (a reading
    // is taken in only by the pass that read it).
    co_await letEventsThrough();
    if (!self)
        co_return;

    // One set of facts for the whole reading: the diagnosis, the editor
    // windows, the hold candidates, the clients and the agents page share its
    // indexes and recognitions, and only the processes that changed since
    // the last reading are recognised again. The previous reading's facts
    // hand their recognitions on as they end, before the snapshot they read
    // is replaced.
    m_facts.reset();
    m_lastSnapshot.emplace(Snapshot{processes, sample, history, now, int32_t(::getpid()), uint32_t(::getuid()),
                                    m_sidecars});
    const Snapshot &snapshot = *m_lastSnapshot;
    m_facts = std::make_unique<SnapshotFacts>(snapshot, &m_carriedFacts);
    const SnapshotFacts &facts = *m_facts;
    // The clients this reading sees go into its own snapshot: no fact is
    // worked out from the clients seen before.
    m_clients.record(snapshot.processes, now, [&facts](const ProcessRecord &record) {
        return facts.clientName(record, ProcessNaming::Context::system());
    });
    m_sidecars.pastClients = m_clients.seen;
    m_lastSnapshot->sidecars.pastClients = m_clients.seen;
    co_await letEventsThrough();
    if (!self)
        co_return;

    m_findings = Recovery::diagnose(facts, Recovery::detectors());
    m_forecast = MemoryForecast::evaluate(history, now);
    m_diagnosis = Recovery::machine(snapshot, m_findings, m_forecast);
    co_await letEventsThrough();
    if (!self)
        co_return;
    m_editorWindows = EditorWindows::rows(facts);
    refreshHolds(facts);
    co_await letEventsThrough();
    if (!self)
        co_return;
    ++m_scans;
    const bool toolsDue = m_scans < 4 || m_scans % 60 == 0;
    // Worked out beside the collector when the running apps and report
    // counts are still those it was given, else here.
    const TableFigures figures =
        reads.figures && reads.figures->toolsDue == toolsDue && sameApps(reads.figures->apps, m_sidecars.runningApps)
                && reads.figures->reportCounts == m_reportCounts
            ? *reads.figures
            : tableFigures(processes, kernelThreads, m_sidecars.runningApps, m_reportCounts, toolsDue);
    if (toolsDue)
        m_detectedTools = figures.tools;
    checkMilestones();
    // The agents page's model reads this snapshot right after the ingest (AppModel).
    publishAutopilotArmed();

    if (reads.stability) {
        m_lastStabilityLoad = now;
        m_stabilityLog = *reads.stability;
    }
    const QStringList &busiest = figures.busiest;
    const std::optional<bool> lidClosed = reads.lidClosed;
    m_appFootprints = figures.appFootprints;
    if (reads.growth) {
        m_lastInsightRefresh = now;
        refreshInsights(*reads.growth);
    }
    m_systemActivities = figures.systemActivities;
    m_systemServices = figures.systemServices;

    const int cores = qMax(1, QThread::idealThreadCount());
    m_heatLoad.record(processes, sample.cpu, cores, sample.thermal, now);
    const std::optional<HeatCause> heatCause = m_heatLoad.cause(now, cores);

    QList<StabilityIssue> issues;
    for (const StabilityIssue &issue :
         StabilityAnalyzer::issues(history, busiest, lidClosed, m_stabilityLog, now, heatCause, cores))
        issues.append(issue);
    if (auto lid = SleepGuard::lidClosedHeavyWork(history, lidClosed, busiest, {}, now))
        issues.append(*lid);
    for (const StabilityIssue &issue : Budgets::overBudget(m_budgets, m_appFootprints))
        issues.append(issue);
    recordGrowth(now);
    const QList<GrowthTrend> trends = m_growthTrends.mid(0, 2);
    for (const GrowthTrend &trend : trends)
        issues.append(StabilityIssue(StabilityKind::growth, false, trend.app + QStringLiteral(" keeps growing"),
                                     trend.summary(),
                                     QStringLiteral("Restarting it, or closing windows you've finished with, "
                                                    "gives the memory back."),
                                     trend.app));
    m_leakWatch.record(processes, now);
    qsizetype leaks = 0;
    for (const ProcessGrowth &growing : m_leakWatch.growing(now)) {
        const bool covered = std::any_of(trends.cbegin(), trends.cend(),
                                         [&](const GrowthTrend &t) { return t.app == growing.name; });
        if (covered)
            continue;
        if (leaks++ == 2)
            break;
        issues.append(growing.issue());
    }
    m_stabilityIssues = issues;
    publish();

    QList<StabilityIssue> notices = issues;
    if (auto stuck = BusyTracker::issue(m_findings))
        notices.append(*stuck);
    QCoro::Task<> issueStep = issueTick(notices, now);
    co_await std::move(issueStep);
    if (!self)
        co_return;
    weeklyTick(now);
    advanceRun(sample);
    QCoro::Task<> shieldStep = shieldTick(now);
    co_await std::move(shieldStep);
    if (!self)
        co_return;
    QCoro::Task<> autopilotStep = runAutopilot(now);
    co_await std::move(autopilotStep);
}

QCoro::Task<> RecoveryModel::refreshSidecars(QDateTime now, AppLaunch::Frontmost front, bool mediaInUse,
                                              std::optional<uint64_t> idle)
{
    QPointer<RecoveryModel> self(this);
    const SettingsStore &defaults = *m_env.defaults;
    const bool watcher = watcherRunning();
    m_sidecars.companionInstallable = false;

    // 2. Observation start, or the watcher's earlier one since the last wake.
    if (m_sidecars.observingSince == Sidecars::distantFuture())
        m_sidecars.observingSince = now;
    if (watcher) {
        if (const auto w = defaults.dateValue(WatchContract::Key::observingSince)) {
            if (*w < m_sidecars.observingSince && (!m_lastWake || *w >= *m_lastWake))
                m_sidecars.observingSince = *w;
        }
    }

    // 3. Last CPU use, marked up the parent chain.
    {
        const std::optional<QMap<QString, QDateTime>> shared =
            watcher ? dateMap(defaults, WatchContract::Key::lastActive) : std::nullopt;
        // Which of the identities kept so far, and of the watcher's, are in
        // this reading: only those are looked for, not a set of every process.
        QSet<QString> wanted;
        for (auto it = m_sidecars.lastActive.cbegin(); it != m_sidecars.lastActive.cend(); ++it)
            wanted.insert(it.key());
        if (shared) {
            for (auto it = shared->cbegin(); it != shared->cend(); ++it)
                wanted.insert(it.key());
        }
        QSet<QString> ids;
        if (!wanted.isEmpty()) {
            for (const ProcessRecord &p : m_processes) {
                if (wanted.contains(p.id()))
                    ids.insert(p.id());
            }
        }
        QHash<QString, QDateTime> lastActive = m_sidecars.lastActive;
        lastActive.removeIf([&ids](const auto &entry) { return !ids.contains(entry.key()); });
        // The parent chains, only when some process is active.
        QHash<int32_t, const ProcessRecord *> byPID;
        for (const ProcessRecord &p : m_processes) {
            if (!p.cpu || *p.cpu <= activeCPU)
                continue;
            if (byPID.isEmpty()) {
                for (const ProcessRecord &q : m_processes) {
                    if (!byPID.contains(q.pid))
                        byPID.insert(q.pid, &q);
                }
            }
            const ProcessRecord *current = &p;
            for (int marked = 0; current && marked < activeChain; ++marked) {
                lastActive.insert(current->id(), now);
                if (current->ppid < 2)
                    break;
                current = byPID.value(current->ppid, nullptr);
            }
        }
        if (shared) {
            for (auto it = shared->cbegin(); it != shared->cend(); ++it) {
                if (!ids.contains(it.key()))
                    continue;
                const auto held = lastActive.constFind(it.key());
                if (held == lastActive.cend() || it.value() > *held)
                    lastActive.insert(it.key(), it.value());
            }
        }
        m_sidecars.lastActive = lastActive;
    }

    // 4-7. Trackers and input idle time.
    m_busy.record(m_processes, now);
    if (const auto shared = dateMap(defaults, WatchContract::Key::busySince))
        m_busy.adopt(*shared, m_lastWake);
    m_activity.record(m_processes, now);
    {
        QHash<QString, QDateTime> worked;
        for (auto it = m_activity.lastWorked().cbegin(); it != m_activity.lastWorked().cend(); ++it)
            worked.insert(it.key(), it.value());
        m_sidecars.lastWorked = worked;
        m_sidecars.workObservedSince = m_activity.since();
        QHash<QString, QDateTime> busySince;
        for (auto it = m_busy.since().cbegin(); it != m_busy.since().cend(); ++it)
            busySince.insert(it.key(), it.value());
        m_sidecars.busySince = busySince;
    }

    // 8. Editor workspaces, off the main thread on a copy.
    if (elapsed(m_lastWorkspaceCheck, now) > workspaceScan) {
        m_lastWorkspaceCheck = now;
        EditorWorkspaces copy = m_editorWorkspaces;
        const QString home = QDir::homePath();
        QFuture<std::pair<EditorWorkspaces, QHash<QString, QDateTime>>> scan =
            OffMainThread::run([copy, home]() mutable {
                QHash<QString, QDateTime> used = copy.lastUsed(home);
                return std::pair(std::move(copy), std::move(used));
            });
        auto result = co_await scan;
        if (!self)
            co_return;
        m_editorWorkspaces = std::move(result.first);
        m_sidecars.editorWorkspaceUsed = std::move(result.second);
    }

    // 9. Running applications; the front one on every reading.
    if (elapsed(m_lastAppScan, now) > appScan) {
        m_lastAppScan = now;
        const auto list = m_env.runningApps;
        // The reading's table already has this user's processes: no second walk of /proc.
        QFuture<QList<RunningApp>> scan =
            m_appsFromTable ? OffMainThread::run([processes = m_processes] { return RunningApps::current(processes); })
                            : OffMainThread::run([list] { return list(); });
        if (!m_appsFromTable)
            Q_EMIT waitingOnOutside();
        QList<RunningApp> apps = co_await scan;
        if (!self)
            co_return;
        m_sidecars.runningApps = std::move(apps);
    }
    // The front application was asked on the reading's worker (inputsWork).
    // Unknown (Wayland): every application may be the one in use.
    for (RunningApp &app : m_sidecars.runningApps)
        app.isActive = front.mayBeInFront(app.pid);

    // 10. Responsible processes of our own service manager's children.
    {
        const uint32_t uid = uint32_t(::getuid());
        QList<std::pair<QString, int32_t>> children;
        QSet<QString> childIDs;
        for (const ProcessRecord &p : m_processes) {
            if (p.ppid <= 1 && p.uid == uid) {
                children.append({p.id(), p.pid});
                childIDs.insert(p.id());
            }
        }
        QList<std::pair<QString, int32_t>> unknown;
        for (const auto &child : children) {
            if (!m_responsibleCache.contains(child.first))
                unknown.append(child);
        }
        if (!unknown.isEmpty()) {
            QFuture<QList<std::pair<QString, int32_t>>> lookup = OffMainThread::run([unknown] {
                QList<std::pair<QString, int32_t>> found;
                for (const auto &[id, pid] : unknown)
                    found.append({id, vq_responsible_pid(pid)});
                return found;
            });
            const QList<std::pair<QString, int32_t>> found = co_await lookup;
            if (!self)
                co_return;
            for (const auto &[id, responsible] : found)
                m_responsibleCache.insert(id, responsible);
        }
        m_responsibleCache.removeIf([&childIDs](const auto &entry) { return !childIDs.contains(entry.key()); });
        QHash<int32_t, int32_t> responsible;
        for (const auto &[id, pid] : children) {
            const int32_t value = m_responsibleCache.value(id, -1);
            if (value > 0)
                responsible.insert(pid, value);
        }
        m_sidecars.responsiblePIDs = responsible;
    }

    // 11. Microphone, then camera, and the input idle time (step 7): read on
    // the reading's worker (inputsWork).
    m_sidecars.mediaInUse = mediaInUse;
    m_sidecars.lastInput = EditorWorkspaces::lastInput(now, idle);

    // 12. Service-manager jobs; a failed listing keeps the previous sets,
    // and the next asking waits longer while they keep failing.
    if (elapsed(m_lastUnits, now) > ServiceUnits::nextAsking(unitsScan, m_unitsFailures)) {
        m_lastUnits = now;
        QFuture<std::optional<ServiceUnits::Table>> listing =
            OffMainThread::run([units = m_env.serviceUnits] {
                return units ? units(unitsTimeout) : ServiceUnits::table(unitsTimeout);
            });
        Q_EMIT waitingOnOutside();
        const std::optional<ServiceUnits::Table> table = co_await listing;
        if (!self)
            co_return;
        m_unitsFailures = table ? 0 : m_unitsFailures + 1;
        if (table) {
            m_sidecars.unitPIDs = table->pids;
            m_sidecars.servicePIDs = table->servicePIDs;
            m_sidecars.keepAlivePIDs = table->keepAlivePIDs;
        }
    }

    // 13. Local models, only while a model server runs.
    if (elapsed(m_lastOllama, now) > ollamaCheck) {
        m_lastOllama = now;
        if (anyNamedLike(m_processes, QLatin1StringView("ollama"))) {
            Q_EMIT waitingOnOutside();
            QCoro::Task<QList<LoadedModel>> query = ollamaModels();
            QList<LoadedModel> models = co_await std::move(query);
            if (!self)
                co_return;
            m_sidecars.ollamaModels = std::move(models);
        } else {
            m_sidecars.ollamaModels.clear();
        }
    }

    // 14. Browser tabs through the companion.
    if (m_companionBrowsers.isEmpty()) {
        m_sidecars.browserTabs.clear();
    } else if (m_hub && elapsed(m_lastTabs, now) > tabListing) {
        m_lastTabs = now;
        auto promise = std::make_shared<QPromise<CompanionHub::TabMap>>();
        QFuture<CompanionHub::TabMap> listed = promise->future();
        promise->start();
        m_hub->listTabs(tabTimeout, this, [promise](CompanionHub::TabMap tabs) {
            promise->addResult(std::move(tabs));
            promise->finish();
        });
        const CompanionHub::TabMap tabs = co_await listed;
        if (!self)
            co_return;
        QMap<QString, QList<TabInfo>> converted;
        for (auto it = tabs.cbegin(); it != tabs.cend(); ++it) {
            QList<TabInfo> list;
            for (const BrowserTab &tab : it.value())
                list.append(TabInfo::fromReport(tab));
            converted.insert(it.key(), list);
        }
        m_sidecars.browserTabs = converted;
    }

    // 15. Editor settings that lack the watcher exclusions.
    if (elapsed(m_lastEditorCheck, now) > editorSettingsCheck) {
        m_lastEditorCheck = now;
        QMap<QString, QString> needing;
        const QDir home(QDir::homePath());
        for (const EditorSettings::Candidate &candidate : EditorSettings::candidates()) {
            const QString path = home.absoluteFilePath(candidate.path);
            if (EditorSettings::needsExcludesAt(path).value_or(false))
                needing.insert(path, candidate.editor);
        }
        m_sidecars.editorSettingsNeedingExcludes = needing;
    }
}

bool RecoveryModel::microphoneInUse()
{
    return DeviceUse::microphoneInUse().value_or(false);
}

bool RecoveryModel::cameraInUse()
{
    return DeviceUse::cameraInUse().value_or(false);
}

QCoro::Task<QList<LoadedModel>> RecoveryModel::ollamaModels()
{
    static QNetworkAccessManager *session = new QNetworkAccessManager();
    QCoro::Task<OllamaResult<QList<OllamaLoadedModel>>> request =
        OllamaClient::loadedModels(ollamaTimeout, *session);
    const OllamaResult<QList<OllamaLoadedModel>> result = co_await std::move(request);
    QList<LoadedModel> models;
    if (const auto *loaded = std::get_if<QList<OllamaLoadedModel>>(&result)) {
        for (const OllamaLoadedModel &model : *loaded)
            models.append({model.name, model.size});
    }
    co_return models;
}

QStringList RecoveryModel::tools(const QList<RunningApp> &apps, const QList<ProcessRecord> &processes)
{
    QStringList names;
    for (const HeavyTool &tool : heavyTools) {
        const QString bundleID = QLatin1String(tool.bundleID);
        if (std::any_of(apps.cbegin(), apps.cend(), [&](const RunningApp &a) { return a.bundleID == bundleID; }))
            names.append(QLatin1String(tool.name));
    }
    for (const ProcessRecord &p : processes) {
        const std::optional<ProcessNaming::AgentMatch> match = ProcessNaming::agentMatch(p);
        if (match && match->label == QLatin1String("Claude Code")) {
            names.append(QStringLiteral("Claude Code"));
            break;
        }
    }
    if (anyNamedLike(processes, QLatin1StringView("ollama")))
        names.append(QStringLiteral("Ollama"));
    return names;
}

void RecoveryModel::refreshInsights(const GrowthHistory &growth)
{
    const QDateTime current = now();
    m_growthTrends = GrowthWatch::trends(growth, current);
    publish();

    const QList<ProcessRecord> processes = m_processes;
    const QDateTime since = current.addSecs(-qint64(reportWindow));
    struct Found {
        QHash<QString, int> counts;
        QList<BackgroundItem> items;
    };
    QFuture<Found> work = OffMainThread::run([processes, since] {
        // Linux keeps no crash reports per user: the machine's folders hold
        // every user's, and a folder this user cannot list adds nothing.
        QList<SystemWork::ReportFile> files;
        for (const QString &folder : SystemWork::reportFolders)
            files += SystemWork::reportFiles(folder);
        return Found{SystemWork::reportCounts(files, since),
                     BackgroundItems::scan(BackgroundItems::defaultFolders(), processes, BackgroundItems::fileExists,
                                           BackgroundItems::systemFiles())};
    });
    OffMainThread::whenReady(work, this, [this](const Found &found) {
        m_reportCounts = found.counts;
        m_backgroundItems = found.items;
        publish();
    });
}

void RecoveryModel::recordGrowth(const QDateTime &now)
{
    if (watcherRunning())
        return;
    if (elapsed(m_lastGrowthRecord, now) < growthRecordGap)
        return;
    m_lastGrowthRecord = now;
    const QString path = fileURL(GrowthHistory::fileName);
    // Another program (the watcher while it ran) may have written the file
    // since we read or saved it: take its points before adding ours, or our
    // next save would drop them.
    QDateTime stamp = QFileInfo(path).lastModified().toUTC();
    const bool changedOnDisk = stamp.isValid() && (!m_growthFileStamp || stamp != *m_growthFileStamp);
    if (m_growth.points.isEmpty() || elapsed(m_lastGrowthSave, now) > growthReloadAge || changedOnDisk) {
        std::optional<KeptCopy> kept;
        m_growth = GrowthHistory::load(path, *m_env.clock, &kept);
        noteKept(kept);
        m_growthFileStamp = stamp.isValid() ? std::optional(stamp) : std::nullopt;
    }
    m_growth.record(m_appFootprints, now);
    if (elapsed(m_lastGrowthSave, now) > growthSaveGap) {
        m_lastGrowthSave = now;
        const GrowthHistory copy = m_growth;
        Clock *clock = m_env.clock;
        QFuture<QDateTime> save = OffMainThread::run([copy, path, clock] {
            copy.save(path, *clock);
            return QFileInfo(path).lastModified().toUTC();
        });
        // Our own write is not another program's: remember its stamp.
        OffMainThread::whenReady(save, this, [this](const QDateTime &written) {
            if (written.isValid())
                m_growthFileStamp = written;
        });
    }
}

} // namespace korvane
