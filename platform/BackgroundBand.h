#pragma once

#include "platform/Clock.h"

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// The background band: a process there gets processor time and disk access
// only when nothing else wants them. It is entered only where the same user
// can leave it again: natively (idle scheduling and the idle I/O class) when
// the caller may undo that, otherwise by moving the process into a systemd
// user scope of ours whose CPU weight is idle. Where neither is possible the
// request is refused, so a process is never left slowed for good.
namespace BackgroundBand {

// What a priority reading shows inside the band, and outside it.
inline constexpr int32_t bandPriority = 4;
inline constexpr int32_t normalPriority = 31;

// Seconds to wait for the user manager to move a process into its scope.
inline constexpr double scopeWait = 2.0;

// Where the kernel's process and control-group files are read.
struct Roots {
    QString proc = QStringLiteral("/proc");
    QString cgroup = QStringLiteral("/sys/fs/cgroup");
};

// "korvane-slow-<pid>.scope".
QString scopeName(int32_t pid);

// Switches the band on or off for one re-identified process. 0 done; 1 not
// permitted (protected or not ours, or no way to enter the band that could
// be undone); 3 gone or changed; 22 bad switch; otherwise an error number.
int32_t set(int32_t pid, uint64_t startSec, uint64_t startUsec, uint32_t uid, const QString &path,
            uint32_t on, Clock &clock = SystemClock::shared());
// The same with the start ticks since boot (nonzero: re-identified by them,
// which a step of the wall clock can't move).
int32_t set(int32_t pid, uint64_t startSec, uint64_t startUsec, uint64_t startTicks, uint32_t uid,
            const QString &path, uint32_t on, Clock &clock = SystemClock::shared());

// The scope route alone, on the given bus (the session bus in the programs).
// The identity must have been checked by the caller.
int32_t setThroughScope(int32_t pid, uint32_t on, const QDBusConnection &bus, Clock &clock);

// `bandPriority` while the process is in the band (idle scheduling of its
// main thread, or an idle control group), else `normalPriority`; nothing
// when the process cannot be read.
std::optional<int32_t> priority(int32_t pid, const Roots &roots = {});

} // namespace BackgroundBand
} // namespace korvane
