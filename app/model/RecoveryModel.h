#pragma once

#include "app/model/WatcherControl.h"
#include "core/alerts/AutopilotWake.h"
#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/MachineDiagnosis.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/diagnosis/SystemServices.h"
#include "core/editor/EditorWindowsDetector.h"
#include "core/editor/EditorWorkspaces.h"
#include "core/fixes/AutopilotRules.h"
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldWorker.h"
#include "core/fixes/HoldCandidates.h"
#include "core/fixes/Receipt.h"
#include "core/fixes/RecoveryLedger.h"
#include "core/fixes/ServiceUnits.h"
#include "core/fixes/Undo.h"
#include "core/sampling/ActivityTracker.h"
#include "core/sampling/BusyTracker.h"
#include "core/sampling/ClientMemory.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/Sample.h"
#include "core/stability/BackgroundItems.h"
#include "core/stability/GrowthHistory.h"
#include "core/stability/Heat.h"
#include "core/stability/LeakWatch.h"
#include "core/stability/MemoryBudgets.h"
#include "core/stability/StabilityIssue.h"
#include "core/stability/StabilityLog.h"
#include "core/stability/SystemWork.h"
#include "platform/AppLaunch.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>

namespace korvane {

class AppModel;
class CompanionHub;
struct NetworkSnapshot;
class DesktopNotifications;
class SleepWatch;

// One fix in progress, from the re-check before acting to its final receipt.
struct FixRun {
    struct Phase {
        // In declaration order.
        enum class Case { failed, acting, measuring, confirming, done };
        Case value = Case::acting;
        // The sentence for the user; `failed` only.
        QString message;

        static Phase failed(QString sentence) { return {Case::failed, std::move(sentence)}; }
        static Phase acting() { return {Case::acting, {}}; }
        static Phase measuring() { return {Case::measuring, {}}; }
        static Phase confirming() { return {Case::confirming, {}}; }
        static Phase done() { return {Case::done, {}}; }

        bool is(Case c) const { return value == c; }
        friend bool operator==(const Phase &, const Phase &) = default;
    };

    // A run that is not a restart confirms after this many seconds ...
    static constexpr double settleAfterStop = 60;
    // ... one that restarts what it stopped after this many.
    static constexpr double settleAfterRestart = 120;
    // The first after-measurement is taken this long after the start.
    static constexpr double firstMeasure = 10;

    QUuid id;
    Finding finding;
    Receipt receipt;
    QDateTime started;
    Phase phase;
    std::optional<QString> note;

    // 120 s for a fix that restarts, else 60 s (also without a fix).
    double settleTime() const;
    // Acting, measuring or confirming.
    bool active() const;

    friend bool operator==(const FixRun &, const FixRun &) = default;
};

// The main application's fix model: the diagnosis of the latest reading, the
// one fix in progress and the ones settling, the receipts ledger, autopilot,
// holds, budgets, insights and the notices the application posts while the
// watcher is off duty. Main thread only; every change is said by `changed()`.
class RecoveryModel final : public QObject {
    Q_OBJECT

public:
    // Seconds between the costly per-reading duties.
    static constexpr double stabilityReload = 60;
    static constexpr double insightRefresh = 300;
    static constexpr double workspaceScan = 60;
    static constexpr double appScan = 30;
    static constexpr double unitsScan = 60;
    static constexpr double unitsTimeout = 5;
    static constexpr double ollamaCheck = 30;
    static constexpr double ollamaTimeout = 2;
    static constexpr double tabListing = 30;
    static constexpr double tabTimeout = 3;
    static constexpr double editorSettingsCheck = 300;
    // A process above this CPU (percent of one core) counts as active ...
    static constexpr double activeCPU = 0.5;
    // ... and marks itself and at most this many processes in all up its tree.
    static constexpr int activeChain = 12;
    // Fix actions.
    static constexpr double terminateTimeout = 5;
    static constexpr double terminatePoll = 0.25;
    static constexpr int quitWaits = 30;
    static constexpr double quitWait = 0.5;
    static constexpr double reopenDelay = 1;
    static constexpr double discardTimeout = 5;
    // Fix all safe looks at the run this often.
    static constexpr double fixAllPoll = 1;
    // Holds last this long.
    static constexpr double holdDuration = 1200;
    // Background rescue.
    static constexpr double emergencyWindow = 150;
    static constexpr double rescueWatchLimit = 150;
    static constexpr double rescueCheck = 3;
    static constexpr double rescueNoFixLimit = 60;
    static constexpr double launchedForWake = 45;
    static constexpr double quitDelayAfterFix = 65;
    static constexpr double quitDelay = 1;
    // Notices.
    static constexpr uint64_t shieldQuietRecoverable = 268'435'456; // 256 MiB
    static constexpr double weeklyGrace = 172'800;
    static constexpr int milestoneCount = 5;
    // Insights and growth.
    static constexpr double reportWindow = 604'800;
    static constexpr double growthRecordGap = 300;
    static constexpr double growthReloadAge = 3600;
    static constexpr double growthSaveGap = 600;
    // Cut lengths of texts handed to the watcher.
    static constexpr qsizetype watcherIDLength = 80;
    static constexpr qsizetype watcherTitleLength = 120;
    static constexpr qsizetype watcherBodyLength = 600;

