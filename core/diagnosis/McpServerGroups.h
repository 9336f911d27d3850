#pragma once

#include "core/diagnosis/AgentSessions.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <utility>

namespace korvane {

// One MCP server name across every agent session.
struct MCPServerGroup {
    QString name;
    // Server processes of this name, over all sessions.
    int64_t copies = 0;
    // Distinct sessions they run in.
    int64_t sessions = 0;
    // The servers and everything below them.
    uint64_t bytes = 0;

    friend bool operator==(const MCPServerGroup &, const MCPServerGroup &) = default;
};

// Every session starts its own copy of each configured server; this sums them.
struct MCPReport {
    // Largest first, then by name.
    QList<MCPServerGroup> groups;
    // Sessions running at least one server.
    int64_t sessions = 0;
    uint64_t bytes = 0;

    // No groups, no sessions, no bytes; one shared value.
    static const MCPReport &empty();

    bool isEmpty() const { return groups.isEmpty(); }
    // "3 servers × 2 sessions = 1.5 GB".
    QString headline() const;

    friend bool operator==(const MCPReport &, const MCPReport &) = default;
};

// Finds the MCP servers inside agent sessions and names them alike across sessions.
namespace MCPServers {

// The longest server name, in characters.
inline constexpr qsizetype maxNameLength = 60;

// Ordinary tools agents run as children, never servers.
const QSet<QString> &tools();

// The servers of one session with the memory of each server's tree, in the
// order of the session's processes: the agent's children, direct or through
// a shell, that are an MCP server or run one.
QList<std::pair<ProcessRecord, uint64_t>> servers(const AgentSession &session, const QDateTime &now,
                                                  const ProcessNaming::Context &context =
                                                      ProcessNaming::Context::system());

// The server's name as the report shows it.
QString name(const ProcessRecord &process,
             const ProcessNaming::Context &context = ProcessNaming::Context::system());

MCPReport report(const QList<AgentSession> &sessions, const QDateTime &now,
                 const ProcessNaming::Context &context = ProcessNaming::Context::system());

} // namespace MCPServers
} // namespace korvane
