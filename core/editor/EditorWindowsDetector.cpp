/*
 * Finds editor windows whose extension processes hold much memory and offers to free those where
 * no agent seems to be at work. Extension hosts are grouped by window, each group is widened to
 * its process tree, and groups that can't be pinned to one window and one installation are
 * dropped. What remains becomes a row, with a finding unless the window is in use. The detector
 * reports just the findings; the rows functions also run them through Recovery and mark as in use
 * every window whose finding did not survive.
 */
#include "core/editor/EditorWindowsDetector.h"

#include "core/diagnosis/Recovery.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/editor/EditorDetector.h"
#include "core/sampling/Display.h"
#include "core/sampling/ProcessTree.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <memory>

namespace korvane {

namespace {

// Searched anywhere in a host's signature. Such a host counts as agent work even when no agent
// process is recognised below it.
const QString agentExecMarker = QStringLiteral("extension-host:agent-exec:");

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Compares with ASCII digits because QChar::isDigit would also accept the digits of other
    // scripts.
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar ch) { return ch.unicode() >= '0' && ch.unicode() <= '9'; });
}

QString sessionsText(qsizetype count, const QString &label)
{
    return QString::number(count) + QLatin1Char(' ') + label + QStringLiteral(" session")
        + (count == 1 ? QString() : QStringLiteral("s"));
}

// dates points into the snapshot's sidecars, so an Activity must not outlive the snapshot it was
// made from. watched is the number of seconds those dates have been collected.
struct Activity {
    const QHash<QString, QDateTime> *dates = nullptr;
    double watched = 0;
};

Activity activityOf(const Snapshot &snapshot)
{
    const Sidecars &sidecars = snapshot.sidecars;
    Activity activity;
    QDateTime watchStart;
    // Work dates, when the program keeps them, say more than mere activity.
    if (sidecars.lastWorked) {
        // The dates and their start must come from the same source; otherwise a missing date could
        // be read as quiet although nobody was recording yet.
        activity.dates = &*sidecars.lastWorked;
        watchStart = sidecars.workObservedSince.value_or(sidecars.observingSince);
    } else {
        activity.dates = &sidecars.lastActive;
        watchStart = sidecars.observingSince;
    }
    // msecsTo yields 0 for an invalid start date, which reads as not having watched at all.
    activity.watched = double(watchStart.msecsTo(snapshot.now)) / 1000.0;
    return activity;
}

// Leans towards working: a missing CPU reading counts as work. With a low reading the last
// recorded date decides, and a process without one is quiet, which is why the caller also checks
// how long dates have been collected.
bool working(const ProcessRecord &process, const Activity &activity, const QDateTime &now)
{
    if (!process.cpu || *process.cpu >= EditorWindowsDetector::workingCPU)
        return true;
    const auto date = activity.dates->constFind(process.id());
    return date != activity.dates->constEnd()
        && double(date->msecsTo(now)) / 1000.0 < EditorWindowsDetector::quietBeforeIdle;
}

// A window's hosts while its row is being built. hosts holds at least one process once the
// grouping loop has passed, so first() is valid later.
struct Window {
    QString key;
    QString name;
    QList<ProcessRecord> hosts;
};

// Builds the finding for a window already judged not in use. members is the whole tree that will
// be stopped, while agents counts sessions, not processes, and labels is the sorted list of
// distinct agent names.
Finding windowFinding(const QString &shortName, const Window &window, const QString &bundle,
                      const QList<ProcessRecord> &members, uint64_t bytes, qsizetype agents,
                      const QString &agentName, const QStringList &labels)
{
    const QString sessions = sessionsText(agents, agentName);
    QList<Target> targets;
    targets.reserve(members.size());
    for (const ProcessRecord &member : members)
        targets.append(Target(member));

    QString caution;
    if (agents > 0) {
        // The specific command is shown only when Claude Code is the one agent present; any
        // mixture, or another agent, gets the general hint.
        const QString hint = labels == QStringList{QStringLiteral("Claude Code")}
            ? QStringLiteral("Pick a conversation up again with claude --resume.")
            : QStringLiteral("Most agents can pick a conversation up again (for example claude --resume or codex resume).");
        caution = QStringLiteral("This ends ") + sessions + QStringLiteral(" in that window. ") + hint;
    } else {
        caution = QStringLiteral("Extensions and AI chats in that window restart, and a debugger or notebook running there stops.");
    }
    caution += QStringLiteral(" If ") + shortName + QStringLiteral(" asks, choose Restart Extension Host.");

    Finding finding;
    // EditorWindows::rows matches findings to rows by this id, so it must come out the same for
    // the same window. Window key "app:3" in Cursor gives "editor.Cursor.window.app:3".
    finding.id = QStringLiteral("editor.") + shortName + QStringLiteral(".window.") + window.key;
    finding.detectorID = EditorWindowsDetector::detectorID;
    finding.pack = Pack::editor;
    finding.title = shortName + QStringLiteral("'s ") + window.name + QStringLiteral(" window is holding ")
        + Display::bytes(bytes);
    finding.explanation = QStringLiteral("This is what the window's extensions hold: its extension hosts, language servers")
        + (agents > 0 ? QStringLiteral(", ") + sessions : QString())
        + QStringLiteral(" and their helpers. The part that draws the window is not included.");
    finding.appName = shortName;
    finding.targets = targets;
    finding.estimate = Estimate{bytes, Confidence::upTo};
    finding.fix = Fix{
        QStringLiteral("Free this window"),
        QStringLiteral("Stops the ") + window.name
            + QStringLiteral(" window's background helpers only. The window stays open with your files, and ")
            + shortName + QStringLiteral(" starts fresh extensions. Your other ") + shortName
            + QStringLiteral(" windows are untouched."),
        caution,
        FixAction::Terminate{targets},
        MeasureScope::Tree{bundle},
        true,
    };
    finding.severity = Severity::suggest;
    finding.needsConfirmation = true;
    return finding;
}

} // namespace

