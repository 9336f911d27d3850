/*
 * Builds the list of the user's running agent sessions from one process snapshot and turns a
 * single session into a finding that closes it. Each outermost agent process becomes a session
 * with its process tree, state, host application and a reason if it can't be closed; the front
 * session is then marked and the list sorted by memory. An approved close goes through revalidate,
 * which rebuilds the sessions from a fresh snapshot and keeps only what is both still there and
 * approved. The code relies on the agent being the first entry of its session's processes.
 */
#include "core/diagnosis/AgentSessions.h"

#include "core/diagnosis/AgentSessionsDetector.h"
#include "core/diagnosis/Recovery.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessTree.h"

#include <QSet>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace korvane {

bool AgentSession::needsConfirmation() const
{
    return state == AgentState::finished ? inFront : true;
}

int AgentSession::helperCount() const
{
    // The agent itself is not a helper, hence the minus one; a session with an empty process list
    // would give -1.
    return int(processes.size()) - 1;
}

std::optional<double> AgentSession::idle(const QDateTime &now) const
{
    if ((state != AgentState::waiting && state != AgentState::finished) || !since)
        return std::nullopt;
    // If the clock was set back, since can lie after now; the negative span then counts as 0.
    return std::max(double(since->msecsTo(now)) / 1000.0, 0.0);
}

