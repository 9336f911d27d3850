#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// Which running copy of a program keeps the job: the one the user's service
// manager started (it reports as a child of pid 1), then the one started
// first, then the lower pid. Every copy reaches the same answer.
namespace InstanceGuard {

struct Instance {
    int32_t pid = 0;
    std::optional<QDateTime> launched; // absent counts as latest
    bool serviceManaged = false;

    bool operator==(const Instance &) const = default;
};

struct HelperStart {
    enum class Kind { afterDelay, none, now };
    Kind kind = Kind::none;
    double seconds = 0; // for afterDelay

    bool operator==(const HelperStart &) const = default;
};

std::optional<Instance> keeper(const QList<Instance> &instances);
bool shouldYield(const Instance &me, const QList<Instance> &others);

std::optional<QDateTime> startTime(int32_t pid);

// The running copies of this user whose executable is `executable`, besides
// `ownPID`, read from the process table. Never matched by name.
QList<Instance> otherInstances(const QString &executable, int32_t ownPID);

// The copy this program must step aside for, or absent when it keeps the job
// (also when that copy vanished meanwhile). `executable` empty: this program's.
std::optional<Instance> keeperToYieldTo(const QString &executable, int32_t ownPID);

HelperStart helperStart(bool running, bool justRegistered, bool replacingOutdated,
                        bool startPending);

} // namespace InstanceGuard

} // namespace korvane
