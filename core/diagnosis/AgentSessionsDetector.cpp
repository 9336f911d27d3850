/*
 * Finds agent sessions that have been quiet for a while and offers to close them together with
 * their helpers. detect walks the closable processes, takes the outermost agents, measures their
 * quiet time with quietFor and sorts them into two groups: long idle with good evidence, and
 * merely idle. finding then turns a group into at most one finding, with its wording, memory
 * estimate and closing order. Quiet time rests on the activity records in the snapshot's sidecars,
 * so it can't reach further back than those have been observed.
 */
#include "core/diagnosis/AgentSessionsDetector.h"

#include "core/sampling/Display.h"
#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessTree.h"
#include "platform/DateCoding.h"

#include <QSet>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

QStringList sortedDistinct(const QStringList &texts)
{
    // Duplicates go and the rest is sorted, so the texts built from the list don't depend on the
    // order of the processes in the snapshot.
    QStringList result = texts;
    result.removeDuplicates();
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

AgentSessionsDetector::AgentSessionsDetector(QString id, Pack pack, const ProcessNaming::Context &naming)
    : Detector(std::move(id), pack), m_naming(&naming)
{
}

bool AgentSessionsDetector::closable(const ProcessRecord &process, const Snapshot &snapshot)
{
    // Also used by AgentSessions::closeFinding, so a change here affects single-session closes as
    // well.
    return process.canControl(snapshot.uid, snapshot.ownPID) && !snapshot.isHeld(process);
}

std::optional<double> AgentSessionsDetector::quietFor(const ProcessRecord &process,
                                                      const QList<ProcessRecord> &tree,
                                                      const Snapshot &snapshot)
{
    // The whole tree has to be below the limit together: a busy helper keeps its session from
    // counting as quiet. A member without a reading leaves the question open, and the session is
    // not reported.
    double cpu = 0;
    for (const ProcessRecord &member : tree) {
        if (!member.cpu)
            return std::nullopt;
        cpu += *member.cpu;
    }
    if (cpu >= cpuLimit)
        return std::nullopt;

    const Sidecars &sidecars = snapshot.sidecars;
    // Observation that starts after the snapshot's time means the clock moved, and no span can be
    // measured from it.
    if (sidecars.observingSince > snapshot.now)
        return std::nullopt;

    const QDateTime start = QDateTime::fromSecsSinceEpoch(qint64(process.startSec), Qt::UTC);
    // Nothing is known from before observation began, and the process did nothing before it
    // started; the later of the two is the earliest moment quiet can be counted from.
    const QDateTime floor = std::max(sidecars.observingSince, start);

    std::optional<QDateTime> active;
    for (const ProcessRecord &member : tree) {
        const auto it = sidecars.lastActive.constFind(member.id());
        if (it != sidecars.lastActive.constEnd() && (!active || *it > *active))
            active = *it;
    }
    // With no recorded activity the session has been quiet for as long as it could be watched.
    QDateTime last = active.value_or(floor);

    if (sidecars.lastWorked) {
        const QDateTime workFloor =
            std::max(start, sidecars.workObservedSince.value_or(sidecars.observingSince));
        // The latest work of any member counts for the whole session. Work at 12:00 replaces
        // activity at 13:50, so at 14:00 the session has been quiet for two hours, not ten
        // minutes.
        std::optional<QDateTime> worked;
        for (const ProcessRecord &member : tree) {
            const auto it = sidecars.lastWorked->constFind(member.id());
            if (it != sidecars.lastWorked->constEnd() && (!worked || *it > *worked))
                worked = *it;
        }
        // Recorded work since observation began is the truth; without any,
        // the session counts as quiet only since work could be seen.
        if (worked && *worked >= workFloor)
            last = *worked;
        else
            last = std::min(last, workFloor);
    }

    // The second span caps the first: with a last activity at 12:00 but observation only since
    // 13:00, the result at 14:00 is one hour, not two. A negative span becomes 0.
    const double quiet = std::min(DateCoding::secondsBetween(last, snapshot.now), DateCoding::secondsBetween(floor, snapshot.now));
    return std::max(quiet, 0.0);
}

QList<Finding> AgentSessionsDetector::detect(const Snapshot &snapshot) const
{
    return detect(SnapshotFacts(snapshot));
}

QList<Finding> AgentSessionsDetector::detect(const SnapshotFacts &facts) const
{
    const Snapshot &snapshot = facts.snapshot();
    QList<bool> candidates;
    candidates.reserve(snapshot.processes.size());
    // One flag per process in snapshot order; the tree and the loop below both rely on the two
    // lists having the same indexes.
    for (const ProcessRecord &process : snapshot.processes)
        candidates.append(closable(process, snapshot));
    const ProcessTree candidateTree(snapshot.processes, candidates);

    QList<Item> longIdleItems;
    QList<Item> idleItems;
    for (qsizetype i = 0; i < snapshot.processes.size(); ++i) {
        const ProcessRecord &process = snapshot.processes[i];
        // An agent started by another agent is skipped, so it isn't counted as a session of its
        // own.
        if (!candidates[i] || !facts.agentMatch(process, *m_naming) || facts.hasAgentAncestor(process, *m_naming))
            continue;
        QList<ProcessRecord> tree = candidateTree.levels(process);
        const auto quiet = quietFor(process, tree, snapshot);
        if (!quiet || *quiet < idleAfter)
            continue;
        // Evidence that this is a real session: a hint on the agent itself, or an MCP server among
        // its helpers. The agent's own process is left out of that second test, so it can't vouch
        // for itself.
        bool sure = agentHasOriginHint(process, *m_naming);
        if (!sure) {
            const QString self = process.id();
            sure = std::any_of(tree.cbegin(), tree.cend(), [&](const ProcessRecord &member) {
                return member.id() != self && facts.isMCPServer(member);
            });
        }
        Item item{process, std::move(tree), *quiet};
        // Long quiet alone is not enough: without the evidence a session lands in the idle group,
        // whose finding needs a confirmation.
        if (*quiet >= longIdle && sure)
            longIdleItems.append(std::move(item));
        else
            idleItems.append(std::move(item));
    }

    QList<Finding> findings;
    if (auto found = finding(longIdleItems, true, facts))
        findings.append(std::move(*found));
    if (auto found = finding(idleItems, false, facts))
        findings.append(std::move(*found));
    return findings;
}

std::optional<Finding> AgentSessionsDetector::finding(const QList<Item> &items, bool isLongIdle,
                                                      const SnapshotFacts &facts) const
{
    if (items.isEmpty())
        return std::nullopt;

    QList<ProcessRecord> all;
    for (const Item &item : items)
        all.append(item.tree);
    const uint64_t total = Snapshot::footprint(all);
    // The floor applies to the group's combined memory, so several small sessions can pass it
    // together; a total equal to the floor is not reported.
    if (total <= memoryFloor)
        return std::nullopt;

    const qsizetype sessions = items.size();
    // Each item's tree contains its session once, so what remains after taking those off is the
    // helpers.
    const qsizetype helpers = all.size() - sessions;

    QStringList clients;
    QStringList agents;
    QStringList projects;
    QSet<QString> sessionIDs;
    for (const Item &item : items) {
        if (const auto owner = facts.owningClient(item.session, *m_naming)) {
            if (const auto client = facts.clientName(*owner, *m_naming))
                clients.append(*client);
        }
        if (const auto match = facts.agentMatch(item.session, *m_naming))
            agents.append(match->label);
        // Projects keep the order in which their sessions appear, unlike clients and agents; a
        // session without a project adds nothing.
        if (const auto project = projectLabel(item.session.cwd, m_naming->home);
            project && !projects.contains(*project))
            projects.append(*project);
        sessionIDs.insert(item.session.id());
    }
    clients = sortedDistinct(clients);
    agents = sortedDistinct(agents);
    const std::optional<QString> client = clients.isEmpty() ? std::nullopt : std::optional(clients.first());

    // The agent is named only when the group has a single kind; a mixed group gets general
    // wording.
    const bool oneAgent = agents.size() == 1;
    const QString agentWord = oneAgent ? agents.first() : QStringLiteral("AI coding");
    const QString appName = oneAgent ? agents.first() : QStringLiteral("AI agents");

    QString where;
    if (!projects.isEmpty()) {
        where = QStringLiteral(" in ") + projects.mid(0, maxProjectsInTitle).join(QStringLiteral(", "));
        if (projects.size() > maxProjectsInTitle)
            where += QStringLiteral(" and ") + QString::number(projects.size() - maxProjectsInTitle)
                + QStringLiteral(" more");
    }
    const QString plural = sessions == 1 ? QString() : QStringLiteral("s");

    QString title = QString::number(sessions) + QLatin1Char(' ');
    // The durations in this title and in the explanation are fixed text, so a change to longIdle
    // or idleAfter has to be carried over to them.
    if (isLongIdle)
        title += agentWord + QStringLiteral(" session") + plural + where + QStringLiteral(" idle for 3+ hours");
    else
        title += QStringLiteral("idle ") + agentWord + QStringLiteral(" session") + plural + where;
    title += QStringLiteral(" running ") + Display::count(helpers, QStringLiteral("helper"), QStringLiteral("helpers"));

    QString explanation = QStringLiteral("Each ") + (oneAgent ? agentWord : QStringLiteral("agent"))
        + QStringLiteral(" session");
    if (client)
        explanation += QStringLiteral(" in ") + *client;
    explanation += QStringLiteral(" starts its own copy of every MCP server. These sessions haven't done anything for ")
        + (isLongIdle ? QStringLiteral("3 hours or more") : QStringLiteral("30+ minutes")) + QLatin1Char('.');

    // The specific command is shown only when Claude Code is the sole agent in the group.
    const QString caution = agents == QStringList{QStringLiteral("Claude Code")}
        ? QStringLiteral("You can pick a conversation up again with claude --resume.")
        : QStringLiteral("Most agents can pick a conversation up again (for example claude --resume or codex resume).");

    QList<Target> targets;
    QStringList ids;
    // Targets and ids are filled in step with `all`, so one index fits the three lists; the
    // ordering below depends on that.
    for (const ProcessRecord &process : all) {
        targets.append(Target(process));
        ids.append(targets.last().processID);
    }
    // The agents go first, so none of them starts a replacement helper while
    // its helpers are being closed. Each session heads its own tree in `all`.
    QList<Target> order;
    // `head` is the index of the next session's own process. Trees of 3 and 2 processes put the
    // heads at 0 and 3, so the closing order is 0, 3, 1, 2, 4.
    qsizetype head = 0;
    for (const Item &item : items) {
        order.append(targets[head]);
        head += item.tree.size();
    }
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!sessionIDs.contains(ids[i]))
            order.append(targets[i]);
    }

    const QString kind = isLongIdle ? longIdleSessionsID : idleSessionsID;
    Finding result;
    // At most one finding of a kind comes out of a pass, so the kind serves as its id too.
    result.id = kind;
    result.detectorID = kind;
    result.pack = pack();
    result.title = title;
    result.explanation = explanation;
    result.appName = appName;
    // The finding lists its targets tree by tree, while the terminate action above uses the
    // agents-first order; both hold the same processes.
    result.targets = targets;
    result.estimate = Estimate{total, Confidence::measured};
    result.fix = Fix{QStringLiteral("Close idle sessions"),
                     QStringLiteral("Ends those sessions and their helpers. Active sessions are left alone."),
                     caution,
                     FixAction(FixAction::Terminate{order}),
                     MeasureScope(MeasureScope::Processes{ids}),
                     false};
    result.severity = total > severityLimit ? Severity::important : Severity::suggest;
    // Only the long-idle group, which passed both the time and the evidence test, can be closed
    // without asking.
    result.needsConfirmation = !isLongIdle;
    return result;
}

} // namespace korvane
