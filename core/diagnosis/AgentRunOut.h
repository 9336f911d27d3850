#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/AgentSessions.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// The agent session to name when memory is about to run out.
struct AgentRunOutWarning {
    // The forecast's headline.
    QString headline;
    // The forecast's risk is critical, not just a warning.
    bool critical = false;
    QString sessionID;
    QString agent;
    std::optional<QString> project;
    uint64_t bytes = 0;
    // How much the session grew recently.
    uint64_t gained = 0;

    friend bool operator==(const AgentRunOutWarning &, const AgentRunOutWarning &) = default;
};

namespace AgentRunOut {

// The smallest recent growth (bytes) that makes a session a suspect.
inline constexpr int64_t growthFloor = 134217728;

// When the forecast warns, the largest session that is still growing by at
// least `growthFloor`; nothing otherwise.
std::optional<AgentRunOutWarning> warning(const QList<AgentSession> &sessions,
                                          const std::optional<MemoryForecast> &forecast);

} // namespace AgentRunOut
} // namespace korvane
