#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// Who keeps this machine from sleeping, as the login manager's inhibitor locks
// tell it, rewritten into the assertion line form that SleepGuard::blockers
// reads: one line "pid PID(COMM): KIND named: "WHY"" per lock that stops sleep.
namespace InhibitAdapter {

inline const QString toolPath = QStringLiteral("/usr/bin/systemd-inhibit");
inline const QStringList toolArguments{QStringLiteral("--list"), QStringLiteral("--no-pager"),
                                       QStringLiteral("--no-legend")};
inline constexpr qint64 outputTail = 256 * 1024;
inline constexpr double timeout = 10;

// Rows of "systemd-inhibit --list" (WHO UID USER PID COMM WHAT WHY MODE,
// space-aligned) to assertion lines. Only blocking locks count: delay locks
// merely postpone sleep. "sleep" and "handle-lid-switch" keep the machine
// awake outright, "idle" keeps it from sleeping when idle; shutdown and key
// locks don't concern sleep. Rows that don't read as a lock are skipped.
QString assertions(const QString &inhibitorList);

// Runs the tool and rewrites its list. Empty where the tool or the login
// manager is missing, or the tool fails.
QString read(const QString &tool = toolPath);

} // namespace InhibitAdapter
} // namespace korvane
