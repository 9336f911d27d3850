#pragma once

#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace korvane {

// Everything the main application, the watcher and the bridge must spell the
// same way to cooperate: the shared defaults domain and its keys, the bus
// notifications and the URLs, plus the few decisions both sides make alike.
namespace WatchContract {

inline const QString helperBundleID = QStringLiteral("com.korvane.mac.watch");
// The shared defaults domain, which is also the main application's own.
inline const QString suite = QStringLiteral("com.korvane.mac");

namespace Key {
inline const QString enabled = QStringLiteral("watchEnabled");
inline const QString shieldWarnings = QStringLiteral("shieldWarnings");
inline const QString snoozeUntil = QStringLiteral("watchSnoozeUntil");
inline const QString footprint = QStringLiteral("watchFootprint");
inline const QString heartbeat = QStringLiteral("watchHeartbeat");
inline const QString notificationsAllowed = QStringLiteral("watchNotificationsAllowed");
inline const QString autopilotArmed = QStringLiteral("watchAutopilotArmed");
inline const QString stuckWindowArmed = QStringLiteral("watchStuckWindowArmed");
inline const QString busySince = QStringLiteral("watchBusySince");
inline const QString build = QStringLiteral("watchBuild");
inline const QString notificationStatus = QStringLiteral("watchNotificationStatus");
inline const QString lastActive = QStringLiteral("watchLastActive");
inline const QString observingSince = QStringLiteral("watchObservingSince");
inline const QString weeklySent = QStringLiteral("weeklySummarySent");
} // namespace Key

// The watcher's notification permission as stored under Key::notificationStatus.
enum class NoticePermission : int { notAsked = 0, denied = 1, allowed = 2 };
// Absent for any other stored integer.
std::optional<NoticePermission> noticePermission(qint64 raw);

// Bus notifications; see BusSignals for the transport.
inline const QString postNotice = QStringLiteral("com.korvane.watch.postNotice");
inline const QString requestNotifications = QStringLiteral("com.korvane.watch.requestNotifications");
inline const QString settingsChanged = QStringLiteral("com.korvane.watch.settingsChanged");
inline const QString snoozeChanged = QStringLiteral("com.korvane.watch.snoozeChanged");
inline const QString autopilotFinished = QStringLiteral("com.korvane.watch.autopilotFinished");

// A heartbeat younger than this means the watcher is alive.
inline constexpr double heartbeatFreshness = 180;

QUrl rescueURL();
QUrl openURL();
// korvane://open?page=PAGE; the plain openURL() when that is not a valid URL.
QUrl openURL(const QString &page);

// Whether the watcher can warn the user on its own, so the application leaves
// warnings to it.
bool helperOnDuty(bool enabled, bool running, const std::optional<QDateTime> &heartbeat,
                  NoticePermission permission, const QDateTime &now);

// Start of the current weekly-summary period: the latest Monday 10:00 in
// `zone` at or before `before`; `before` itself if none can be found.
QDateTime weeklyDue(const QDateTime &before, const QTimeZone &zone);

// The stored watcher setting, or, when the user never decided, whether the
// login item is already registered.
bool resolvedEnabled(std::optional<bool> stored, bool alreadyRegistered);
// Only an explicit "off" removes a registered login item.
bool shouldUnregister(std::optional<bool> stored, bool registered);

} // namespace WatchContract

// The shared mute: one date in the shared domain before which neither
// program shows warnings.
namespace SharedSnooze {

// The store that holds the shared domain in this program. Every program opens
// the same domain file, so the main application and the watcher share it.
SettingsStore &defaults();

// The mute end while it lies strictly after `now`; absent otherwise (also for
// a value that is not a date). Nothing is written.
std::optional<QDateTime> until(const SettingsStore &store, const QDateTime &now);
bool isSnoozed(const SettingsStore &store, const QDateTime &now);

struct SetResult {
    SettingsStore::WriteResult write;
    // Set when `notify` was asked and the other program could not be told.
    std::optional<QString> notifyError;
};

// Stores the mute end, or removes it when absent; with `notify`, then tells
// the other program (only after a successful write).
SetResult set(const std::optional<QDateTime> &until, SettingsStore &store, bool notify);

} // namespace SharedSnooze

} // namespace korvane