namespace AgentSessions {

namespace {

struct Host {
    QString name;
    QString bundle;
};

// The application the agent runs in: the first process up the parent chain,
// through this user's processes only, that lies inside an application folder.
std::optional<Host> hostOf(const ProcessRecord &agent, const ProcessIndex &own,
                           const ProcessNaming::Context &context)
{
    // Starting with the agent's own pid, this set ends the walk when parent links form a loop,
    // which can happen because pids are reused; maxHostSteps bounds it as well.
    QSet<int32_t> visited{agent.pid};
    int32_t current = agent.ppid;
    for (int step = 0; step < maxHostSteps; ++step) {
        const auto it = own.constFind(current);
        // Pid 1 and below is the top of the process tree, so no application is left to find; a
        // parent that belongs to another user is not in `own` and ends the search too.
        if (current <= 1 || it == own.constEnd() || visited.contains(current))
            return std::nullopt;
        visited.insert(current);
        if (const auto root = ProcessNaming::outerBundle(it->path, context))
            return Host{ProcessNaming::appDisplayName(root->path, context), root->path};
        current = it->ppid;
    }
    return std::nullopt;
}

std::optional<QString> blockedReason(const ProcessRecord &agent, const QList<ProcessRecord> &processes,
                                     const QSet<QString> &heldAncestors, const Snapshot &snapshot)
{
    // The order of the checks decides which text the user sees when several apply: running inside
    // the session comes first, then a hold, then protection.
    for (const ProcessRecord &process : processes) {
        if (process.pid == snapshot.ownPID)
            return blockedByOwnProcess;
    }
    for (const ProcessRecord &process : processes) {
        if (snapshot.isHeld(process))
            return blockedByHold;
    }
    // A hold can also concern a process that isn't in the session's own list, so the agent is
    // looked up among the ancestors of held processes as well.
    if (heldAncestors.contains(agent.id()))
        return blockedByHold;
    if (!agent.canControl(snapshot.uid, snapshot.ownPID))
        return blockedProtected;
    return std::nullopt;
}

std::optional<int64_t> growthOf(const QList<ProcessRecord> &processes)
{
    int64_t sum = 0;
    for (const ProcessRecord &process : processes) {
        // One missing reading makes the sum unknown; counting it as 0 would understate the growth.
        // AgentRunOut::warning skips sessions without a value.
        if (!process.growth)
            return std::nullopt;
        sum += *process.growth;
    }
    return sum;
}

QString closeID(const QString &sessionID)
{
    // Built from the session's identity key, so revalidate can find the session again by comparing
    // this id alone.
    return closeDetectorID + QLatin1Char('.') + sessionID;
}

} // namespace

QList<AgentSession> sessions(const Snapshot &snapshot, const QHash<int32_t, AgentRecord> &records,
                             const std::optional<QString> &frontBundle, const ProcessNaming::Context &context)
{
    return sessions(SnapshotFacts(snapshot), records, frontBundle, context);
}

QList<AgentSession> sessions(const SnapshotFacts &facts, const QHash<int32_t, AgentRecord> &records,
                             const std::optional<QString> &frontBundle, const ProcessNaming::Context &context)
{
    const Snapshot &snapshot = facts.snapshot();
    // The user's own processes by pid (the first record of a repeated pid),
    // made once an agent is found: most processes are none.
    std::optional<ProcessIndex> ownIndex;
    const auto ownByPID = [&]() -> const ProcessIndex & {
        if (!ownIndex) {
            ownIndex.emplace();
            for (const ProcessRecord &process : snapshot.processes) {
                if (process.uid == snapshot.uid && !ownIndex->contains(process.pid))
                    ownIndex->insert(process.pid, process);
            }
        }
        return *ownIndex;
    };
    const ProcessTree &tree = facts.ownTree();
    std::optional<QSet<QString>> heldAncestors;

    QList<AgentSession> result;
    for (const ProcessRecord &process : snapshot.processes) {
        if (process.uid != snapshot.uid)
            continue;
        const auto match = facts.agentMatch(process, context);
        // An agent started by another agent belongs to the outer session.
        if (!match || hasAgentAncestor(process, ownByPID(), context))
            continue;
        // Worked out once, at the first agent found, and shared by the sessions after it.
        if (!heldAncestors)
            heldAncestors = Recovery::ancestorsOfHeld(snapshot);

        AgentSession session;
        session.id = process.id();
        session.pid = process.pid;
        session.agent = match->label;
        session.project = projectLabel(process.cwd, context.home);
        session.processes = tree.tree(process);

        // Records are keyed by pid only, and a pid can be reused, so a hit here may describe an
        // earlier process; the name is taken further down only once the record is verified against
        // this one.
        const auto found = records.constFind(process.pid);
        const std::optional<AgentRecord> record =
            found == records.constEnd() ? std::nullopt : std::optional<AgentRecord>(*found);
        AgentStateRule::Reading reading = AgentStateRule::state(process, record, snapshot.now, context);
        session.state = reading.state;
        session.since = std::move(reading.since);
        session.waitingFor = std::move(reading.waitingFor);

        if (const auto host = hostOf(process, ownByPID(), context)) {
            session.host = host->name;
            session.hostBundle = host->bundle;
        }
        session.blocked = blockedReason(process, session.processes, *heldAncestors, snapshot);
        session.started = QDateTime::fromSecsSinceEpoch(qint64(process.startSec), Qt::UTC);
        session.bytes = Snapshot::footprint(session.processes);
        session.growth = growthOf(session.processes);
        if (record && AgentStateRule::verified(*record, process))
            session.name = record->name;
        result.append(std::move(session));
    }

    if (frontBundle) {
        // Several sessions can run in the front application, and just one is marked: the one whose
        // state changed last, or that started last where no change time is known. For changes at
        // 10:00 and 10:05 the second wins; on a tie the earlier in snapshot order stays.
        qsizetype front = -1;
        QDateTime latest;
        for (qsizetype i = 0; i < result.size(); ++i) {
            const AgentSession &session = result[i];
            // frontBundle holds a value here, so a session without a host compares as different
            // and is skipped.
            if (session.hostBundle != frontBundle)
                continue;
            const QDateTime changed = session.since.value_or(session.started);
            if (front < 0 || changed > latest) {
                front = i;
                latest = changed;
            }
        }
        if (front >= 0)
            result[front].inFront = true;
    }

    // Must come after the front session is marked, because `front` is an index into the unsorted
    // list. Equal sizes put the greater id first, the same tie rule as in AgentRunOut::warning, so
    // the order doesn't flip between readings.
    std::stable_sort(result.begin(), result.end(), [](const AgentSession &a, const AgentSession &b) {
        if (a.bytes != b.bytes)
            return a.bytes > b.bytes;
        return a.id > b.id;
    });
    return result;
}

uint64_t total(const QList<AgentSession> &sessions)
{
    uint64_t sum = 0;
    for (const AgentSession &session : sessions)
        sum += session.bytes;
    return sum;
}

std::optional<Finding> closeFinding(const AgentSession &session, const Snapshot &snapshot)
{
    if (session.blocked)
        return std::nullopt;
    QList<Target> targets;
    QStringList ids;
    for (const ProcessRecord &process : session.processes) {
        // A helper that can't be controlled or is on hold is left out without giving up the whole
        // close; only the loss of the agent itself does that, below.
        if (!AgentSessionsDetector::closable(process, snapshot))
            continue;
        targets.append(Target(process));
        ids.append(targets.last().processID);
    }
    // Never close the helpers while the agent itself stays: it would start them again.
    if (targets.isEmpty() || targets.first().processID != session.id)
        return std::nullopt;

    Finding finding;
    finding.id = closeID(session.id);
    finding.detectorID = closeDetectorID;
    finding.pack = Pack::leftovers;
    finding.title = session.agent + QStringLiteral(" session");
    if (session.project)
        finding.title += QStringLiteral(" in ") + *session.project;
    finding.explanation = QStringLiteral("Closes this session and everything it started.");
    finding.appName = session.agent;
    finding.targets = targets;
    finding.estimate = Estimate{session.bytes, Confidence::measured};
    finding.fix = Fix{QStringLiteral("Close session"),
                      QStringLiteral("Asks the session and what it started to quit. Nothing is forced."),
                      std::nullopt,
                      FixAction(FixAction::Terminate{targets}),
                      MeasureScope(MeasureScope::Processes{ids}),
                      false};
    finding.severity = Severity::suggest;
    finding.needsConfirmation = session.needsConfirmation();
    return finding;
}

std::optional<Finding> revalidate(const Finding &approved, const Snapshot &snapshot,
                                  const QHash<int32_t, AgentRecord> &records,
                                  const std::optional<QString> &frontBundle, const ProcessNaming::Context &context)
{
    // Only findings made by closeFinding carry this detector id; the idle-session findings of
    // AgentSessionsDetector are turned away here.
    if (approved.detectorID != closeDetectorID)
        return std::nullopt;

    // Everything is derived again rather than read from the approved finding, so state, front
    // session and blocking reason are current.
    const QList<AgentSession> current = sessions(snapshot, records, frontBundle, context);
    const auto session = std::find_if(current.cbegin(), current.cend(), [&](const AgentSession &candidate) {
        return closeID(candidate.id) == approved.id;
    });
    if (session == current.cend())
        return std::nullopt;

    std::optional<Finding> fresh = closeFinding(*session, snapshot);
    if (!fresh)
        return std::nullopt;
    // A close approved without a question must not run once it needs one.
    if (fresh->needsConfirmation && !approved.needsConfirmation)
        return std::nullopt;

    QSet<QString> approvedIDs;
    for (const Target &target : approved.targets)
        approvedIDs.insert(target.processID);
    QList<Target> kept;
    QStringList ids;
    uint64_t bytes = 0;
    // Approved agent, A and B against a fresh agent, B and C leaves agent and B: A has gone, and C
    // was not part of what the user agreed to. The fresh order is kept, so the agent stays first.
    for (const Target &target : fresh->targets) {
        if (!approvedIDs.contains(target.processID))
            continue;
        kept.append(target);
        ids.append(target.processID);
        bytes += target.footprint;
    }
    // The same rule as in closeFinding, applied again because the intersection may have dropped
    // the agent.
    if (kept.isEmpty() || kept.first().processID != session->id)
        return std::nullopt;

    // `fresh` is moved from here, so its targets must have been read before. The fields that
    // depend on the process list are then replaced with the narrowed one, and the bytes cover just
    // the kept targets.
    Finding result = std::move(*fresh);
    result.targets = kept;
    result.estimate = Estimate{bytes, Confidence::measured};
    result.fix->action = FixAction(FixAction::Terminate{kept});
    result.fix->scope = MeasureScope(MeasureScope::Processes{ids});
    result.fix->caution = std::nullopt;
    result.fix->restarts = false;
    result.steps.clear();
    result.agentsWorking.clear();
    return result;
}

} // namespace AgentSessions

} // namespace korvane
