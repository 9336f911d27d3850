#pragma once

#include "core/diagnosis/AgentBudget.h"
#include "core/diagnosis/AgentRunOut.h"
#include "core/diagnosis/AgentSessions.h"
#include "core/diagnosis/McpServerGroups.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

class QSpinBox;

#include <memory>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

class Card;
class Divider;
class KitLabel;
class Meter;
class Metric;
class Note;
class Row;
class SymbolImage;
class ToggleRow;
class Well;
template <typename Key, typename Row>
class KeyedRows;

// The agents page's content over plain values: the same values give the
// same page. Its cards are built once; setValues() changes their texts and
// figures, keeps one row per session and per server, and shows or hides
// the cards. Close presses and limit changes go out through callbacks.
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
    ~AgentsContent() override;

    void setValues(Values values);
    const Values &values() const { return m_values; }

    // The row shown for a session (by its id) or a server group (by its name), or null.
    QWidget *sessionRow(const QString &id) const;
    QWidget *serverRow(const QString &name) const;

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
    class SessionRow;
    class ServerRow;

    QWidget *makeRunOut();
    QWidget *makeSummary();
    QWidget *makeTable();
    QWidget *makeServers();
    QWidget *makeLimit();
    void showRunOut();
    void showSummary();
    void showServers();
    void showLimit();
    void budgetChosen(const AgentBudget &budget);

    Values m_values;
    QWidget *m_loading = nullptr;
    QWidget *m_none = nullptr;
    // Run-out note
    Well *m_runOut = nullptr;
    SymbolImage *m_runOutSymbol = nullptr;
    KitLabel *m_runOutHeadline = nullptr;
    KitLabel *m_runOutDetail = nullptr;
    // Summary
    QWidget *m_summary = nullptr;
    Metric *m_sessions = nullptr;
    Metric *m_working = nullptr;
    Metric *m_waiting = nullptr;
    Metric *m_memory = nullptr;
    Meter *m_meter = nullptr;
    Note *m_overNote = nullptr;
    KitLabel *m_limitLine = nullptr;
    // Sessions and servers
    QWidget *m_table = nullptr;
    std::unique_ptr<KeyedRows<QString, SessionRow>> m_sessionRows;
    QWidget *m_servers = nullptr;
    KitLabel *m_serversHeadline = nullptr;
    std::unique_ptr<KeyedRows<QString, ServerRow>> m_serverRows;
    // Limit
    QWidget *m_limit = nullptr;
    ToggleRow *m_limitToggle = nullptr;
    Divider *m_limitDivider = nullptr;
    Row *m_limitRow = nullptr;
    QSpinBox *m_stepper = nullptr;
};

} // namespace korvane
