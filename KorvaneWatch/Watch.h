#pragma once

#include "KorvaneWatch/WatchServices.h"
#include "core/alerts/MemoryForecast.h"
#include "core/alerts/SignedNotice.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/editor/EditorWorkspaces.h"
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldWorker.h"
#include "platform/HeldLock.h"
#include "platform/KeptCopy.h"
#include "core/fixes/HoldCandidates.h"
#include "core/fixes/ServiceUnits.h"
#include "core/sampling/ActivityTracker.h"
#include "core/sampling/BusyTracker.h"
#include "core/sampling/ClientMemory.h"
#include "core/sampling/Collector.h"
#include "core/stability/GrowthHistory.h"
#include "core/stability/Heat.h"
#include "core/stability/SleepBlockers.h"
#include "core/stability/StabilityIssue.h"
#include "core/stability/StabilityLog.h"
#include "core/stability/StateSnapshot.h"
#include "platform/AppLaunch.h"
#include "platform/SettingsStore.h"
#include "platform/MemoryRelease.h"
#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

class BusSignals;
class PowerOffWatch;
class SleepWatch;

// The watcher: one object that carries all of its state. It keeps sampling
// the machine every 10 seconds while the main window is closed, scans the
// process table every few minutes, warns before memory runs out and about
// stability issues, announces an unexpected restart of the previous boot,
// resumes held processes, shows the notices the main application hands it,
// and wakes the main application with a signed link when an approved fix is
// due. It never applies a fix itself.
//
// Everything runs on the thread that owns it; the process passes, the
// previous-boot examination and the two tool reads run on worker threads and
// hand their results back here. Each field is replaced whole, and `changed`
// tells the tray icon and its panel to read them again.
class Watch : public QObject {
    Q_OBJECT
public:
    // Tick.
    static constexpr int tickMilliseconds = 10000;
    static constexpr double historySpan = 1200;
    static constexpr double calmScanInterval = 300;
    static constexpr double riskScanInterval = 30;
    static constexpr double hotScanInterval = 60;
    static constexpr double hotCPU = 85;
    static constexpr double heartbeatInterval = 60;
    static constexpr double snapshotRefresh = 900;
    static constexpr double assertionInterval = 300;
    static constexpr double assertionCPU = 50;
    // Wake-ups.
    static constexpr double freezeWakeInterval = 600;
    static constexpr double rulesWakeInterval = 600;
    static constexpr double stuckWakeMemory = 10800;
    static constexpr uint64_t namedRecoverable = 268435456; // more than this is named
    // Holds.
    static constexpr double holdDuration = 1200;
    // Weekly summary.
    static constexpr double weeklyGrace = 172800;
    // Scan.
    static constexpr double activeCPU = 0.5;
    static constexpr int activeChain = 12;
    static constexpr int agentChain = 24;
    static constexpr double unitsInterval = 60;
    static constexpr double growthSaveInterval = 600;
    static constexpr uint64_t agentMinimum = 104857600;
    static constexpr double busiestCPU = 15;
    static constexpr int busiestCount = 3;

    // Notice identifiers, actions and the pages a click opens (page keys).
    static inline const QString shieldID = QStringLiteral("shield");
    static inline const QString rescueAction = QStringLiteral("rescue");
    static inline const QString rescueTitle = QStringLiteral("Free memory now");
    // The click on a notice itself.
    static inline const QString clickAction = QStringLiteral("default");
    static inline const QString yourComputerPage = QStringLiteral("Your Mac");
    static inline const QString storagePage = QStringLiteral("Storage");
    static inline const QString autopilotPage = QStringLiteral("Autopilot");

    Watch(WatchServices services, SettingsStore &defaults, DesktopNotifications &center,
          const QDBusConnection &bus, QObject *parent = nullptr);
    ~Watch() override;
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    enum class Launch { running, switchedOff };
    // The start-up sequence. `switchedOff`: the user turned the watcher off;
    // the caller then quits through the normal path, so terminate() runs.
    Launch launch();
    // The termination steps: resumes every held process and ends this boot's
    // session cleanly. Safe to call whether or not launch() got far.
    void terminate();
    // Follows the machine's wake and power-off.
    void follow(SleepWatch &sleep, PowerOffWatch &powerOff);

    // Whether the tray icon has a tray to show its icon in. The first time
    // it has none, one notice says the watcher keeps watching and how to
    // reach it; once a tray shows up again, a later spell without one is
    // told again.
    void trayPresence(bool shown);
    static inline const QString traylessNoticeKey = QStringLiteral("watchTraylessNoticeShown");
    static inline const QString traylessNoticeID = QStringLiteral("no-tray");

