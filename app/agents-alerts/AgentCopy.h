#pragma once

#include "core/diagnosis/AgentRunOut.h"
#include "core/diagnosis/AgentSessions.h"
#include "core/diagnosis/McpServerGroups.h"

#include <QString>

namespace korvane {

// The agents page's longer sentences.
namespace AgentCopy {

// The close dialog's message for a session.
QString confirm(const AgentSession &session);
// "The Claude Code session in api is the biggest one still growing: …".
QString runOut(const AgentRunOutWarning &warning);
// The second line of a session's row: agent · host · opened <date>.
QString detail(const AgentSession &session);
// "3 copies", "4 in 3 sessions".
QString copies(const MCPServerGroup &group);
// The first line of a session's row.
QString title(const AgentSession &session);
// The session's own name beside its title, when it says something more.
std::optional<QString> subtitle(const AgentSession &session);

} // namespace AgentCopy

} // namespace korvane
