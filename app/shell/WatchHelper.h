#pragma once

#include "app/model/WatcherControl.h"
#include "app/shell/LoginItem.h"
#include "app/shell/WatcherProcess.h"
#include "core/alerts/WatchContract.h"
#include "core/alerts/WatcherSupervision.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

class AppModel;
class Clock;
struct ProcessRecord;
class SettingsStore;

// Keeps the watcher program registered to start at login and running while
// the user wants it, from the application's side. The watcher is the
// KorvaneWatch beside this program; its login item is an XDG autostart entry.
class WatchHelper : public QObject, public WatcherControl {
    Q_OBJECT

public:
    // At most one launch per this many seconds.
    static constexpr double launchThrottle = 5;
    // After an outdated copy was asked to quit, it gets this long ...
    static constexpr double replaceGrace = 2;
    // ... and is then forced; the replacement is given up after this long.
    static constexpr double replaceGiveUp = 10;
    static constexpr double registeredDelay = 3;
    static constexpr double hungGrace = 3;
    static constexpr double hungSettle = 1;
    static constexpr double followUpDelay = 3;
    static constexpr int pollMs = 250;
    // Whether the watcher program is there (and where its links lead) is
    // asked several times a reading; it changes only when the programs are
    // installed, updated or removed, so it is looked up again at most this
    // often, and after a failed launch.
    static constexpr double installedRecheck = 60;

    struct Environment {
        // Empty: KorvaneWatch beside this program.
        QString watcherProgram;
        // Empty: this program.
        QString mainProgram;
        // Empty: the user's autostart folder.
        QString autostartFolder;
        SettingsStore *defaults = nullptr;
        Clock *clock = nullptr;
        // Empty: the application's version.
        QString ownBuild;
        // Tells the watcher over the bus; empty: the session bus.
        std::function<void(const QString &name, const QMap<QString, QString> &fields)> post;
    };

    explicit WatchHelper(QObject *parent = nullptr);
    explicit WatchHelper(Environment environment, QObject *parent = nullptr);
    ~WatchHelper() override;

    // --- WatcherControl ---
    // The watcher program is there and may be run (see installedRecheck).
    bool installed() const override;
    bool enabled() const override;
    // Answered from the copies last seen (in a reading's table, at a launch
    // or a repair), each checked by pid and start time: no walk of the
    // processes.
    bool running() const override;
    bool outdated() const override;
    std::optional<QDateTime> heartbeat() const override;
    bool awaitingApproval() const override;
    void refreshStatuses() override;
    void migrateDefault() override;
    void removeLeftoverLoginItem() override;
    void apply() override;
    void restartHung() override;

    // The process table of a reading, which `running` answers from.
    void observe(const QList<ProcessRecord> &processes);
    // Observes every new reading of the model (before the model's own
    // supervision step of that reading asks).
    void follow(AppModel &model);

    // --- Derived ---
    bool decided() const;
    // The watcher's footprint while its heartbeat is fresh.
    std::optional<uint64_t> footprint(const QDateTime &now) const;
    WatchContract::NoticePermission permission() const;
    bool onDuty(const QDateTime &now) const;

    LoginItem::Status status() const { return m_status; }
    bool mainAppLoginEnabled() const { return m_mainAppLoginEnabled; }
    const std::optional<QString> &registerError() const { return m_registerError; }
    bool startPending() const { return m_startPending; }
    // An outdated copy was asked to quit and is not gone yet.
    bool replacementPending() const { return !m_replacing.isEmpty(); }
    const QString &watcherProgram() const { return m_watcherProgram; }

    // The application's own open-at-login entry; the error's text on failure.
    std::optional<QString> setMainAppLogin(bool on);

    // Signs the fields with the shared key and tells the watcher. Without a
    // key nothing is sent.
    void post(const QString &name, const QMap<QString, QString> &fields);

    // The watcher switch: stores the choice, applies it, brings the status
    // item in line and says what happened.
    void setWatch(AppModel &model, bool on, WarningRoute::AppPermission app);

Q_SIGNALS:
    // A copy was launched (tests and the status line follow it).
    void launched();

private:
    void launch();
    void launchIfStillNeeded(double seconds);
    void delayedLaunchStep();
    void replace(const QList<WatcherProcess::Identity> &instances);
    void watchReplacement(qint64 startedMs);
    void after(double seconds, std::function<void()> step);
    // Looks for the copies in the process list now, and remembers them.
    QList<WatcherProcess::Identity> findCopies() const;

    Environment m_env;
    QString m_watcherProgram;
    SettingsStore &m_defaults;
    Clock &m_clock;
    QString m_ownBuild;
    LoginItem m_service;
    LoginItem m_mainApp;
    std::function<void(const QString &, const QMap<QString, QString> &)> m_post;

    LoginItem::Status m_status = LoginItem::Status::notRegistered;
    bool m_mainAppLoginEnabled = false;
    std::optional<QString> m_registerError;
    bool m_startPending = false;
    std::optional<QDateTime> m_lastLaunch;
    QList<WatcherProcess::Identity> m_replacing;
    // The copies last seen; absent until first looked for.
    mutable std::optional<QList<WatcherProcess::Identity>> m_copies;
    QDateTime m_observedReading;
    // A process handle (pidfd) per copy, opened once its identity checked:
    // whether it still runs is then a poll of the handle, not a read of /proc.
    mutable QHash<int32_t, std::pair<WatcherProcess::Identity, int>> m_handles;
    // The last look at the watcher program.
    struct ProgramLook {
        bool executable = false;
        QByteArray resolved; // WatcherProcess::resolvedPath
        double uptime = 0;
    };
    mutable std::optional<ProgramLook> m_program;
    const ProgramLook &program() const;
    bool stillRunning(const WatcherProcess::Identity &copy) const;
    void dropHandles(bool all) const;
};

} // namespace korvane