    static inline const QString changedSentence = QStringLiteral(
        "This changed since you looked, so nothing was touched. Have a look at the updated list.");
    static inline const QString companionExtensionID = QStringLiteral("lobmakfcjhgdnpieaepgnbcdkjohlmif");
    static inline const QString companionStore = QStringLiteral("https://chromewebstore.google.com");

    // Keys of the application's defaults written here.
    struct Key {
        static inline const QString shieldWarnings = QStringLiteral("shieldWarnings");
        static inline const QString shieldRescue = QStringLiteral("shieldRescue");
        static inline const QString weeklySummary = QStringLiteral("weeklySummary");
        static inline const QString milestonesReached = QStringLiteral("milestonesReached");
        // Paths of the kept copies already told, so a start tells each once.
        static inline const QString keptCopiesTold = QStringLiteral("keptCopiesTold");
    };

    // Waits the given seconds on a monotonic clock.
    using SleepFn = std::function<QCoro::Task<>(double seconds)>;

    // Everything the model reaches outside itself; anything left empty is the
    // running machine, the user's own files and the session bus.
    struct Environment {
        Clock *clock = nullptr;
        // The application's standard defaults (shared with the watcher).
        SettingsStore *defaults = nullptr;
        // The folder of "ledger.json" and "autopilot.json".
        QString productFolder;
        SleepFn sleep;
        // Without one, the watcher counts as absent and off duty.
        WatcherControl *watcher = nullptr;
        // The notice centre of the application's notification service (the
        // owner's when left empty); used to withdraw notices posted earlier.
        DesktopNotifications *notifications = nullptr;
        // The running applications in the platform's order.
        std::function<QList<RunningApp>()> runningApps{};
        // The user's service units (the session bus's service manager when empty).
        std::function<std::optional<ServiceUnits::Table>(double timeout)> serviceUnits{};
        // The frontmost application, as far as it can be told.
        std::function<AppLaunch::Frontmost()> frontmost{};
        // Asks the application to end (normal quit handling runs).
        std::function<void()> terminateApplication{};
        // The application is the active one, or one of its windows is the key window.
        std::function<bool()> applicationInFront{};
        // Start the companion socket. It is only ever started for the
        // default product folder, where the bridge looks for it.
        bool startCompanion = true;
        // Follow the machine's sleep and wake.
        bool watchSleep = true;
    };

    explicit RecoveryModel(QObject *parent = nullptr);
    explicit RecoveryModel(Environment environment, QObject *parent = nullptr);
    ~RecoveryModel() override;

    // "Korvane/<name>" in the product folder; builds the path only.
    static QString ledgerURL(const QString &name);
    // The same in this model's product folder, which holds every file the
    // model reads and writes ("ledger.json", "autopilot.json", "holds.json",
    // "growth.json", "stability.json").
    QString fileURL(const QString &name) const;

