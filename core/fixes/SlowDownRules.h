#pragma once

#include "core/fixes/SlowBook.h"
#include "core/sampling/ProcessRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// Which busy processes the user may move into the background band, and the
// switch itself. The main application's slow-down model calls these on each
// reading of the process table and on the slow-down and back-to-normal buttons.

namespace korvane {

// For how many readings in a row each process has been busy.
struct BusyWatch {
    // Identity key -> consecutive busy readings, counted up to 3.
    QHash<QString, int> streak;

    void observe(const QList<ProcessRecord> &table);
    bool sustained(const QString &id) const;
};

namespace SlowDown {

// Percent of one core at or above which a process is busy in a reading.
inline constexpr double busyShare = 50.0;
inline constexpr int sustainedReadings = 3;
// Most processes offered at once.
inline constexpr qsizetype listed = 3;
// The priority a process reads while in the background band.
inline constexpr int32_t backgroundPriority = 4;

bool eligible(const ProcessRecord &process, uint32_t uid, int32_t ownPID, const QString &ownBundle);

// At most `listed` sustained-busy processes not yet slowed, busiest first;
// equal loads keep table order.
QList<ProcessRecord> candidates(const QList<ProcessRecord> &table, const BusyWatch &watch,
                                const QSet<QString> &slowed, uint32_t uid, int32_t ownPID,
                                const QString &ownBundle);

// "73% of a core", "1 core", "2.0 cores"; the absent marker when unknown.
QString usage(std::optional<double> cpu);

// Enters (switch on) or leaves the band for the re-identified process:
// 0 done, 1 not permitted, 3 gone or changed, 22 bad switch, else an error number.
int32_t set(const SlowedProcess::Identity &identity, bool slowed);

// The process's current scheduling priority; below 5 inside the band.
std::optional<int32_t> priority(int32_t pid);

bool took(std::optional<int32_t> priority);

} // namespace SlowDown
} // namespace korvane
