#pragma once

#include "app/model/ActionRequest.h"
#include "app/model/AlertPipeline.h"
#include "app/model/CleanupFlow.h"
#include "app/model/LocalModels.h"
#include "app/model/Page.h"
#include "app/model/Preferences.h"
#include "app/model/RecoveryModel.h"
#include "app/model/Selection.h"
#include "app/model/SessionFile.h"
#include "app/model/Toasts.h"
#include "app/model/TrayControl.h"
#include "app/model/WatcherControl.h"
#include "app/model/WatcherKeeper.h"
#include "core/companion/OllamaClient.h"
#include "core/companion/PortLookup.h"
#include "core/fixes/OutcomeCheck.h"
#include "core/sampling/Collector.h"
#include "core/sampling/VeskEvent.h"
#include "platform/Clock.h"
#include "platform/MemoryRelease.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvane {
class AgentsModel;
class NetworkActivityModel;
class SlowDownModel;
}

namespace korvane {

// The main application's one model: the loop that samples the machine, the
// latest reading and its history, the timeline, and the parts each reading
// feeds or the pages read (settings, page state, alerts, the fix model, the
// local models, the watcher). It lives on the main thread and says every
// change, its parts' included, through `changed()`; only the sampling pass
// and the session save run elsewhere.
class AppModel : public QObject {
    Q_OBJECT

public:
    // Readings kept: younger than this many seconds before the newest ...
    static constexpr double historyWindow = 7200;
    // ... and at most this many.
    static constexpr qsizetype historyCap = 1440;
    static constexpr qsizetype eventCap = 100;
    static constexpr double sessionSavePeriod = 60;
    // A workload must grow by more than this for a timeline event ...
    static constexpr int64_t growthEventThreshold = 536'870'912;
    // ... and events come at least this many seconds apart.
    static constexpr double growthEventGap = 120;
    static constexpr qsizetype namesInProcessEvent = 4;
    static constexpr qsizetype outcomesKept = 10;
    static constexpr double clockSetBackTolerance = AlertPipeline::clockSetBackTolerance;

    // One full sampling pass; called on a worker thread, one call at a time.
    using CollectFn = std::function<Collection(bool enableGPU, bool probeProtectedFolders)>;
    // Resumes after the given seconds on a monotonic clock.
    using SleepFn = std::function<QCoro::Task<>(double seconds)>;

    // Everything the model reaches outside itself. Anything left empty is the
    // running machine and the user's own stores.
    struct Environment {
        Clock *clock = nullptr;
        // The standard defaults, which also hold the shared mute.
        SettingsStore *defaults = nullptr;
        // The product folder that holds the session file.
        QString productFolder;
        CollectFn collect;
        SleepFn sleep;
        // Without one, the watcher is not supervised.
        WatcherControl *watcher = nullptr;
        // Without one, the model shows no tray icon of its own.
        TrayControlFactory trayControl;
        PortLookup::Runner portRunner;
        quint16 ollamaPort = OllamaClient::defaultPort;
        std::function<void(const QString &path)> reveal;
        // Brings the main window forward on a page (the shell's); without
        // one, opening a page only switches the model's page.
        std::function<void(Page)> openMainWindow;
        // The bus of the desktop's notification service; the session bus when absent.
        std::optional<QDBusConnection> notificationBus;
        // The developer-folder cleanup's own reach (home, folder chooser, Trash).
        CleanupFlow::Environment cleanup;
        // The running applications; without one, those of the reading's table.
        std::function<QList<RunningApp>()> runningApps;
        // The user's service units (the session bus's service manager when empty).
        std::function<std::optional<ServiceUnits::Table>(double timeout)> serviceUnits;
    };

    explicit AppModel(QObject *parent = nullptr);
    explicit AppModel(Environment environment, QObject *parent = nullptr);
    ~AppModel() override;

