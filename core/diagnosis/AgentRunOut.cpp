#include "core/diagnosis/AgentRunOut.h"

namespace korvane::AgentRunOut {

std::optional<AgentRunOutWarning> warning(const QList<AgentSession> &sessions,
                                          const std::optional<MemoryForecast> &forecast)
{
    if (!forecast || forecast->risk < MemoryRisk::warning)
        return std::nullopt;

    // The biggest grower, not the fastest: closing it frees the most. Equal
    // sizes go to the greater id so the choice doesn't flip between ticks.
    const AgentSession *chosen = nullptr;
    for (const AgentSession &session : sessions) {
        if (!session.growth || *session.growth < growthFloor)
            continue;
        if (!chosen || session.bytes > chosen->bytes
            || (session.bytes == chosen->bytes && session.id > chosen->id))
            chosen = &session;
    }
    if (!chosen)
        return std::nullopt;

    AgentRunOutWarning result;
    result.headline = forecast->headline;
    result.critical = forecast->risk == MemoryRisk::critical;
    result.sessionID = chosen->id;
    result.agent = chosen->agent;
    result.project = chosen->project;
    result.bytes = chosen->bytes;
    result.gained = uint64_t(*chosen->growth);
    return result;
}

} // namespace korvane::AgentRunOut