    // --- Published state ---
    const QList<Finding> &findings() const { return m_findings; }
    const std::optional<MachineDiagnosis> &diagnosis() const { return m_diagnosis; }
    const RecoveryLedger &ledger() const { return m_ledger; }
    const AutopilotState &autopilot() const { return m_autopilot; }
    const std::optional<Finding> &reviewing() const { return m_reviewing; }
    // The review sheet closes.
    void clearReviewing();
    const std::optional<FixRun> &run() const { return m_run; }
    qint64 scans() const { return m_scans; }
    const std::optional<MemoryForecast> &forecast() const { return m_forecast; }
    const QList<StabilityIssue> &stabilityIssues() const { return m_stabilityIssues; }
    const StabilityLog &stabilityLog() const { return m_stabilityLog; }
    const QList<SystemActivity> &systemActivities() const { return m_systemActivities; }
    const QList<SystemService> &systemServices() const { return m_systemServices; }
    const QList<GrowthTrend> &growthTrends() const { return m_growthTrends; }
    const QList<BackgroundItem> &backgroundItems() const { return m_backgroundItems; }
    const QList<MemoryBudget> &budgets() const { return m_budgets; }
    // Stores them and tells the watcher.
    void setBudgets(const QList<MemoryBudget> &budgets);
    const QMap<QString, uint64_t> &appFootprints() const { return m_appFootprints; }
    const QList<HoldCandidate> &holdCandidates() const { return m_holdCandidates; }
    const HoldBook &holds() const { return m_holds; }
    // Why the last hold or resume the user asked for failed; empty once one succeeds.
    const QString &holdProblem() const { return m_holdProblem; }
    bool showingRescue() const { return m_showingRescue; }
    void setShowingRescue(bool on);
    bool shieldWarnings() const { return m_shieldWarnings; }
    void setShieldWarnings(bool on);
    bool shieldRescue() const { return m_shieldRescue; }
    void setShieldRescue(bool on);
    const QList<EditorWindow> &editorWindows() const { return m_editorWindows; }
    const QStringList &companionBrowsers() const { return m_companionBrowsers; }
    const QStringList &detectedTools() const { return m_detectedTools; }
    bool weeklySummary() const { return m_weeklySummary; }
    // Also withdraws the weekly notices posted so far, either way.
    void setWeeklySummary(bool on);

    // Runs that left the sheet while confirming; they finish here.
    const QList<FixRun> &settling() const { return m_settling; }
    const QList<ProcessRecord> &processes() const { return m_processes; }
    const QList<Sample> &history() const { return m_history; }
    const std::optional<Snapshot> &lastSnapshot() const { return m_lastSnapshot; }
    // The facts of lastSnapshot(), which the reading's diagnosis worked out
    // (null before the first reading); valid until the next reading.
    const SnapshotFacts *lastFacts() const { return m_facts.get(); }
    const Sidecars &sidecars() const { return m_sidecars; }
    const std::optional<QDateTime> &lastWake() const { return m_lastWake; }
    const std::optional<QDateTime> &emergencyUntil() const { return m_emergencyUntil; }
    bool wokenForRules() const { return m_wokenForRules; }
    bool backgroundRescue() const { return m_backgroundRescue; }
    bool autopilotBusy() const { return m_autopilotBusy; }

    // The short memory verdict.
    QString memoryLabel() const;

    // Damaged files of ours set aside this session, in the order found. Each
    // is also told once as it happens (logged, and as a toast).
    const QList<KeptCopy> &keptCopies() const { return m_keptCopies; }
    // The start's look for kept copies (and what they still hold stopped) is done.
    bool startChecksDone() const { return m_startChecksDone; }
    // How many times the hold book was read to resume what has expired.
    quint64 holdRefreshes() const { return m_holdRefreshes; }
    bool holdRefreshing() const { return m_holdRefreshQueued; }
    // How long a start spends resuming what kept copies of the hold book name.
    static constexpr qint64 keptResumeMilliseconds = 10000;
    void dismissKeptCopies();

    // --- Owner ---
    AppModel *app() const { return m_app.data(); }
    void setApp(AppModel *app);

    // --- Per reading ---
    // One reading: side inputs, diagnosis, holds, notices, the run, autopilot.
    // The kernel threads of the reading only explain system work.
    // What a reading reads besides the process table: the hold book, the lid,
    // the front application, the microphone and camera, the input idle time,
    // and when due the stability log and the growth history. All of it
    // blocks, so it runs on a worker.
    // What a reading's tables give by themselves, without the model: the
    // busiest names, the apps' footprints, the system work explained, the
    // large system services and (when due) the heavy tools. Worked out
    // beside the collector against the running apps and crash-report counts
    // the model held then; the reading takes them only when the model still
    // holds the same ones, and works them out again otherwise.
    struct TableFigures {
        QList<RunningApp> apps;
        QHash<QString, int> reportCounts;
        bool toolsDue = false;
        QStringList busiest;
        QMap<QString, uint64_t> appFootprints;
        QList<SystemActivity> systemActivities;
        QList<SystemService> systemServices;
        QStringList tools;
    };
    static TableFigures tableFigures(const QList<ProcessRecord> &processes, const QList<ProcessRecord> &kernelThreads,
                                     const QList<RunningApp> &apps, const QHash<QString, int> &reportCounts,
                                     bool toolsDue);
    struct ReadingInputs {
        QSet<QString> held;
        std::optional<bool> lidClosed;
        std::optional<StabilityLog> stability;
        std::optional<GrowthHistory> growth;
        AppLaunch::Frontmost front;
        bool mediaInUse = false;
        std::optional<uint64_t> idle;
        std::optional<TableFigures> figures;
    };
    // The reading of those inputs for a reading at `now`, to run on a
    // worker: the app model runs it in the same job as the process table,
    // so a reading makes one trip off the main thread.
    std::function<ReadingInputs()> inputsWork(const QDateTime &now) const;
    // The table figures of the next reading, to run on that worker once the
    // tables are read.
    std::function<TableFigures(const QList<ProcessRecord> &, const QList<ProcessRecord> &)> figuresWork() const;
    // Without `inputs`, ingest reads them itself first.
    QCoro::Task<> ingest(QList<ProcessRecord> processes, Sample sample, QList<Sample> history,
                         QList<ProcessRecord> kernelThreads = {}, std::optional<ReadingInputs> inputs = {});

