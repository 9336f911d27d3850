#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace korvane {

// How often the machine overheated in a span of time, from the kernel's log:
// processor throttling ("temperature above threshold") and critical-trip
// shutdowns ("critical temperature reached"). The journal's lines are
// rewritten into the power-log line form that
// StabilityAnalyzer::thermalEmergencies counts.
namespace ThermalLog {

inline const QString toolPath = QStringLiteral("/usr/bin/journalctl");
inline constexpr qint64 outputTail = 4 * 1024 * 1024;
inline constexpr double timeout = 15;
inline constexpr qint64 sameEvent = 10;

// Kernel messages of every boot the journal keeps (a restart is looked into
// from the boot after it), from `from` to just past `to`, with ISO dates.
QStringList arguments(const QDateTime &from, const QDateTime &to);

// Journal lines in the short ISO form ("2026-12-15T09:41:07+0100 kernel: ...")
// to power-log lines ("2026-12-15 08:41:07 +0000 Thermal Emergency: kernel: ..."),
// one per overheating event. The kernel reports a throttle once per processor,
// so lines less than `sameEvent` seconds after a counted one are that event.
QString powerLogLines(const QString &journal);

// Runs the journal tool for the span and rewrites its lines; empty where the
// journal is missing or unreadable to this user.
QString read(const QDateTime &from, const QDateTime &to, const QString &tool = toolPath);

// Overheating events from `from` to `to`, both included; 0 where the kernel's
// log can't be read.
int64_t emergencies(const QDateTime &from, const QDateTime &to, const QString &tool = toolPath);

} // namespace ThermalLog
} // namespace korvane
