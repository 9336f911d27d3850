/*
 * Finds shells started by an AI agent session that still hold memory but show no sign of work, and
 * offers to end them together. detect() walks the outermost agent sessions, skips those that have
 * themselves been quiet too long, tests the shells directly below the rest and collects those that
 * pass as tasks. All tasks are then merged into a single finding, whose text, targets and memory
 * estimate come from that one list. With no tasks the result is empty.
 */
#include "core/diagnosis/AgentTasksDetector.h"

#include "core/diagnosis/AgentSessionsDetector.h"
#include "core/sampling/Display.h"
#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessTree.h"
#include "platform/DateCoding.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// How long ago the process started, in whole seconds of its start.
double ageOf(const ProcessRecord &process, const QDateTime &now)
{
    // The microseconds of the start are ignored, so the age can come out up to a second higher: a
    // start at 40.9 s seen at 100.25 s gives 60.25 s.
    return double(now.toMSecsSinceEpoch()) / 1000.0 - double(process.startSec);
}

} // namespace

const QSet<QString> &AgentTasksDetector::shells()
{
    static const QSet<QString> names{QStringLiteral("zsh"), QStringLiteral("bash"), QStringLiteral("sh"),
                                     QStringLiteral("fish"), QStringLiteral("dash")};
    return names;
}

// Only the address of the naming context is kept, so the context must outlive the detector.
AgentTasksDetector::AgentTasksDetector(QString id, Pack pack, const ProcessNaming::Context &naming)
    : Detector(std::move(id), pack), m_naming(&naming)
{
}

QList<Finding> AgentTasksDetector::detect(const Snapshot &snapshot) const
{
    return detect(SnapshotFacts(snapshot));
}

