#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// Remembers, for a day, the client apps (desktop AI apps, agent command-line
// tools) seen at each pid, so that the responsible pid of an MCP server can
// still be recognised as a client app after that app has quit. Keyed by pid
// with the start time beside it, which tells the client apart from a later
// process that reuses its pid. A plain value without a clock: the owner feeds
// it every pass and copies `seen` into the snapshot's side inputs.
struct ClientMemory {
    // One client process as last seen.
    struct Seen {
        uint64_t startSec = 0;
        uint64_t startUsec = 0;
        QString name;
        // The last reading at which the process was present.
        QDateTime lastSeen;

        // Keys "startSec", "startUsec", "name", "lastSeen" (ISO-8601).
        QJsonObject toJson() const;
        // Absent unless all four keys are present with their types.
        static std::optional<Seen> fromJson(const QJsonValue &json);

        friend bool operator==(const Seen &, const Seen &) = default;
    };

    // Gives the client name of a process, or nothing when it is not a client
    // (the process-tree predicate `clientName(for:)`).
    using ClientNamer = std::function<std::optional<QString>(const ProcessRecord &)>;

    // An entry not refreshed for this many seconds is dropped.
    static constexpr int64_t keep = 86400;
    // The most entries kept.
    static constexpr qsizetype cap = 400;

    QHash<int32_t, Seen> seen;

    // Takes the processes of one pass and the time of that pass. A client
    // refreshes its pid's entry; another process at a remembered pid (another
    // start time) ends that entry, since the remembered client is gone and its
    // pid now names someone else.
    void record(const QList<ProcessRecord> &processes, const QDateTime &now,
                const ClientNamer &clientName);

    // The remembered client that may have started `server`, given the server's
    // responsible pid: only when that client started no later than the server,
    // was still seen at or after the server's start, and no other process holds
    // its pid now (`byPID`: this pass's processes by pid).
    static std::optional<Seen> clientOf(const ProcessRecord &server, int32_t responsiblePID,
                                        const QHash<int32_t, Seen> &pastClients,
                                        const QHash<int32_t, ProcessRecord> &byPID);

    friend bool operator==(const ClientMemory &, const ClientMemory &) = default;
};

} // namespace korvane
