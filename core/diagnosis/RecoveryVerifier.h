#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Measurement.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/Sample.h"
#include "platform/AppRoots.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// Measures a fix's scope on one process table and machine reading, before the
// fix and after it settled, so a receipt states what was really freed.
// Pure functions: they read nothing of the system and keep no state.
namespace RecoveryVerifier {

// The window of recent swap-in readings a measurement takes the median of.
inline constexpr double swapInWindow = 60.0;

// `history` oldest first, `sample` the current reading.
Measurement measure(const MeasureScope &scope, const QList<ProcessRecord> &processes,
                    const QList<Sample> &history, const Sample &sample);

// The footprint of everything the scope names, each process once.
uint64_t scopeBytes(const MeasureScope &scope, const QList<ProcessRecord> &processes);

// The processes inside the bundle that were not started by another one inside
// it, with all their descendants wherever their executables lie.
uint64_t treeBytes(const QString &bundle, const QList<ProcessRecord> &processes);

// Never negative: 0 when the scope holds as much or more than before.
uint64_t freed(const Measurement &before, const Measurement &after);

// The TCP ports a process listens on now; absent when they can't be told.
using ListeningPorts = std::function<std::optional<QList<uint16_t>>(int32_t pid)>;

// The processes, in list order, that are a target started again: under a
// new identity, no earlier than one second before `since`, of the target's
// user, and either running the target's command (path and redacted
// arguments, so a service manager restarting the same unit counts) where the
// target ran (its working folder, and one of its ports where it listened on
// any and `listening` tells the new process's), or, for a target inside an
// application's folder, the same application (it relaunched itself, perhaps
// with other arguments, from wherever the desktop starts it). An
// interpreter's path is shared by unrelated programs, so the path alone never
// makes a copy; and the same command in another project is another program.
QList<ProcessRecord> respawned(const QList<Target> &targets, const QDateTime &since,
                               const QList<ProcessRecord> &processes,
                               const AppRoots &roots = AppRoots::system(), const ListeningPorts &listening = {});

} // namespace RecoveryVerifier
} // namespace korvane