EditorWindowsDetector::EditorWindowsDetector(const ProcessNaming::Context &naming)
    : Detector(detectorID, Pack::editor), m_naming(naming)
{
}

std::optional<EditorWindowsDetector::HostKey> EditorWindowsDetector::hostKey(const ProcessRecord &process)
{
    const std::optional<EditorDetector::HostWindow> window = EditorDetector::hostWindow(process);
    if (!window)
        return std::nullopt;
    // The key ends in the host number; anything else there is not a host
    // this detector trusts to name a window.
    if (!allDigits(window->key.mid(window->key.lastIndexOf(QLatin1Char(':')) + 1)))
        return std::nullopt;
    return HostKey{window->key, window->name};
}

QList<Finding> EditorWindowsDetector::detect(const Snapshot &snapshot) const
{
    return detect(SnapshotFacts(snapshot));
}

// Keeps the order of windows(), largest first, and leaves out the rows of windows in use.
QList<Finding> EditorWindowsDetector::detect(const SnapshotFacts &facts) const
{
    QList<Finding> findings;
    for (const EditorWindow &row : windows(facts, m_naming)) {
        if (row.finding)
            findings.append(*row.finding);
    }
    return findings;
}

QList<EditorWindow> EditorWindowsDetector::windows(const Snapshot &snapshot,
                                                   const ProcessNaming::Context &naming)
{
    return windows(SnapshotFacts(snapshot), naming);
}

