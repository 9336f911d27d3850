/*
 * Builds the advice for an editor whose process tree holds much memory. windowMemory measures each
 * project window by its extension hosts and their descendants. finding first steps aside for
 * better advice, then weighs the whole tree against a floor, and only then measures windows and
 * agents to word the title, steps and caution. The earlier findings must already hold this
 * editor's stuck-window findings when finding runs, or both pieces of advice appear together.
 * Overloads taking a Snapshot wrap it in SnapshotFacts and forward.
 */
#include "core/editor/RelaunchOffer.h"

#include "core/editor/EditorHelpers.h"

#include "core/sampling/Display.h"
#include "core/sampling/ProcessTree.h"

#include <QSet>

#include <algorithm>

namespace korvane {

// Joins the name and size, and adds the bracketed agent part only from one session up. The agent
// bytes are part of the first figure, not an addition to it.
QString EditorDetector::WindowMemory::line() const
{
    QString text = name + QLatin1Char(' ') + Display::bytes(bytes);
    if (agentSessions >= 1)
        text += QStringLiteral(" (") + QString::number(agentSessions) + QLatin1Char(' ') + agentName
            + QStringLiteral(" session") + (agentSessions == 1 ? QString() : QStringLiteral("s"))
            + QLatin1Char(' ') + Display::bytes(agentBytes) + QLatin1Char(')');
    return text;
}

namespace RelaunchOffer {

using WindowMemory = EditorDetector::WindowMemory;

namespace {

// Must equal the agent label exactly, because finding compares the collected names with it before
// it mentions claude --resume.
const QString claudeCode = QStringLiteral("Claude Code");

// The topmost agents among `records`: an agent started by another agent is
// part of that one's session.
QList<ProcessRecord> topAgents(const QList<ProcessRecord> &records, const SnapshotFacts &facts,
                               const ProcessNaming::Context &naming)
{
    QList<ProcessRecord> agents;
    for (const ProcessRecord &record : records) {
        // The ancestor test looks through the facts rather than only `records`, so an agent whose
        // parent agent is missing from the list is still left out.
        if (facts.agentMatch(record, naming) && !facts.hasAgentAncestor(record, naming))
            agents.append(record);
    }
    return agents;
}

} // namespace

// Builds the facts for this one call. A caller with several questions about the same snapshot can
// build SnapshotFacts once and use the other overload.
QList<WindowMemory> windowMemory(const QList<ProcessRecord> &processes, const Snapshot &snapshot,
                                 const ProcessNaming::Context &naming)
{
    return windowMemory(processes, SnapshotFacts(snapshot), naming);
}

QList<WindowMemory> windowMemory(const QList<ProcessRecord> &processes, const SnapshotFacts &facts,
                                 const ProcessNaming::Context &naming)
{
    const ProcessTree &tree = facts.ownTree();

    QList<WindowMemory> result;
    for (const EditorHelpers::WindowHosts &entry : EditorHelpers::hostsByWindow(processes)) {
        // Hosts of one window are expanded together, so helpers, terminals and agents below them
        // all count towards that window.
        const QList<ProcessRecord> members = tree.trees(entry.hosts);
        const QList<ProcessRecord> agents = topAgents(members, facts, naming);
        QSet<QString> labels;
        for (const ProcessRecord &agent : agents) {
            // topAgents has already matched these records; the second lookup is for the label. The
            // set leaves one entry per kind, so three sessions of one agent still give a single
            // name.
            if (const auto match = facts.agentMatch(agent, naming))
                labels.insert(match->label);
        }
        WindowMemory memory;
        memory.name = entry.window.name;
        memory.bytes = Snapshot::footprint(members);
        memory.agentSessions = int(agents.size());
        memory.agentBytes = Snapshot::footprint(tree.trees(agents));
        // A window with no agents also gets "AI agent", but line() does not print it because
        // agentSessions is 0.
        memory.agentName = labels.size() == 1 ? *labels.cbegin() : QStringLiteral("AI agent");
        result.append(memory);
    }
    // Largest first, since finding prints only the leading entries. The stable sort keeps windows
    // of equal size in the order hostsByWindow gave them.
    std::stable_sort(result.begin(), result.end(),
                     [](const WindowMemory &a, const WindowMemory &b) { return a.bytes > b.bytes; });
    return result;
}

std::optional<Finding> finding(const QList<ProcessRecord> &processes, const QList<ProcessRecord> &wholeTree,
                               const QString &shortName, const QString &bundle, Pack pack, bool idleFound,
                               const QList<Finding> &earlier, const Snapshot &snapshot,
                               const ProcessNaming::Context &naming)
{
    return finding(processes, wholeTree, shortName, bundle, pack, idleFound, earlier, SnapshotFacts(snapshot),
                   naming);
}

std::optional<Finding> finding(const QList<ProcessRecord> &processes, const QList<ProcessRecord> &wholeTree,
                               const QString &shortName, const QString &bundle, Pack pack, bool idleFound,
                               const QList<Finding> &earlier, const SnapshotFacts &facts,
                               const ProcessNaming::Context &naming)
{
    // Idle windows, even too small to offer, or a stuck window of this
    // editor make better advice than quitting it.
    if (idleFound)
        return std::nullopt;
    // Matches on the app name too, so a stuck window in one editor does not hold back the offer
    // for another.
    const bool stuck = std::any_of(earlier.cbegin(), earlier.cend(), [&](const Finding &f) {
        return f.detectorID == EditorDetector::busyWindowID && f.appName == shortName;
    });
    if (stuck)
        return std::nullopt;
    const uint64_t whole = Snapshot::footprint(wholeTree);
    // The floor itself is not enough: a tree of exactly 3 GiB gets no offer. The test also comes
    // before the per-window measuring, which is then skipped for small editors.
    if (whole <= wholeFloor)
        return std::nullopt;
    const QList<WindowMemory> windows = windowMemory(processes, facts, naming);
    const qsizetype plugins = std::count_if(processes.cbegin(), processes.cend(), [](const ProcessRecord &p) {
        return p.name.contains(QStringLiteral("(Plugin)"));
    });
    // Either count is enough. One window with two "(Plugin)" processes passes, and the title and
    // steps then leave out the window figures.
    if (windows.size() < leastWindows && plugins < leastWindows)
        return std::nullopt;

    // Counted over the whole tree, because quitting ends agents outside the measured windows as
    // well. The total can therefore exceed the sum of the windows' sessions.
    const QList<ProcessRecord> agents = topAgents(wholeTree, facts, naming);
    QSet<QString> nameSet;
    for (const ProcessRecord &agent : agents) {
        if (const auto match = facts.agentMatch(agent, naming))
            nameSet.insert(match->label);
    }
    QStringList names(nameSet.cbegin(), nameSet.cend());
    // QSet has no fixed order. Sorting makes the list the same from run to run for the same
    // agents.
    names.sort();
    const QString label = names.size() == 1 ? names.first() : QStringLiteral("AI agent");
    const qsizetype agentCount = agents.size();
    const QString sessions = QString::number(agentCount) + QLatin1Char(' ') + label + QStringLiteral(" session")
        + (agentCount == 1 ? QString() : QStringLiteral("s"));

    QStringList steps;
    if (windows.size() >= leastWindows) {
        QStringList lines;
        for (qsizetype i = 0; i < windows.size() && i < maxLines; ++i)
            lines.append(windows[i].line());
        QString step = QStringLiteral("Close the project windows you aren't working in. By size: ")
            + lines.join(QStringLiteral("; "));
        // With eight windows, six are listed and the text ends in "; and 2 more".
        if (windows.size() > maxLines)
            step += QStringLiteral("; and ") + QString::number(windows.size() - maxLines) + QStringLiteral(" more");
        step += QStringLiteral(". Each figure is that window's background helpers; closing the window gives back a "
                               "little more.");
        steps.append(step);
    }
    if (agentCount >= 2) {
        // The count is at least 2 here, so the division is defined. It is an average over the
        // agents' trees, rounded down to whole bytes.
        const uint64_t perAgent = Snapshot::footprint(facts.ownTree().trees(agents)) / uint64_t(agentCount);
        steps.append(QStringLiteral("In the windows you keep, end the ") + label
                     + QStringLiteral(" sessions you have finished with. ") + QString::number(agentCount)
                     + QStringLiteral(" are open, about ") + Display::bytes(perAgent)
                     + QStringLiteral(" each with the MCP servers it starts."));
    }
    // Quitting is offered as the last resort after some gentler step. With fewer than two windows
    // and fewer than two agents there is no such step, and the list stays empty.
    if (!steps.isEmpty())
        steps.append(QStringLiteral("Quit and reopen ") + shortName
                     + QStringLiteral(" only if that isn't enough: it ends every terminal")
                     + (agentCount > 0 ? QStringLiteral(" and AI session") : QString()) + QStringLiteral(" inside it."));

    QString caution = QStringLiteral("Save your work first.");
    // The resume hint needs Claude Code to be the only kind found. With a second kind beside it
    // the sentence just ends after the editor's name.
    if (agentCount > 0)
        caution += QStringLiteral(" This ends ") + sessions + QStringLiteral(" running inside ") + shortName
            + (names == QStringList{claudeCode} ? QStringLiteral("; pick a conversation up again with claude --resume")
                                                : QString())
            + QLatin1Char('.');

    QList<Target> targets;
    targets.reserve(processes.size());
    // The targets are the editor's own processes as passed in, while the size in the title comes
    // from the whole tree.
    for (const ProcessRecord &process : processes)
        targets.append(Target(process));

    Finding result;
    result.id = QStringLiteral("editor.") + shortName + QStringLiteral(".relaunch");
    result.detectorID = QStringLiteral("editor.relaunch");
    result.pack = pack;
    result.title = shortName + QStringLiteral(" is holding ") + Display::bytes(whole)
        + (windows.size() >= leastWindows
               ? QStringLiteral(" across ") + QString::number(windows.size()) + QStringLiteral(" project windows")
               : QString());
    result.explanation = QStringLiteral("Each open project keeps its own background helpers. Closing the windows you "
                                        "aren't using gives the most back; quitting and reopening ")
        + shortName + QStringLiteral(" restores your windows with fresh, smaller helpers.");
    result.appName = shortName;
    result.targets = targets;
    // Reopened windows take memory again, so only half is claimed: a tree of 8 GiB gives an
    // estimate of 4 GiB.
    result.estimate = Estimate{whole / 2, Confidence::possible};
    result.fix = Fix{
        QStringLiteral("Quit and reopen ") + shortName,
        shortName + QStringLiteral(" reopens your windows. Terminals and running tasks inside it restart."),
        caution,
        FixAction::QuitApp{bundle, true},
        MeasureScope::Tree{bundle},
        true,
    };
    // Exactly 6 GiB is still a suggestion; only more than that is important.
    result.severity = whole > importantWhole ? Severity::important : Severity::suggest;
    // AutopilotEngine refuses findings that need confirmation, and QuitApp fixes too, so this one
    // waits for the user.
    result.needsConfirmation = true;
    result.steps = steps;
    return result;
}

} // namespace RelaunchOffer
} // namespace korvane