    // Entry points the observers and the timer call.
    void tick();
    void tickNow() { tick(); }
    void didWake();
    void endingCleanly();
    void refreshAuthorization();
    void requestNotifications();
    void postNotice(const std::optional<QVariantMap> &userInfo);
    void autopilotFinished(const std::optional<QVariantMap> &userInfo);
    // A click on a notice we posted (`action` "default" or a button key).
    void respond(const QString &id, const QString &action);
    void checkPreviousSession();

    // The freeze warning and the three wake-ups of the main application; the
    // tick and the scan call them with their forecast or findings.
    void warnIfNeeded(const MemoryForecast &forecast, const QDateTime &now);
    void wakeAutopilotIfNeeded(const MemoryForecast &forecast, const QDateTime &now);
    void wakeForStuckWindowIfNeeded(const QList<Finding> &findings, const QDateTime &now);
    void wakeForRulesIfNeeded(const QList<Finding> &findings, const QDateTime &now);

    // The scan: sets lastScan and starts one process pass.
    void scan(const Sample &sample);

    // Holds, from the panel or the menu.
    void hold(const HoldCandidate &candidate);
    void resume(const QString &id);
    // The candidate of `holdable` with this id; false when there is none.
    bool holdByID(const QString &id);
    void resumeAll();

    // Hand-off to the main application.
    void openInApp(const QUrl &link);
    void rescue();
    void openApp();
    void openTidewell();

    // Pure helpers.
    // Each pid's first position in a scan's table, for the activity stamps'
    // walk up from a process to its parents (before the scan's facts exist).
    using PidPositions = QHash<int32_t, qsizetype>;
    static PidPositions pidPositions(const QList<ProcessRecord> &processes);
    // The identity a ProcessRecord::id() text names; nothing for another text.
    static std::optional<ProcessRecord::Key> identityKey(QStringView id);
    // What each agent's processes and everything below them take, over the
    // facts of one scan (their index and recognitions).
    static QMap<QString, uint64_t> agentFootprints(const SnapshotFacts &facts);
    static QStringList busiestWorkloads(const QList<Workload> &workloads);
    static std::optional<Notice> freezeWarning(const MemoryForecast &forecast, uint64_t recoverable);
    static QString issueNoticeID(const StabilityIssue &issue);
    static QString issuePage(const StabilityIssue &issue);

    // What the tray icon and its panel read.
    const QList<Sample> &history() const { return m_history; }
    const std::optional<MemoryForecast> &forecast() const { return m_forecast; }
    const QList<Finding> &rescuable() const { return m_rescuable; }
    // Invalid until the first scan (and after an autopilot report): the distant past.
    const QDateTime &lastScan() const { return m_lastScan; }
    const QDateTime &started() const { return m_started; }
    const std::vector<StabilityIssue> &issues() const { return m_issues; }
    const std::optional<StabilityIssue> &stuck() const { return m_stuck; }
    const QStringList &busiest() const { return m_busiest; }
    const QMap<QString, uint64_t> &footprints() const { return m_footprints; }
    const QMap<QString, uint64_t> &agentFootprints() const { return m_agentFootprints; }
    // This user's processes in the last scan's table (absent before the first),
    // so the tray's application list needs no walk of its own.
    const std::optional<QList<AppLaunch::OwnProcess>> &scannedOwnProcesses() const { return m_ownProcesses; }
    // How long a start spends resuming what kept copies of the hold book name.
    static constexpr qint64 keptResumeMilliseconds = 10000;
    const HoldBook &holds() const { return m_holds; }
    // Why the last hold or resume asked from the panel or menu failed; empty once one succeeds.
    const QString &holdProblem() const { return m_holdProblem; }
    const QList<HoldCandidate> &holdable() const { return m_holdable; }
    const QList<HoldCandidate> &agents() const { return m_agents; }
    const QList<SleepBlocker> &blockers() const { return m_blockers; }
    const StabilityLog &stability() const { return m_stability; }
    const GrowthHistory &growth() const { return m_growth; }
    bool sessionChecked() const { return m_sessionChecked; }
    bool scanning() const { return m_scansRunning > 0; }
    SettingsStore &defaults() const { return m_defaults; }
    const WatchServices &services() const { return m_services; }

Q_SIGNALS:
    // The readings, findings, issues or holds changed: redraw icon and panel.
    void changed();
    // The shared mute changed (either program).
    void snoozeChanged();
    void scanFinished();
    void sessionExamined();

private:
    struct Route {
        bool shield = false;
        std::optional<QString> page;
    };

    void onBusSignal(const QString &name, const QMap<QString, QString> &fields);
    // Posts from a task of its own, so the caller never waits for the service.
    void deliver(const Notice &notice, const Route &route);
    // The fields of a correctly signed, fresh notice not seen before.
    std::optional<SignedNotice::Fields> verified(const QString &name, const std::optional<QVariantMap> &userInfo);