QList<EditorWindow> EditorWindowsDetector::windows(const SnapshotFacts &facts,
                                                   const ProcessNaming::Context &naming)
{
    const Snapshot &snapshot = facts.snapshot();
    // The processes this program may control that are not held.
    const ProcessTree &tree = facts.reachableTree();
    const Activity activity = activityOf(snapshot);
    const auto isWorking = [&](const ProcessRecord &process) {
        return working(process, activity, snapshot.now);
    };

    // The editor detector knows which processes are an editor's (own and not
    // held, as here) and where each was installed.
    const EditorDetector editorDetector(QStringLiteral("editor"), Pack::editor, naming);
    // Asked with a single host, bundlePath answers for that host alone, which lets the hosts of
    // one window be compared below.
    const auto bundleOf = [&](const EditorDetector::Editor &editor, const ProcessRecord &host) {
        return editorDetector.bundlePath(editor, {host});
    };

    QList<EditorWindow> rows;
    for (const EditorDetector::Editor &editor : EditorDetector::editors()) {
        // Fresh for each editor, so equal window keys in two editors stay separate windows.
        QList<Window> windows;
        QHash<QString, qsizetype> slot;
        for (const ProcessRecord &process : editorDetector.processes(editor, facts)) {
            const std::optional<HostKey> host = hostKey(process);
            if (!host)
                continue;
            auto found = slot.constFind(host->key);
            if (found == slot.constEnd()) {
                // Inserted before the append, so size() is the index the new window is about to
                // get.
                found = slot.insert(host->key, windows.size());
                windows.append(Window{host->key, host->name, {}});
            }
            windows[*found].hosts.append(process);
        }

        for (const Window &window : std::as_const(windows)) {
            const QList<ProcessRecord> members = tree.trees(window.hosts);
            QSet<QString> hostIDs;
            for (const ProcessRecord &host : window.hosts)
                hostIDs.insert(host.id());
            // Another window's host below this one: the tree is not one window's.
            const bool foreignHost = std::any_of(members.cbegin(), members.cend(), [&](const ProcessRecord &m) {
                return !hostIDs.contains(m.id()) && isExtensionHost(m);
            });
            if (foreignHost)
                continue;

            const std::optional<QString> bundle = bundleOf(editor, window.hosts.first());
            if (!bundle)
                continue;
            // Two copies of an editor can have windows with the same key. The finding measures its
            // effect in one bundle, so hosts from different ones are not treated as a single
            // window.
            const bool oneBundle = std::all_of(window.hosts.cbegin(), window.hosts.cend(),
                                               [&](const ProcessRecord &h) { return bundleOf(editor, h) == bundle; });
            if (!oneBundle)
                continue;

            const uint64_t bytes = Snapshot::footprint(members);
            // Small windows get no row either, not just no finding.
            if (bytes < minimum)
                continue;

            QList<ProcessRecord> agents;
            QSet<QString> labelSet;
            for (const ProcessRecord &member : members) {
                const std::optional<ProcessNaming::AgentMatch> match = facts.agentMatch(member, naming);
                // An agent started by another agent belongs to that one's session, so a parent
                // agent with two agents below it counts as 1.
                if (match && !facts.hasAgentAncestor(member, naming)) {
                    agents.append(member);
                    labelSet.insert(match->label);
                }
            }
            QStringList labels(labelSet.cbegin(), labelSet.cend());
            // A QSet has no fixed order; sorting keeps the list the same from run to run.
            labels.sort();
            // No label at all also gives the general name; the text with the sessions is then left
            // out of the finding, as the count is 0.
            const QString agentName = labels.size() == 1 ? labels.first() : QStringLiteral("AI agent");

            QList<ProcessRecord> agentExec;
            for (const ProcessRecord &host : window.hosts) {
                if (host.signature.contains(agentExecMarker))
                    agentExec.append(host);
            }

            bool busy = std::any_of(agentExec.cbegin(), agentExec.cend(), isWorking);
            for (qsizetype i = 0; !busy && i < agents.size(); ++i) {
                // The whole tree is asked because an agent can sit quiet while a command it
                // started, such as a build, does the work.
                const QList<ProcessRecord> agentTree = tree.tree(agents[i]);
                busy = std::any_of(agentTree.cbegin(), agentTree.cend(), isWorking);
            }
            // An agent counts as possibly working until the program has
            // watched long enough to tell, or while a reading is missing.
            const bool unsure = activity.watched < quietBeforeIdle
                || std::any_of(members.cbegin(), members.cend(), [](const ProcessRecord &m) { return !m.cpu; });
            const bool hasAgentWork = !agents.isEmpty() || !agentExec.isEmpty();
            // Doubt protects only windows with agent work. Without any, busy can't be true either,
            // so a window with just a hot language server still gets its finding.
            const bool inUse = busy || (unsure && hasAgentWork);

            EditorWindow row;
            row.id = editor.shortName + QLatin1Char(':') + window.key;
            row.editor = editor.shortName;
            row.name = window.name;
            row.bytes = bytes;
            row.agentSessions = int(agents.size());
            row.agentName = agentName;
            row.inUse = inUse;
            // From here on a row has a finding exactly when it is not in use; rows() below keeps
            // to the same rule.
            if (!inUse)
                row.finding = windowFinding(editor.shortName, window, *bundle, members, bytes, agents.size(),
                                            agentName, labels);
            rows.append(row);
        }
    }

    std::sort(rows.begin(), rows.end(), [](const EditorWindow &a, const EditorWindow &b) {
        if (a.bytes != b.bytes)
            return a.bytes > b.bytes;
        // Breaks ties between equal sizes, so the order doesn't depend on std::sort, which is not
        // stable.
        return a.id > b.id;
    });
    return rows;
}

namespace EditorWindows {

QList<EditorWindow> rows(const Snapshot &snapshot, const ProcessNaming::Context &naming)
{
    return rows(SnapshotFacts(snapshot), naming);
}

// Diagnoses with this detector alone, then builds the rows again from the same facts, so the
// finding ids of both passes agree.
QList<EditorWindow> rows(const SnapshotFacts &facts, const ProcessNaming::Context &naming)
{
    const DetectorList detectors{std::make_shared<const EditorWindowsDetector>(naming)};
    QSet<QString> kept;
    for (const Finding &finding : Recovery::diagnose(facts, detectors))
        kept.insert(finding.id);

    QList<EditorWindow> result = EditorWindowsDetector::windows(facts, naming);
    for (EditorWindow &row : result) {
        // A finding that Recovery left out must not be offered through the row, so the row loses
        // it and shows as in use.
        if (row.finding && !kept.contains(row.finding->id)) {
            row.finding.reset();
            row.inUse = true;
        }
    }
    return result;
}

} // namespace EditorWindows
} // namespace korvane
