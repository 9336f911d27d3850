#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/AgentBudget.h"
#include "core/diagnosis/AgentRunOut.h"
#include "core/diagnosis/AgentSessions.h"
#include "core/diagnosis/McpServerGroups.h"
#include "core/diagnosis/Snapshot.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <optional>

namespace korvane {

class SnapshotFacts;

class RecoveryModel;

// The coding-agent sessions of the latest reading, the MCP servers they
// started and the user's memory limit for all of them together. Fed once per
// reading; tells the user when the sessions go over the limit and hands a
// session's close to the fix flow. Main thread only.
class AgentsModel final : public QObject {
    Q_OBJECT

public:
    static inline const QString noticeSentKey = QStringLiteral("agentBudgetNoticeSent");
    static inline const QString noticeID = QStringLiteral("agent-budget");
    static inline const QString noticeThread = QStringLiteral("korvane-agents");

    // Reads the status files of these pids; the agents' own folder unless a
    // test gives another.
    AgentsModel(RecoveryModel &recovery, SettingsStore &defaults, QDateTime now,
                QString registryFolder = QString(), QObject *parent = nullptr);

    const QList<AgentSession> &sessions() const { return m_sessions; }
    const QDateTime &readAt() const { return m_readAt; }
    bool loaded() const { return m_loaded; }
    const MCPReport &servers() const { return m_servers; }
    const AgentBudget &budget() const { return m_budget; }
    // The page's switch and stepper; stored once the budget has been read.
    void setBudget(const AgentBudget &budget);
    uint64_t physical() const { return m_physical; }
    const std::optional<AgentRunOutWarning> &runOut() const { return m_runOut; }
    const std::optional<AgentSession> &confirming() const { return m_confirming; }
    // The dialog was cancelled or dismissed.
    void clearConfirming();
    const AgentBudgetNotices &notices() const { return m_notices; }
    const std::optional<QString> &frontBundle() const { return m_frontBundle; }
    // The fix flow is acting or measuring.
    bool busy() const;

    void ingest(const Snapshot &snapshot, const std::optional<MemoryForecast> &forecast);
    // Closes a finished session nobody is looking at at once; asks first for any other.
    void close(const AgentSession &session);
    void confirmClose();

Q_SIGNALS:
    void changed();

private:
    void budgetTick(const QDateTime &now);
    QCoro::Task<> run(Finding finding);
    QHash<int32_t, AgentRecord> records(const Snapshot &snapshot) const;
    QHash<int32_t, AgentRecord> records(const SnapshotFacts &facts) const;

    RecoveryModel &m_recovery;
    SettingsStore &m_defaults;
    QString m_registryFolder;

    QList<AgentSession> m_sessions;
    QDateTime m_readAt;
    bool m_loaded = false;
    MCPReport m_servers = MCPReport::empty();
    AgentBudget m_budget{false, 1};
    uint64_t m_physical = 0;
    std::optional<AgentRunOutWarning> m_runOut;
    bool m_budgetLoaded = false;
    AgentBudgetNotices m_notices;
    std::optional<AgentSession> m_confirming;
    std::optional<Snapshot> m_snapshot;
    std::optional<QString> m_frontBundle;
};

} // namespace korvane