    // --- Probes ---
    static bool microphoneInUse();
    static bool cameraInUse();
    static QCoro::Task<QList<LoadedModel>> ollamaModels();
    static QStringList tools(const QList<RunningApp> &apps, const QList<ProcessRecord> &processes);

    // --- Fix run ---
    // Opens the review sheet, or sets up the companion for its finding.
    void review(const Finding &finding);
    // Starts a run; returns once the action finished (or the run was refused).
    // `revalidate` replaces the detectors' re-check.
    using Revalidate = std::function<std::optional<Finding>(const Finding &, const Snapshot &)>;
    QCoro::Task<> fix(Finding finding, bool byAutopilot = false, bool approve = true,
                      Revalidate revalidate = {});
    // A run is acting or measuring.
    bool fixing() const;
    // A stop the user asked for outside the fix flow (the process detail, the
    // ports page), whose signal went out already: followed as a run of its
    // finding, so it ends in a receipt measured as every fix is. Returns the
    // receipt's id. While another run is acting or measuring, this one
    // finishes beside it, in the background.
    QUuid followStop(const Finding &finding, const Measurement &before);
    // The newest state of a receipt: the current run's, a settling run's, or
    // the ledger's.
    std::optional<Receipt> receipt(const QUuid &id) const;
    // The TCP ports a capture saw the process listen on; absent when it saw the
    // process hold no socket at all (it may have started after the capture).
    static std::optional<QList<uint16_t>> listeningPorts(const NetworkSnapshot &capture, int32_t pid);
    // The targets with the ports the network page's capture saw them listen on.
    QList<Target> placed(QList<Target> targets) const;
    // What starts the process again after it stops, as the latest reading's
    // service units tell; absent when nothing does, or before they are known.
    std::optional<QString> restarter(const ProcessRecord &process) const;
    // Called once per reading with its sample.
    void advanceRun(const Sample &sample);
    // The user closes the run's view.
    void dismissRun();
    // Writes "ledger.json" off the main thread; the newest state always wins.
    void saveLedger();
    // Sets up the browser companion and opens its store page.
    void installCompanion(const QString &browser);

    // --- Fix all safe ---
    QList<Finding> rescuable() const;
    // Whether fix-all-safe may act on the finding without asking.
    static bool qualifiesForFixAll(const Finding &finding);
    static bool isRescuable(const Finding &finding);
    QCoro::Task<> fixAllSafe(QList<Finding> findings);

    // --- Undo ---
    std::optional<Undo> undoAvailable(const Receipt &receipt) const;
    void undo(const Receipt &receipt, const Undo &undo);
    void markUndone(const QUuid &id);

    // --- Autopilot ---
    void setAutopilot(bool on);
    void setRule(const QString &id, bool enabled);
    QCoro::Task<> runAutopilot(QDateTime now);
    void saveAutopilot();
    void publishAutopilotArmed();
    void notifyAutopilot(const Receipt &receipt, const Finding &finding);
    void deliverNotice(const QString &id, const QString &title, const QString &body,
                       const QString &thread, const QString &page);
    // Whether the watcher is enabled, running, allowed to post and alive.
    bool watcherOnDuty() const;

    // --- Background rescue ---
    void startBackgroundRescue(AutopilotWake::Reason reason);

