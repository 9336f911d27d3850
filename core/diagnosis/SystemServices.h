#pragma once

#include "core/diagnosis/Snapshot.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace korvane {

// One operating-system service that holds much memory, counted over all its
// copies. No fix may stop it; a restart clears it.
struct SystemService {
    // The process name shared by every copy.
    QString process;
    // A plain-language title from the system-work catalogue.
    std::optional<QString> title;
    uint64_t bytes = 0;
    int copies = 0;

    friend bool operator==(const SystemService &, const SystemService &) = default;
};

namespace SystemServices {

// The smallest total a service must hold to be listed (1 GiB).
inline constexpr uint64_t minimum = 1073741824;

// Name prefixes of system workers that serve applications; their memory is
// the applications' doing.
const QStringList &appWorkers();

// Where the system's own programs live, in the order they are tried.
const QStringList &systemLocations();

// A shared library folder that also holds applications: only processes of
// other users count as services there, this user's are their own programs.
const QStringList &otherUsersLocations();

// Whether the process is one of the system's own services: under a system
// location, not attributed to an application, not an application worker and
// not part of an ordinary running application. `currentUID` is this user's.
bool isSystemService(const ProcessRecord &process, const QList<RunningApp> &runningApps,
                     uint32_t currentUID);

// The system services holding at least `atLeast` bytes together, one entry
// per process name, largest first.
QList<SystemService> large(const QList<ProcessRecord> &processes,
                           const QList<RunningApp> &runningApps, uint64_t atLeast,
                           uint32_t currentUID);

// The advice shown with the list; nothing for an empty list.
std::optional<QString> advice(const QList<SystemService> &services);

} // namespace SystemServices
} // namespace korvane