    // --- Readings ---
    const std::optional<Sample> &sample() const { return m_sample; }
    const QList<ProcessRecord> &processes() const { return m_processes; }
    const QList<Workload> &workloads() const { return m_workloads; }
    const std::optional<ProcessorReading> &processor() const { return m_processor; }
    const QList<Sample> &history() const { return m_history; }
    const QList<VeskEvent> &events() const { return m_events; }
    QDateTime launchedAt() const { return m_launchedAt; }
    // The time source every reading is dated by.
    Clock &clock() const { return m_clock; }

    // --- Freshness (the texts the pages show are in ReadOuts.h) ---
    // Monitoring runs and the latest sample is recent enough to judge what
    // processes are doing: the larger of 3 intervals and 15 seconds.
    bool readingsAreFresh() const;
    static constexpr double freshnessFloor = 15;

    // --- Page state ---
    Selection &selection() { return m_selection; }
    const Selection &selection() const { return m_selection; }

    // --- Developer-folder cleanup ---
    CleanupFlow &cleanup() const { return *m_cleanup; }

    // --- Toast and timeline ---
    // The short message over the window.
    Toasts &toasts() const { return *m_toasts; }
    // Appends to the timeline, keeping the newest 100.
    void addEvent(const QString &title, const QString &detail, const QString &kind);

    // --- Settings ---
    Preferences &preferences() { return m_preferences; }
    const Preferences &preferences() const { return m_preferences; }

    // --- Pause, refresh, clear ---
    bool paused() const { return m_paused; }
    // Setting true (even again) ends a running outcome check.
    void setPaused(bool paused);
    void togglePause();
    // One tick, or the tick already running; never two passes at once.
    QCoro::Task<> refresh();
    void refreshNow();
    void clearHistory();
    // The "Clear history?" question is up.
    bool confirmingClearHistory() const { return m_confirmingClearHistory; }
    void setConfirmingClearHistory(bool on);
    // The notice that there are no diagnostic reports to send is up.
    bool showingNoReports() const { return m_showingNoReports; }
    void setShowingNoReports(bool on);

    // --- Alerts, notices and incidents ---
    AlertPipeline &alerts() const { return *m_alerts; }

    // --- Outcome checks ---
    const std::optional<OutcomeCheck> &outcomeCheck() const { return m_outcomeCheck; }
    const QList<OutcomeResult> &outcomes() const { return m_outcomes; }
    // CPU of every process but the subject and ourselves, as a share of the
    // whole machine; absent without a subject or without any CPU figure.
    std::optional<double> otherCPU(const std::optional<QString> &subjectID) const;
    // Feeds the reading to the running check and records its result when it has one.
    void observeOutcome(const Sample &sample);
    // Ends the running check now, recording it as interrupted with the reason.
    void interruptOutcome(const QString &reason);

    // --- Agents ---
    // The coding-agent sessions and their memory limit; fed after the fix model.
    AgentsModel &agents() const { return *m_agents; }

    // --- Process actions ---
    bool actionBusy() const { return m_actionBusy; }
    // Stops the process; the stop ends in a receipt of what it freed.
    void perform(const ActionRequest &request);
    // What the stop confirmation and the process detail say before a stop of
    // a process that something starts again; absent when nothing does.
    std::optional<QString> restartNotice(const ProcessRecord &process) const;

    // --- Local models ---
    LocalModels &localModels() const { return *m_localModels; }

    // --- Explanation ---
    const QString &explanation() const { return m_explanation; }
    bool explaining() const { return m_explaining; }
    void explain();

    // --- Diagnostic summary ---
    // Writes the summary of the latest reading to `destination` (chosen by the
    // user in a save dialog) and shows it in the file manager.
    void exportReport(const QString &destination);

    // --- Watcher and tray icon ---
    WatcherKeeper &watcherKeeper() const { return *m_watcherKeeper; }

    // --- Activation ---
    // The user has brought the application forward (a run the watcher's wake
    // started clears it).
    bool userActivated() const { return m_userActivated; }
    void setUserActivated(bool on);
    // This run was started by the watcher's wake, to rescue and then quit.
    bool wakeLaunchedApp() const { return m_wakeLaunchedApp; }
    void setWakeLaunchedApp(bool on);