    // --- Holds ---
    void hold(const HoldCandidate &candidate);
    void resumeHold(const QString &id);
    void resumeAllHolds();
    // The reading's hold candidates; the reading tells the pages once it is
    // taken in.
    void refreshHolds(const SnapshotFacts &facts);
    // Stops the book's change under way (a quit); what it did not do stays recorded.
    void stopHoldWork() { m_holdWorker->stop(); }

    // --- Notices ---
    QCoro::Task<> issueTick(QList<StabilityIssue> issues, QDateTime now);
    void weeklyTick(const QDateTime &now);
    QCoro::Task<> shieldTick(QDateTime now);
    void checkMilestones();

    // --- Insights ---
    void refreshInsights(const GrowthHistory &growth);
    void recordGrowth(const QDateTime &now);

    // The machine woke from sleep at `at`.
    void machineWoke(const QDateTime &at);

Q_SIGNALS:
    void changed();
    // Taking a reading in waits on a service outside the program (the
    // service manager, a model server, the application list): what the
    // reading has so far may be shown meanwhile.
    void waitingOnOutside();

private:
    struct Outcome {
        bool success = false;
        // Success: the optional note; failure: the sentence.
        std::optional<QString> text;
    };

    QCoro::Task<> refreshSidecars(QDateTime now, AppLaunch::Frontmost front, bool mediaInUse,
                                  std::optional<uint64_t> idle);
    QCoro::Task<Outcome> perform(FixAction action);
    QCoro::Task<Outcome> quitApp(QString bundlePath, bool relaunch);
    QCoro::Task<Outcome> unloadModels(QStringList models);
    QCoro::Task<Outcome> discardTabs(QString browser, QList<int64_t> tabIDs);
    std::optional<Measurement> measureAfter(const FixRun &run, const Sample &sample) const;
    void settle(const FixRun &run);
    // Takes readings of its own while monitoring is paused, so runs still finish.
    QCoro::Task<> paceRuns();
    QCoro::Task<> watchRescue(bool quit);
    bool quitAllowed(bool quitFlag) const;
    bool watcherRunning() const;
    QList<RunningApp> listRunningApps() const;
    void postSettingsChanged() const;
    DesktopNotifications *noticeCenter() const;
    void postSigned(const QString &name, const QMap<QString, QString> &fields) const;
    bool appNotificationsAllowed() const;
    void loadAutopilot();
    void startCompanion();
    QDateTime now() const;
    QCoro::Task<> sleep(double seconds) const;
    // Waits for a followed stop's targets to go, then measures or fails it.
    QCoro::Task<> watchStop(QUuid runID, QList<Target> targets);
    // The processes that are a run's targets started again.
    QList<ProcessRecord> cameBack(const FixRun &run) const;
    void publish();
    void noteKept(const std::optional<KeptCopy> &kept);
    // False when it was known already.
    bool addKept(const KeptCopy &kept);
    // The start's checks, off the main thread: processes that kept copies of
    // the hold book still hold stopped are resumed, then the copies set aside
    // before this start (by an earlier run or the watcher) and never told are told.
    void startChecks();
    // A pass over the kept copies that the time cut short goes on with each
    // reading until every copy is read.
    void resumeKeptCopies();
    void tookKeptResume(const HoldBook::KeptResume &resume);
    void tellKeptCopiesFound(const QList<KeptCopy> &found);
    QStringList keptFolders() const;
    QStringList storedTold() const;
    void rememberTold(const QStringList &keptAs);
    void writeTold(const QStringList &told);
    // Runs a change of the hold book on the hold worker, then takes its result.
    // `label` names what the user asked to resume, for a failure's text.
    void changeHolds(HoldWorker::Change change, const QString &label);
    // Resumes the expired holds with the newest reading's time.
    void startHoldRefresh();
    // Takes a hold book update's result: the book, and a book set aside.
    template <typename Update>
    void tookHolds(const Update &update)
    {
        // A change that could not run (the lock not had) tells nothing of the book.
        m_emptyHoldBook.reset();
        if (update.ran)
            m_holds = update.book;
        if (update.movedAside)
            noteKept(KeptCopy{QStringLiteral("holds.json"), *update.movedAside, false});
    }

    Environment m_env;
    std::shared_ptr<RecoveryLedger::Writer> m_ledgerWriter;

