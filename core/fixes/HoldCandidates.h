#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// Which process trees may be paused (a coding agent with what it started, or
// a build or test run), and the two signals that pause and resume one target.
// Value code over one snapshot; the book of held items keeps the state.

namespace korvane {

class SnapshotFacts;

// One process subtree of the user's own that may be held.
struct HoldCandidate {
    enum class Kind { agent, tool };

    // The root process's identity key.
    QString id;
    Kind kind = Kind::agent;
    QString label;
    // The subtree, root first.
    QList<Target> targets;
    uint64_t bytes = 0;
    bool workingNow = false;
    // The root is a terminal's foreground job.
    bool terminalJob = false;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString &raw);

    friend bool operator==(const HoldCandidate &, const HoldCandidate &) = default;
};

namespace Hold {

// Smallest subtree footprint worth offering: 400 MiB.
inline constexpr uint64_t minimumBytes = 419'430'400;
// Seconds a hold lasts before it resumes by itself.
inline constexpr double duration = 1200.0;
// A process is working when above this CPU percent of one core...
inline constexpr double workingCPU = 2.0;
// ...or when it was last active less than this many seconds ago.
inline constexpr double workingWithin = 120.0;

// Executable names of build and test tools, lower case.
const QSet<QString> &tools();

bool holdable(const ProcessRecord &record, const Snapshot &snapshot);
std::optional<QString> toolName(const ProcessRecord &record);
// Sorted: idle before working, then larger first; ties keep agents before tools.
QList<HoldCandidate> candidates(const Snapshot &snapshot, const QSet<QString> &excluding,
                                uint64_t minimum,
                                const ProcessNaming::Context &context = ProcessNaming::Context::system());
// The same over the facts of a reading, whose recognitions and index it shares.
QList<HoldCandidate> candidates(const SnapshotFacts &facts, const QSet<QString> &excluding, uint64_t minimum,
                                const ProcessNaming::Context &context = ProcessNaming::Context::system());
bool workingNow(const QList<ProcessRecord> &processes, const Snapshot &snapshot);

// SIGSTOP (resume false) or SIGCONT (resume true) after the native layer has
// re-identified the process: 0 sent, 1 refused, 3 gone or changed, else errno.
int32_t signal(const Target &target, bool resume);
// The same process still exists and is stopped; for a target recorded without
// its start ticks, also a stopped process that may be it (see stillFrozenAt).
bool stillFrozen(const Target &target);
// The same two reading another /proc tree (nullptr: the real one); the signal
// still goes to the real process.
int32_t signalAt(const char *procRoot, const Target &target, bool resume);
bool stillFrozenAt(const char *procRoot, const Target &target);

} // namespace Hold
} // namespace korvane