QList<Finding> AgentTasksDetector::detect(const SnapshotFacts &facts) const
{
    const Snapshot &snapshot = facts.snapshot();
    const Sidecars &sidecars = snapshot.sidecars;
    const ProcessTree &tree = facts.reachableTree();
    const double watched = DateCoding::secondsBetween(sidecars.observingSince, snapshot.now);

    // Whether the command's tree has done nothing for the whole window, and
    // has been watched long enough to say so.
    const auto isQuiet = [&](const QList<ProcessRecord> &procs) {
        // Until the watch has lasted the full window, a process without recorded activity may
        // simply not have been seen at work yet, so nothing is called quiet.
        if (watched < activityWindow)
            return false;
        for (const ProcessRecord &p : procs) {
            // A missing CPU reading counts as activity here, so one unmeasured process keeps its
            // whole tree from being called quiet.
            if (!p.cpu || *p.cpu > quietLimit)
                return false;
            const auto active = sidecars.lastActive.constFind(p.id());
            if (active != sidecars.lastActive.constEnd() && DateCoding::secondsBetween(*active, snapshot.now) < activityWindow)
                return false;
        }
        return true;
    };
    // Whether most of the tree's memory has been pushed out to disk, which
    // only happens to memory nothing touches.
    const auto isSqueezed = [](const QList<ProcessRecord> &procs, uint64_t bytes) {
        uint64_t resident = 0;
        for (const ProcessRecord &p : procs) {
            // Leaving out an unknown resident size would make the sum too small and the tree look
            // more swapped out than it is, so a single gap gives false.
            if (!p.resident)
                return false;
            resident += *p.resident;
        }
        // The sizes are unsigned, so without this check a resident sum above the footprint would
        // wrap to a huge number, and a footprint of 0 would be divided by. With 400 MiB in total
        // and 100 MiB resident the ratio is 0.75.
        if (bytes <= resident)
            return false;
        return double(bytes - resident) / double(bytes) >= squeezedRatio;
    };

    QList<Task> tasks;
    for (const ProcessRecord *const candidate : facts.reachable()) {
        const ProcessRecord &session = *candidate;
        // Agents running below another agent are passed over, so each task is credited to the
        // outermost session.
        if (!facts.agentMatch(session, *m_naming) || facts.hasAgentAncestor(session, *m_naming))
            continue;
        // A quiet session is closed whole by the sessions detector.
        const auto quietFor = AgentSessionsDetector::quietFor(session, tree.tree(session), snapshot);
        if (quietFor && *quietFor >= sessionQuietLimit)
            continue;

        // Only direct children are tried as roots; a shell deeper down counts as part of the tree
        // it sits in.
        for (const ProcessRecord &child : tree.children(session.pid)) {
            if (!shells().contains(child.name.toLower()) || facts.isMCPServer(child))
                continue;
            QList<ProcessRecord> procs = tree.tree(child);
            const uint64_t bytes = Snapshot::footprint(procs);
            // The memory is that of the whole tree while the age is that of the shell alone, so a
            // young child below an old shell does not hold the task back.
            if (bytes < minimum || ageOf(child, snapshot.now) < olderThan)
                continue;
            // Agents and MCP servers below the shell are the session's own work.
            const bool ownWork = std::any_of(procs.cbegin(), procs.cend(), [&](const ProcessRecord &p) {
                return facts.agentMatch(p, *m_naming).has_value() || facts.isMCPServer(p);
            });
            if (ownWork)
                continue;
            // An unread CPU value is not busy here although isQuiet() refuses it, so such a tree
            // can still qualify through its swapped-out memory.
            const bool busy = std::any_of(procs.cbegin(), procs.cend(),
                                          [](const ProcessRecord &p) { return p.cpu && *p.cpu >= busyLimit; });
            if (busy)
                continue;
            const bool quiet = isQuiet(procs);
            const bool squeezed = isSqueezed(procs, bytes);
            if (!quiet && !squeezed)
                continue;
            const bool devServer = std::any_of(procs.cbegin(), procs.cend(),
                                               [](const ProcessRecord &p) { return isDevServer(p); });
            tasks.append(Task{child, session, std::move(procs), bytes, devServer, quiet, squeezed});
        }
    }
    if (tasks.isEmpty())
        return {};

    // The order by size decides which projects and commands are named when the text has room for
    // only a few; equal sizes keep the order in which they were found.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task &a, const Task &b) { return a.bytes > b.bytes; });

    QList<ProcessRecord> allProcs;
    for (const Task &task : tasks)
        allProcs.append(task.procs);
    const uint64_t total = Snapshot::footprint(allProcs);

    QStringList agents;
    for (const Task &task : tasks) {
        if (const auto match = facts.agentMatch(task.session, *m_naming))
            agents.append(match->label);
    }
    // Two sessions of the same agent leave one label, so the text can still name that agent.
    agents.removeDuplicates();
    std::sort(agents.begin(), agents.end());
    const bool oneAgent = agents.size() == 1;
    const QString agentName = oneAgent ? agents.first() : QStringLiteral("an AI agent");

    // One ordinary command among dev servers is enough to make the whole finding speak of
    // background commands.
    const bool allDevServers =
        std::all_of(tasks.cbegin(), tasks.cend(), [](const Task &task) { return task.devServer; });
    const bool allQuiet = std::all_of(tasks.cbegin(), tasks.cend(), [](const Task &task) { return task.quiet; });
    const QString kind = allDevServers ? QStringLiteral("dev server") : QStringLiteral("background command");

    // The list is sorted by size, so the oldest task has to be searched for. Starting from the
    // first element is possible because an empty list has already returned.
    double oldest = ageOf(tasks.first().root, snapshot.now);
    for (const Task &task : tasks)
        oldest = std::max(oldest, ageOf(task.root, snapshot.now));

    QStringList projectNames;
    for (const Task &task : tasks) {
        if (const auto project = projectLabel(task.session.cwd, m_naming->home);
            project && !projectNames.contains(*project))
            projectNames.append(*project);
    }
    const QString projects = projectNames.isEmpty()
        ? QString()
        : QStringLiteral(" in ") + projectNames.mid(0, maxProjects).join(QStringLiteral(", "));

    QStringList commands;
    for (const Task &task : tasks.mid(0, maxTasksDescribed)) {
        // Passes over the shells to show what they run: for a zsh running "npm run dev", the words
        // come from the signature of npm. A tree of shells alone adds nothing, and the explanation
        // leaves out its brackets when no command was found.
        const auto command = std::find_if(task.procs.cbegin(), task.procs.cend(), [](const ProcessRecord &p) {
            return !shells().contains(p.name.toLower()) && !p.signature.isEmpty();
        });
        if (command != task.procs.cend())
            commands.append(ProcessNaming::words(command->signature).mid(0, maxCommandWords).join(QLatin1Char(' ')));
    }

    const qsizetype n = tasks.size();
    const bool one = n == 1;
    const QString it = one ? QStringLiteral("it") : QStringLiteral("them");
    const QString size = Display::bytes(total);

    const QString reason = allQuiet
        ? (one ? QStringLiteral("It has") : QStringLiteral("They have")) + QStringLiteral(" done nothing for ")
            + Display::minutes(activityWindow) + QStringLiteral(" or more while Korvane watched")
        : QStringLiteral("Linux has already pushed most of ") + (one ? QStringLiteral("its") : QStringLiteral("their"))
            + QStringLiteral(" memory out to disk, which only happens to memory nothing is using");

    const QString title = one
        ? QStringLiteral("A ") + kind + QLatin1Char(' ') + agentName + QStringLiteral(" started ")
            + Display::minutes(oldest) + QStringLiteral(" ago is holding ") + size
        : QString::number(n) + QLatin1Char(' ') + kind + QStringLiteral("s ") + agentName
            + QStringLiteral(" left running are holding ") + size;

    QString explanation = (oneAgent ? agentName : QStringLiteral("An AI agent")) + projects
        + QStringLiteral(" started ") + it + QStringLiteral(" in the background");
    if (!commands.isEmpty())
        explanation += QStringLiteral(" (") + commands.join(QStringLiteral("; ")) + QLatin1Char(')');
    explanation += QStringLiteral(" and never stopped ") + it + QStringLiteral(". ") + reason + QLatin1Char('.');

    const QString caution = allDevServers
        ? QStringLiteral("If you have ") + (one ? QStringLiteral("its") : QStringLiteral("one of their"))
            + QStringLiteral(" page") + (one ? QString() : QStringLiteral("s"))
            + QStringLiteral(" open in a browser, it stops loading until the server is started again.")
        : QStringLiteral("If you are waiting on ") + (one ? QStringLiteral("it") : QStringLiteral("one of them"))
            + QStringLiteral(" to finish, keep it.");

    // Both lists are filled from allProcs, so the processes asked to exit are exactly those the
    // measurement covers, shells and descendants alike.
    QList<Target> targets;
    QStringList ids;
    for (const ProcessRecord &process : allProcs) {
        targets.append(Target(process));
        ids.append(process.id());
    }

    Finding result;
    // One finding stands for all tasks, so the detector's own id is enough to identify it.
    result.id = id();
    result.detectorID = id();
    result.pack = pack();
    result.title = title;
    result.explanation = explanation;
    result.appName = oneAgent ? agents.first() : QStringLiteral("AI agents");
    result.targets = targets;
    result.estimate = Estimate{total, Confidence::measured};
    result.fix = Fix{one ? QStringLiteral("Stop it") : QStringLiteral("Stop them"),
                     QStringLiteral("Asks ") + (one ? QStringLiteral("it") : QStringLiteral("each one"))
                         + QStringLiteral(" to exit. The AI session itself keeps running and can start ") + it
                         + QStringLiteral(" again."),
                     caution,
                     FixAction(FixAction::Terminate{targets}),
                     MeasureScope(MeasureScope::Processes{ids}),
                     false};
    result.severity = total > severityLimit ? Severity::important : Severity::suggest;
    result.needsConfirmation = true;
    return {result};
}

} // namespace korvane