    // --- Fix flow ---
    // The one fix model, created first and kept for the whole run.
    RecoveryModel &recovery() const { return *m_recovery; }
    // Opens the main window on Your Computer with the fix model's rescue
    // sheet; nothing while the fix model has no application.
    void showRescue();

    // --- Slow-down and network ---
    // The slowed processes and the busy ones offered for slowing.
    SlowDownModel &slowDown() const { return *m_slowDown; }
    // The socket capture and the port lookup.
    NetworkActivityModel &networkActivity() const { return *m_networkActivity; }

Q_SIGNALS:
    void changed();

private:
    void readSettings();
    void restoreSession();
    void observeActivation();
    // The shell's main window on the page, or only the page without a shell.
    void openPage(Page page);

    QCoro::Task<> monitor();
    QCoro::Task<> collectAndPublish();
    // Blocking work is started outside the coroutines, which then only await
    // its future: arguments built inside an awaited expression are not safe
    // with every compiler we build with.
    // A reading's one trip off the main thread: the process table and the
    // fix model's other inputs, read in one job and handed back once.
    struct Pass {
        std::optional<Collection> collection;
        std::optional<RecoveryModel::ReadingInputs> inputs;
    };
    QFuture<Pass> startPass() const;
    QFuture<void> startSave() const;
    // The tick's steps, in the order they run.
    void publishReading(Collection collection);
    void keepHistory(const Sample &sample);
    void recordPressure();
    void recordThermal();
    void recordNewDeveloperProcesses();
    void recordGrowth();
    QCoro::Task<> saveSessionIfDue();

    QCoro::Task<> announceRefresh();
    QCoro::Task<> recheckPortAndAct(ActionRequest request);
    void executeAction(const ActionRequest &request);
    // Starts the check of a change the user asked for, ending the running one.
    void beginOutcome(OutcomeCheck check);
    void finishOutcome(const OutcomeResult &result);
    void setFlag(bool &field, bool value);
    // What a changed setting calls for besides being shown.
    void preferenceChanged(const QString &key);

    Environment m_env;
    Clock &m_clock;
    SettingsStore &m_defaults;
    Preferences m_preferences;
    Toasts *m_toasts;
    Selection m_selection;
    // Made before the fix model, which posts through its notification service.
    std::unique_ptr<AlertPipeline> m_alerts;
    std::unique_ptr<RecoveryModel> m_recovery;
    SessionFile m_sessionFile;
    std::unique_ptr<WatcherKeeper> m_watcherKeeper;
    std::unique_ptr<CleanupFlow> m_cleanup;
    std::unique_ptr<SlowDownModel> m_slowDown;
    std::unique_ptr<NetworkActivityModel> m_networkActivity;
    std::unique_ptr<LocalModels> m_localModels;

    // Outcome checks.
    std::optional<OutcomeCheck> m_outcomeCheck;
    QList<OutcomeResult> m_outcomes;
    std::unique_ptr<AgentsModel> m_agents;

    // Readings and page state.
    bool m_actionBusy = false;
    std::optional<Sample> m_sample;
    QList<ProcessRecord> m_processes;
    // Read for the system-work explanations only.
    QList<ProcessRecord> m_kernelThreads;
    QList<Workload> m_workloads;
    std::optional<ProcessorReading> m_processor;
    QList<Sample> m_history;
    QList<VeskEvent> m_events;
    bool m_paused = false;
    QString m_explanation;
    bool m_explaining = false;
    bool m_confirmingClearHistory = false;
    bool m_showingNoReports = false;

    // Bookkeeping of the loop; an absent date is the distant past.
    QCoro::Task<> m_loop;
    std::shared_ptr<QPromise<void>> m_pass;
    QSet<ProcessRecord::Key> m_knownProcesses;
    MemoryRelease::ShrinkWatch m_tableSize;
    std::optional<QDateTime> m_lastGrowthAlert;
    std::optional<QDateTime> m_lastSave;
    std::optional<Pressure> m_lastPressure;
    std::optional<QString> m_lastThermal;

    QDateTime m_launchedAt;
    bool m_userActivated = false;
    bool m_wakeLaunchedApp = false;
};

} // namespace korvane
