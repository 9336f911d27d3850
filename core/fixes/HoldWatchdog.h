#pragma once

#include "core/fixes/HoldBook.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// A held tree must come back even when no program of ours runs at the end of
// its hold: a separate shell sleeps until shortly after the end and then sends
// SIGCONT. It re-checks each process's start time right before the signal, so
// a pid that meanwhile belongs to another process is never resumed.

namespace korvane {
namespace HoldWatchdog {

// Seconds the watchdog waits past the hold's end, so the programs' own
// expiry usually comes first.
inline constexpr int64_t grace = 5;
inline constexpr int64_t minimumSleep = 1;

// What turns a recorded start time back into the kernel's start ticks, the
// form the shell can compare with /proc/PID/stat.
struct Boot {
    uint64_t btime = 0; // seconds since 1970
    uint64_t hz = 0;    // clock ticks per second

    // Absent when the boot time can't be read.
    static std::optional<Boot> current();

    friend bool operator==(const Boot &, const Boot &) = default;
};

// The start ticks of a recorded process: the recorded ticks, else (targets
// recorded before they were kept) those its start time gives with this boot
// time; absent when it can't have come from this boot.
std::optional<uint64_t> startTicks(const Target &target, const Boot &boot);

// The arguments for "/bin/sh" that resume the item's targets, last first, at
// its end plus the grace, each only while its start ticks still match.
// Only numbers reach the script.
QStringList command(const HeldItem &item, const QDateTime &now, const Boot &boot);

// Starts the watchdog held back: its process exists (pid and start time
// known) but runs the shell only on `release(true)`, once its record is
// written. Absent when it could not be started or its start time read.
std::optional<HoldBook::WatchdogStart> startHeldBack(const HeldItem &item, const QDateTime &now,
                                                     const QString &shell = QStringLiteral("/bin/sh"));

// Starts the watchdog and lets it run at once; absent when the shell could
// not be started or its start time read.
std::optional<HeldItem::Watchdog> start(const HeldItem &item, const QDateTime &now,
                                        const QString &shell = QStringLiteral("/bin/sh"));

// Records the watchdog in the book at `book`, then lets it run; absent when
// the shell could not be started or its start time read, or the item is no
// longer in the book (then it never runs).
std::optional<HeldItem::Watchdog> arm(const HeldItem &item, const QDateTime &now,
                                      const QString &book,
                                      const QString &shell = QStringLiteral("/bin/sh"));

// Ends the shell, only if it is still that same process of our own user; the
// shell ends its own sleep on the way out.
void cancel(const HeldItem::Watchdog &watchdog);

} // namespace HoldWatchdog
} // namespace korvane