    // Tick parts.
    void heartbeat(const Sample &reading, const QDateTime &now);
    void readAssertionsIfUseful(const Sample &reading, std::optional<bool> lid, const QDateTime &now);
    void assembleIssues(const QDateTime &now, std::optional<bool> lid);

    // Wakes.
    void openWake(const WakeKey &key, const QDateTime &now, int reason);
    void warnAboutIssues(const QDateTime &now);
    void weeklyTick(const QDateTime &now);
    bool noticesAllowed() const;
    bool shieldWarningsOn() const;

    // Holds.
    void enforceHolds(const QDateTime &now);
    // Resumes what kept copies of the book still hold stopped; a pass the
    // time cut short goes on at the next tick until every copy is read.
    void resumeKeptCopies();
    // Tells that another program kept one of our files locked (once per file).
    void tellHeldLock(const HeldLock &held);
    // Tells, once, that holds.json was damaged and where it was kept.
    template <typename Update>
    void tookHolds(const Update &update);
    // Runs a change of the hold book on the hold worker, then takes its result.
    // `label` names what was asked to resume, for a failure's text.
    void changeHolds(HoldWorker::Change change, const QString &label);
    // Tells, once per copy, that one of our files was damaged and where it was kept.
    void tellKept(const KeptCopy &kept);

    // Scan parts.
    // What a scan's worker reads besides the pass: the running applications
    // (from the pass's table) and the last input (a bus call that can wait).
    struct ScanReads {
        Collection collection;
        QList<RunningApp> runningApps;
        std::optional<QDateTime> lastInput;
    };
    void scanCollected(const ScanReads &reads);
    void scanFinish(const Collection &collection, Sidecars sidecars);
    void endSession(const QDateTime &now);

    WatchServices m_services;
    SettingsStore &m_defaults;
    DesktopNotifications &m_center;
    QDBusConnection m_bus;
    BusSignals *m_signals = nullptr;
    QTimer m_timer;
    QHash<QString, Route> m_routes;

    QList<Sample> m_history;
    std::optional<MemoryForecast> m_forecast;
    QList<Finding> m_rescuable;
    QDateTime m_lastScan;
    QDateTime m_started;
    ClientMemory m_clients;
    QMap<QString, QDateTime> m_lastActive;
    BusyTracker m_busy;
    ActivityTracker m_activity;
    std::optional<StabilityIssue> m_stuck;
    QDateTime m_lastWake;
    QDateTime m_lastUnits;
    // Failed askings of the service manager in a row (see ServiceUnits::nextAsking).
    int m_unitsFailures = 0;
    std::optional<ServiceUnits::Table> m_units;
    EditorWorkspaces m_editorWorkspaces;
    QHash<QString, QDateTime> m_stuckWakes;
    QDateTime m_lastRulesWake;
    StabilityLog m_stability;
    std::vector<StabilityIssue> m_issues;
    QStringList m_busiest;
    HeatLoad m_heatLoad;
    SignedNotice::ReplayWindow m_noticeReplays;
    QDateTime m_lastHeartbeat;
    std::optional<StateSnapshot> m_savedSnapshot;
    bool m_restartAnnouncedAtLogin = false;
    bool m_loginRestartCounted = false;
    GrowthHistory m_growth;
    QDateTime m_lastGrowthSave;
    QMap<QString, uint64_t> m_footprints;
    QList<SleepBlocker> m_blockers;
    QDateTime m_lastAssertions;
    bool m_readingAssertions = false;
    bool m_sessionChecked = false;
    HoldBook m_holds;
    // The book's changes run here, off the main thread.
    std::unique_ptr<HoldWorker> m_holdWorker;
    bool m_enforcingHolds = false;
    // The kept copies' pass while it is not over; used on the hold worker.
    std::shared_ptr<HoldBook::KeptPass> m_keptPass;
    bool m_resumingKept = false;
    QString m_holdProblem;
    // Set-aside files already told, by where they were kept.
    QSet<QString> m_keptTold;
    int m_keptListener = 0;
    int m_heldLockListener = 0;
    QList<HoldCandidate> m_holdable;
    QMap<QString, uint64_t> m_agentFootprints;
    std::optional<QList<AppLaunch::OwnProcess>> m_ownProcesses;
    MemoryRelease::ShrinkWatch m_tableSize;
    QList<HoldCandidate> m_agents;
    // What the last scan recognised its processes as, handed to the next.
    SnapshotFacts::Carried m_carriedFacts;
    int m_scansRunning = 0;
};

} // namespace korvane
