/*
 * Turns each reading into the list of agent sessions, their servers and a run-out warning, then
 * compares the sessions' total with the user's limit. ingest() drives all of this and keeps a copy
 * of the reading, without which close() and confirmClose() do nothing. A close builds a finding
 * from that copy, waits for the user's word if the session is still in use, and goes through run()
 * to the fix flow, which is given a check to repeat on fresh data.
 */
#include "app/model/AgentsModel.h"

#include "app/model/AppModel.h"
#include "app/model/Page.h"
#include "app/model/RecoveryModel.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/AgentRecognition.h"

namespace korvane {

// The notices start from the date that budgetTick() stored, so one sent before a restart still
// counts.
AgentsModel::AgentsModel(RecoveryModel &recovery, SettingsStore &defaults, QDateTime now, QString registryFolder,
                         QObject *parent)
    : QObject(parent),
      m_recovery(recovery),
      m_defaults(defaults),
      m_registryFolder(registryFolder.isEmpty() ? ClaudeSessionRegistry::directory() : std::move(registryFolder)),
      m_readAt(std::move(now)),
      m_notices(defaults.dateValue(noticeSentKey))
{
}

bool AgentsModel::busy() const
{
    return m_recovery.fixing();
}

// Until the budget has been read, a change lives in memory only, and the first reading with a
// known memory size replaces it with the loaded one.
void AgentsModel::setBudget(const AgentBudget &budget)
{
    if (budget == m_budget)
        return;
    m_budget = budget;
    if (m_budgetLoaded)
        m_budget.save(m_defaults);
    Q_EMIT changed();
}

void AgentsModel::clearConfirming()
{
    if (!m_confirming)
        return;
    m_confirming.reset();
    Q_EMIT changed();
}

QHash<int32_t, AgentRecord> AgentsModel::records(const Snapshot &snapshot) const
{
    return records(SnapshotFacts(snapshot));
}

QHash<int32_t, AgentRecord> AgentsModel::records(const SnapshotFacts &facts) const
{
    const Snapshot &snapshot = facts.snapshot();
    QList<int32_t> pids;
    // Only this user's processes recognised as agents are looked up, so status files are loaded
    // for those pids alone.
    for (const ProcessRecord &process : snapshot.processes) {
        if (process.uid == snapshot.uid && facts.agentMatch(process, ProcessNaming::Context::system()))
            pids.append(process.pid);
    }
    return ClaudeSessionRegistry::load(pids, m_registryFolder);
}

void AgentsModel::ingest(const Snapshot &snapshot, const std::optional<MemoryForecast> &forecast)
{
    // The application the user came from stays "in front" while they look at
    // this one.
    for (const RunningApp &app : snapshot.sidecars.runningApps) {
        if (!app.isActive)
            continue;
        if (app.pid != snapshot.ownPID)
            m_frontBundle = app.path;
        // Only the first active application counts. If it is this one, or none is active, the
        // earlier path stays.
        break;
    }
    m_snapshot = snapshot;
    // The fix model's facts of this very snapshot hold what its diagnosis
    // recognised every process as; another snapshot gets facts of its own.
    const SnapshotFacts *shared = m_recovery.lastFacts();
    // Declared outside the branch because `shared` may point into it for the rest of the method.
    // The test below compares addresses, not contents.
    std::optional<SnapshotFacts> own;
    if (!shared || &shared->snapshot() != &snapshot)
        shared = &own.emplace(snapshot);
    const QHash<int32_t, AgentRecord> found = records(*shared);
    // The sessions come first, since the servers and the run-out warning are both worked out from
    // them.
    m_sessions = AgentSessions::sessions(*shared, found, m_frontBundle);
    m_servers = MCPServers::report(m_sessions, snapshot.now);
    m_runOut = AgentRunOut::warning(m_sessions, forecast);
    m_readAt = snapshot.now;
    m_loaded = true;

    // A reading with 0 physical memory puts the loading off to a later one; after it succeeds,
    // neither the size nor the budget is loaded again.
    if (!m_budgetLoaded && snapshot.sample.physical != 0) {
        m_physical = snapshot.sample.physical;
        m_budget = AgentBudget::load(m_defaults, m_physical);
        m_budgetLoaded = true;
    }
    Q_EMIT changed();
    budgetTick(snapshot.now);
}

void AgentsModel::budgetTick(const QDateTime &now)
{
    AppModel *app = m_recovery.app();
    if (!m_budgetLoaded || !app)
        return;
    const uint64_t total = AgentSessions::total(m_sessions);
    // A total exactly at the limit is not over it. due() is also told of readings below the limit.
    const bool over = m_budget.enabled && m_budget.limit() < total;
    if (!m_notices.due(over, now))
        return;
    // Counted as sent even when the gates below keep it from showing.
    m_defaults.setDate(noticeSentKey, now);
    if (!m_recovery.shieldWarnings() || app->paused() || app->alerts().alertSnoozed())
        return;
    const AgentBudgetNotices::Text text = AgentBudgetNotices::text(total, m_budget, m_sessions.size());
    m_recovery.deliverNotice(noticeID, text.title, text.body, noticeThread, rawValue(Page::agents));
}

void AgentsModel::close(const AgentSession &session)
{
    if (!m_recovery.app() || !m_snapshot)
        return;
    std::optional<Finding> finding = AgentSessions::closeFinding(session, *m_snapshot);
    if (!finding)
        return;
    // A session that is not finished, or is in front, is only remembered here; confirmClose()
    // carries on from there.
    if (session.state != AgentState::finished || session.inFront) {
        m_confirming = session;
        Q_EMIT changed();
        return;
    }
    // The task is dropped on purpose of the flow: a QCoro task starts at once and runs on without
    // its holder.
    run(std::move(*finding));
}

void AgentsModel::confirmClose()
{
    // Taken out before the signal, so listeners already see no open question and a second
    // confirmation finds nothing to close.
    std::optional<AgentSession> session = std::exchange(m_confirming, std::nullopt);
    Q_EMIT changed();
    if (!session || !m_snapshot)
        return;
    // Built again because a newer reading may have arrived while the question was open.
    std::optional<Finding> finding = AgentSessions::closeFinding(*session, *m_snapshot);
    if (!finding)
        return;
    run(std::move(*finding));
}

QCoro::Task<> AgentsModel::run(Finding finding)
{
    // The fix can outlast this object; the check then finds a null pointer and returns no finding.
    QPointer<AgentsModel> self(this);
    // Checked again on the fix flow's fresh reading, with the status files and
    // front application of that moment.
    RecoveryModel::Revalidate recheck = [self](const Finding &approved,
                                               const Snapshot &fresh) -> std::optional<Finding> {
        if (!self)
            return std::nullopt;
        return AgentSessions::revalidate(approved, fresh, self->records(fresh), self->m_frontBundle);
    };
    QCoro::Task<> fixing = m_recovery.fix(std::move(finding), false, false, std::move(recheck));
    co_await std::move(fixing);
}

} // namespace korvane
