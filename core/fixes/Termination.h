#pragma once

#include "core/diagnosis/FixModel.h"
#include "platform/Clock.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// Where each target of one termination run ended up. Every target lands in
// exactly one list.
struct TerminationReport {
    // Signalled and gone: first those gone at the check right after the
    // signals, then, poll by poll, those found gone later.
    QList<Target> exited;
    // Signalled and still alive when the run ended, in input order.
    QList<Target> stillRunning;
    // Not signalled: refused, gone or changed, or the signal failed.
    QList<Target> skipped;
    // Not signalled because they are stopped.
    QList<Target> paused;

    // What to show beside a fix that was carried out; absent when there is
    // nothing to say. Never mentions how many exited.
    std::optional<QString> note() const;
    // Why the fix counts as failed; absent when something was stopped.
    std::optional<QString> failure() const;

    friend bool operator==(const TerminationReport &, const TerminationReport &) = default;
};

// Asks each target to quit once with SIGTERM and watches for a while whether
// it went. Nothing is ever forced: no SIGKILL, no second signal, no retry.
namespace Termination {

// What the fix flow passes.
inline constexpr double defaultTimeout = 5.0;
inline constexpr double defaultPoll = 0.25;

// Signal results with a meaning of their own; any other result skips the target.
inline constexpr int32_t signalSent = 0;
inline constexpr int32_t targetStopped = 16;
// What a target whose path can't be handed to the native layer gets.
inline constexpr int32_t targetRefused = 1;

using SignalFn = std::function<int32_t(const Target &)>;
using AliveFn = std::function<bool(const Target &)>;
using SleepFn = std::function<void(double seconds)>;

// SIGTERM through the native layer, after it has re-identified the process.
int32_t signalTarget(const Target &target);
// True while the process exists with the same start time and is not a zombie.
bool isAlive(const Target &target);

// Blocks the calling thread in `sleep` only, so it belongs on a background
// thread. Elapsed time is the sum of the requested pauses, not a clock
// reading. A poll interval that is not above zero would never advance, so
// it ends the run after the first check, as a timeout of zero does.
TerminationReport run(const QList<Target> &targets, double timeout, double poll,
                      const SignalFn &signal, const AliveFn &alive, const SleepFn &sleep);

// The live run: native signal and liveness test, pauses on the given clock.
TerminationReport run(const QList<Target> &targets, double timeout = defaultTimeout,
                      double poll = defaultPoll, Clock &clock = SystemClock::shared());

} // namespace Termination
} // namespace korvane
