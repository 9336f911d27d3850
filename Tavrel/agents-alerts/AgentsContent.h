#pragma once

#include "TavrelCore/diagnosis/AgentBudget.h"
#include "TavrelCore/diagnosis/AgentRunOut.h"
#include "TavrelCore/diagnosis/AgentSessions.h"
#include "TavrelCore/diagnosis/McpServerGroups.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// The agents page's content, made from plain values: the same values give
// the same page. Close presses and limit changes go out through callbacks.
class AgentsContent : public QWidget {
    Q_OBJECT

public:
    struct Values {
        bool loaded = false;
        QList<AgentSession> sessions;
        MCPReport servers;
        AgentBudget budget{false, 1};
        uint64_t physical = 0;
        std::optional<AgentRunOutWarning> runOut;
        QDateTime readAt;
        bool busy = false;
        std::function<void(const AgentSession &)> onClose;
        std::function<void(const AgentBudget &)> onBudget;
    };

    explicit AgentsContent(Values values, QWidget *parent = nullptr);

    // The installed memory in whole gigabytes, as the limit's stepper allows.
    static qint64 installed(uint64_t physical);
    // "—" unless the session waits or has finished.
    static QString idleText(const AgentSession &session, const QDateTime &readAt);
    // A state's title and its explanation.
    static QString stateHelp(AgentState state);
    // Below the meter: the excess or the total against the limit.
    static QString limitLine(uint64_t total, const AgentBudget &budget);
    static QString closeLabel(const AgentSession &session);

private:
    QWidget *runOutNote(const AgentRunOutWarning &warning);
    QWidget *summary();
    QWidget *table();
    QWidget *sessionRow(const AgentSession &session);
    QWidget *serverTable();
    QWidget *limitCard();

    Values m_values;
};

} // namespace korvane
