#pragma once

#include "platform/SessionLock.h"

#include <QString>

#include <memory>
#include <optional>

namespace korvane {

// Which running copy of a program keeps the job: one per user session,
// whatever path it was started from. The copy holding the program's lock in
// the session's runtime folder keeps it; a copy of another session (its own
// runtime folder) never counts. Without a runtime folder of this user there
// is no session to tell apart and every copy keeps the job.
namespace InstanceGuard {

// The lock names of the two programs.
inline const QString mainApp = QStringLiteral("korvane-main");
inline const QString watcher = QStringLiteral("korvane-watch");

struct Claim {
    // Held for the life of the copy that keeps the job.
    std::unique_ptr<SessionLock> lock;
    // Another copy of this session keeps the job.
    bool yields = false;
};

// Takes the job for `program` in `folder` (or this session's runtime
// folder) when no other copy holds it.
Claim claim(const QString &program);
Claim claim(const std::optional<QString> &folder, const QString &program);

// The copy of this session that keeps the job, once it has said who it is.
std::optional<SessionLock::Holder> keeper(const QString &program);
// Whether a copy of this session keeps the job.
bool running(const QString &program);

struct HelperStart {
    enum class Kind { afterDelay, none, now };
    Kind kind = Kind::none;
    double seconds = 0; // for afterDelay

    bool operator==(const HelperStart &) const = default;
};

HelperStart helperStart(bool running, bool justRegistered, bool replacingOutdated,
                        bool startPending);

} // namespace InstanceGuard

} // namespace korvane