    // Published.
    QList<Finding> m_findings;
    // What the last reading's processes were recognised as, for the next.
    SnapshotFacts::Carried m_carriedFacts;
    std::optional<MachineDiagnosis> m_diagnosis;
    RecoveryLedger m_ledger;
    AutopilotState m_autopilot;
    std::optional<Finding> m_reviewing;
    std::optional<FixRun> m_run;
    qint64 m_scans = 0;
    std::optional<MemoryForecast> m_forecast;
    QList<StabilityIssue> m_stabilityIssues;
    StabilityLog m_stabilityLog;
    std::optional<QDateTime> m_lastStabilityLoad;
    QList<SystemActivity> m_systemActivities;
    QList<SystemService> m_systemServices;
    QList<GrowthTrend> m_growthTrends;
    QList<BackgroundItem> m_backgroundItems;
    QList<MemoryBudget> m_budgets;
    QMap<QString, uint64_t> m_appFootprints;
    QHash<QString, int> m_reportCounts;
    std::optional<QDateTime> m_lastInsightRefresh;
    QList<HoldCandidate> m_holdCandidates;
    HoldBook m_holds;
    // The book's changes run here, off the main thread.
    std::unique_ptr<HoldWorker> m_holdWorker;
    bool m_holdRefreshQueued = false;
    quint64 m_holdRefreshes = 0;
    // The hold book as it was when its last refresh found it empty (an inner
    // nothing: there was no book): while it stays so, a reading has nothing
    // to resume and asks no worker to look.
    std::optional<std::optional<AtomicFile::Stamp>> m_emptyHoldBook;
    // The newest reading's time, read by the queued refresh when it starts.
    std::shared_ptr<std::atomic<qint64>> m_holdRefreshAt = std::make_shared<std::atomic<qint64>>(0);
    QString m_holdProblem;
    std::shared_ptr<const Snapshot> m_latestHoldSnapshot;
    QList<KeptCopy> m_keptCopies;
    QSet<QString> m_keptKnown;
    QStringList m_toldPending;
    bool m_toldFlushQueued = false;
    bool m_startChecksDone = false;
    // The kept copies' pass while it is not over; used on the hold worker.
    std::shared_ptr<HoldBook::KeptPass> m_keptPass;
    bool m_resumingKept = false;
    int m_keptListener = 0;
    int m_heldLockListener = 0;
    bool m_showingRescue = false;
    bool m_shieldWarnings = true;
    bool m_shieldRescue = true;
    QList<EditorWindow> m_editorWindows;
    QStringList m_companionBrowsers;
    QStringList m_detectedTools;
    bool m_weeklySummary = true;

    // Not published. An absent date is the distant past.
    QPointer<AppModel> m_app;
    std::unique_ptr<CompanionHub> m_hub;
    std::unique_ptr<SleepWatch> m_sleepWatch;
    Sidecars m_sidecars;
    std::optional<QDateTime> m_lastOllama;
    std::optional<QDateTime> m_lastTabs;
    std::optional<QDateTime> m_lastEditorCheck;
    std::optional<QDateTime> m_lastUnits;
    // Failed askings of the service manager in a row (see ServiceUnits::nextAsking).
    int m_unitsFailures = 0;
    std::optional<QDateTime> m_lastAppScan;
    QHash<QString, int32_t> m_responsibleCache;
    // No lister was given: running applications come from each reading's table.
    bool m_appsFromTable = false;
    BusyTracker m_busy;
    ActivityTracker m_activity;
    ClientMemory m_clients;
    std::optional<QDateTime> m_lastWake;
    std::optional<Snapshot> m_lastSnapshot;
    // Over m_lastSnapshot, so declared after it (and after m_carriedFacts,
    // which it hands its recognitions to as it ends).
    std::unique_ptr<SnapshotFacts> m_facts;
    QList<FixRun> m_settling;
    // Followed stops started beside another run, until their targets went.
    QList<FixRun> m_stopping;
    GrowthHistory m_growth;
    std::optional<QDateTime> m_lastGrowthRecord;
    std::optional<QDateTime> m_lastGrowthSave;
    // The growth file as we last read or wrote it: another writer changes it.
    std::optional<QDateTime> m_growthFileStamp;
    LeakWatch m_leakWatch;
    EditorWorkspaces m_editorWorkspaces;
    std::optional<QDateTime> m_lastWorkspaceCheck;
    QList<ProcessRecord> m_processes;
    QList<Sample> m_history;
    bool m_autopilotBusy = false;
    HeatLoad m_heatLoad;
    std::optional<QDateTime> m_emergencyUntil;
    bool m_wokenForRules = false;
    bool m_backgroundRescue = false;
    bool m_pacing = false;
};

} // namespace korvane
