#pragma once

#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace korvane {

// The reboot history on Linux: util-linux `last -x` over the login log,
// rewritten into the line form RebootHistory reads, one line per record:
//     reboot time Tue Dec 15 09:12
//     shutdown time Mon Dec 14 23:01
// in local time of the given zone, so that the reader, told the same zone,
// gets the same instants back (to the minute).
namespace LastAdapter {

inline const QString toolPath = QStringLiteral("/usr/bin/last");
inline const QString logPath = QStringLiteral("/var/log/wtmp");
// The newest records come first, so the tail we keep is bounded by asking
// only for reboot and shutdown records.
inline constexpr qint64 outputTail = 1048576;
inline constexpr double timeout = 15;

// Full ISO-8601 times with their offset (so years and zones are never
// guessed), system records included, only the reboot and shutdown entries.
QStringList arguments(const QString &log);

// The shutdown records of `last -x --time-format iso` output and the boot
// records that followed another boot with no shutdown between them (the
// boots after a crash), in output order. A boot that followed a shutdown, and
// the oldest boot (whose past the log doesn't show), are left out: on Linux a
// clean power-off can lie hours before the next boot. Every other line
// (sessions, runlevels, "crash" and "down" ends, the closing "wtmp begins"
// line) is dropped.
QString normalise(const QString &output, const QTimeZone &timeZone);

// Runs the tool and normalises its output; empty (no history) when the tool
// or its log is missing.
QString history(const QTimeZone &timeZone, const QString &tool = toolPath,
                const QString &log = logPath);

} // namespace LastAdapter
} // namespace korvane
