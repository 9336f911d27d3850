/*
 * Finds editor windows whose extension hosts have stayed busy too long, and words the finding that
 * restarts them. busyWindows filters hosts by recorded streak and current CPU, groups them by
 * window key, then looks through their process trees for agents and other work and works out how
 * long the window has gone unused. finding turns one such window into text, a Terminate fix and a
 * confirmation flag. That flag decides whether a restart may go ahead unasked, so the working and
 * unused facts gathered first must err towards asking.
 */
#include "core/editor/StuckWindows.h"

#include "core/editor/EditorDetector.h"
#include "core/sampling/Display.h"
#include "core/sampling/ProcessTree.h"
#include "platform/DateCoding.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace korvane {

bool EditorDetector::BusyWindow::plainHostsOnly() const
{
    // One host of another kind makes this false, and the restart then needs confirmation. An empty
    // list would give true, but busyWindows creates a window only together with its first host.
    return std::all_of(hosts.cbegin(), hosts.cend(), [](const ProcessRecord &host) {
        return host.signature.contains(QStringLiteral("extension-host:user:"));
    });
}

namespace StuckWindows {

using BusyWindow = EditorDetector::BusyWindow;

namespace {

// A host without a reading adds nothing. Hosts from busyWindows have all passed the hostCPU test
// and so do have one.
double summedCPU(const QList<ProcessRecord> &hosts)
{
    double sum = 0;
    for (const ProcessRecord &host : hosts)
        sum += host.cpu.value_or(0);
    return sum;
}

// Each process once, in first-seen order.
void appendOnce(QList<ProcessRecord> &into, QSet<QString> &seen, const QList<ProcessRecord> &records)
{
    for (const ProcessRecord &record : records) {
        // The caller keeps `seen` across calls, so a process reached from two hosts of a window
        // enters the tree once.
        if (!seen.contains(record.id())) {
            seen.insert(record.id());
            into.append(record);
        }
    }
}

// Collects the hosts of one window while the processes are walked. `since` is the earliest streak
// start among them, and name and token come from the first host that qualified.
struct Gathered {
    QString key;
    QString name;
    QString token;
    QList<ProcessRecord> hosts;
    QDateTime since;
};

} // namespace

QList<BusyWindow> busyWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                              const Snapshot &snapshot, const ProcessNaming::Context &naming)
{
    return busyWindows(processes, shortName, SnapshotFacts(snapshot), naming);
}

QList<BusyWindow> busyWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                              const SnapshotFacts &facts, const ProcessNaming::Context &naming)
{
    const Snapshot &snapshot = facts.snapshot();
    const Sidecars &sidecars = snapshot.sidecars;
    QList<Gathered> gathered;
    // Maps a window key to an index in `gathered`. An index stays valid when the list grows, where
    // a pointer or reference might not.
    QHash<QString, qsizetype> slot;
    for (const ProcessRecord &process : processes) {
        const std::optional<EditorDetector::HostWindow> window = EditorDetector::hostWindow(process);
        if (!window)
            continue;
        // The streak is looked up by process id in the snapshot's sidecars. A host without one has
        // no measured busy time and is passed over.
        const auto since = sidecars.busySince.constFind(process.id());
        if (since == sidecars.busySince.constEnd())
            continue;
        // A recorded streak alone is not enough: the host must also be at 50 percent or more right
        // now, and a missing reading counts as not busy.
        if (!process.cpu || *process.cpu < hostCPU)
            continue;
        // A host's first minutes of indexing are expected work, so a streak
        // that began with the host must last longer to count.
        const double startedAfter = double(since->toMSecsSinceEpoch()) / 1000.0 - double(process.startSec);
        const double lasted = DateCoding::secondsBetween(*since, snapshot.now);
        // A streak that began 120 seconds after the host started must last 900 seconds, one that
        // began after 400 seconds only 300. A start offset below zero also falls under the longer
        // limit.
        if (lasted < (startedAfter < startupWindow ? startupStreak : streak))
            continue;

        auto found = slot.constFind(window->key);
        if (found == slot.constEnd()) {
            found = slot.insert(window->key, gathered.size());
            gathered.append(Gathered{window->key, window->name, window->token, {}, *since});
        }
        Gathered &entry = gathered[*found];
        entry.hosts.append(process);
        // Hosts arrive in process order, not by age, so the earliest start has to be sought. It
        // sets busyFor for the whole window.
        if (*since < entry.since)
            entry.since = *since;
    }

    QList<BusyWindow> result;
    for (const Gathered &entry : std::as_const(gathered)) {
        BusyWindow window;
        window.key = entry.key;
        window.name = entry.name;
        window.hosts = entry.hosts;
        window.busyFor = DateCoding::secondsBetween(entry.since, snapshot.now);

        QList<ProcessRecord> tree;
        QSet<QString> seen;
        QSet<QString> hostIDs;
        for (const ProcessRecord &host : entry.hosts) {
            // The hosts are busy by definition. Remembering their ids keeps them from counting as
            // other work in the childrenWorking test.
            hostIDs.insert(host.id());
            appendOnce(tree, seen, facts.tree().levels(host));
        }

        for (const ProcessRecord &member : std::as_const(tree)) {
            // Nested agents are dropped here, so the list counts sessions rather than processes.
            // Their activity still counts, through the tree below the topmost agent.
            if (facts.agentMatch(member, naming) && !facts.hasAgentAncestor(member, naming))
                window.agents.append(member);
        }
        for (const ProcessRecord &agent : std::as_const(window.agents)) {
            const QList<ProcessRecord> below = facts.tree().levels(agent);
            // One working process below the agent is enough. At 0.5 percent CPU an agent active 90
            // seconds ago is working, while one last active 200 seconds ago is not.
            window.agentsWorking = std::any_of(below.cbegin(), below.cend(), [&](const ProcessRecord &p) {
                if (p.cpu && *p.cpu > agentCPU)
                    return true;
                const auto active = sidecars.lastActive.constFind(p.id());
                return active != sidecars.lastActive.constEnd()
                    && DateCoding::secondsBetween(*active, snapshot.now) < agentActiveWithin;
            });
            // The flag is assigned anew for each agent, so without this break a later idle agent
            // would overwrite true with false.
            if (window.agentsWorking)
                break;
        }
        // A process that has no reading yet has only just started: count it
        // as working rather than end it unasked.
        window.childrenWorking = std::any_of(tree.cbegin(), tree.cend(), [&](const ProcessRecord &p) {
            // Agents are part of the tree too, so one at 5 percent or more sets this flag as well
            // as agentsWorking.
            return !hostIDs.contains(p.id()) && (!p.cpu || *p.cpu >= childCPU);
        });

        std::optional<QDateTime> lastUse;
        // The key is the editor's short name, a colon and the window's token, so equal tokens in
        // two editors stay apart.
        const auto used = sidecars.editorWorkspaceUsed.constFind(shortName + QLatin1Char(':') + entry.token);
        if (used != sidecars.editorWorkspaceUsed.constEnd())
            lastUse = *used;
        // Takes the older of the two dates. If the workspace was used two hours ago and the last
        // input came five minutes ago, unusedFor is 7200 seconds. With neither date it stays
        // absent, which rules out an unattended restart.
        if (sidecars.lastInput && (!lastUse || *sidecars.lastInput < *lastUse))
            lastUse = sidecars.lastInput;
        // The longer of the two silences: the window may have been left while
        // the user kept typing elsewhere.
        if (lastUse)
            window.unusedFor = std::max(0.0, DateCoding::secondsBetween(*lastUse, snapshot.now));

        result.append(window);
    }

    // The sums include only the stuck hosts, not their children. Ties keep the order in which the
    // windows were first met.
    std::stable_sort(result.begin(), result.end(), [](const BusyWindow &a, const BusyWindow &b) {
        return summedCPU(a.hosts) > summedCPU(b.hosts);
    });
    return result;
}

Finding finding(const BusyWindow &window, const QString &shortName, const QString &bundle, Pack pack,
                const ProcessNaming::Context &naming)
{
    const double cpu = summedCPU(window.hosts);
    // The threshold of 150 percent rounds to 2, so the plural always fits; 260 percent reads "3
    // CPU cores". Anything lower is called a full core.
    const QString load = cpu >= severalCores
        ? QString::number(int64_t(std::round(cpu / 100.0))) + QStringLiteral(" CPU cores")
        : QStringLiteral("a full CPU core");

    QSet<QString> nameSet;
    for (const ProcessRecord &agent : window.agents) {
        // An agent without a CLI name adds nothing to the set. If no name is found, or several
        // differ, the label is the general "AI agent".
        if (const std::optional<QString> name = agentCLIName(agent, naming))
            nameSet.insert(*name);
    }
    QStringList names(nameSet.cbegin(), nameSet.cend());
    names.sort();
    const QString label = names.size() == 1 ? names.first() : QStringLiteral("AI agent");
    const qsizetype agents = window.agents.size();
    const QString sessions = QString::number(agents) + QLatin1Char(' ') + label + QStringLiteral(" session")
        + (agents == 1 ? QString() : QStringLiteral("s"));
    const QString resumeHint = names == QStringList{QStringLiteral("Claude Code")}
        ? QStringLiteral("You can pick a conversation up again with claude --resume.")
        : QStringLiteral("Most agents can pick a conversation up again (for example claude --resume or codex resume).");

    QString explanation = QStringLiteral(
        "Something in that window, usually an extension re-scanning files, is stuck in a loop. It heats your computer, "
        "drains the battery and slows every other app.");
    // From an hour up the silence is worth telling, as it shows that the load serves nobody. An
    // absent value adds no sentence.
    if (window.unusedFor && *window.unusedFor >= mentionUnusedAfter)
        explanation += QStringLiteral(" Nobody has used that window for ") + Display::minutes(*window.unusedFor)
            + QLatin1Char('.');
    if (window.agentsWorking)
        explanation += QLatin1Char(' ') + label
            + QStringLiteral(" is working in that window right now, so let it finish before restarting.");

    QString caution;
    // Working agents come first because their loss is the greatest, then idle ones. Other running
    // work is mentioned only when the window has no agents.
    if (window.agentsWorking) {
        caution = QStringLiteral("This ends ") + sessions + QStringLiteral(" in that window mid-task. ") + resumeHint;
    } else if (agents > 0) {
        caution = QStringLiteral("This also ends ") + sessions + QStringLiteral(" in that window, idle right now. ")
            + resumeHint;
    } else {
        caution = (window.childrenWorking
                       ? QStringLiteral("Something that window started (a task, a notebook or a debugger) is running and stops too. ")
                       : QString())
            + QStringLiteral("AI chats in that window restart. If ") + shortName
            + QStringLiteral(" asks, choose Restart Extension Host.");
    }

    // Only a window stuck for long, unused for longer, with nothing else in
    // it may be restarted without asking.
    const bool unattended = agents == 0 && !window.childrenWorking && window.plainHostsOnly()
        && window.busyFor >= EditorDetector::busyBeforeAutopilot && window.unusedFor
        && *window.unusedFor >= EditorDetector::unusedAfter;

    QList<Target> targets;
    // Only the stuck hosts are targets. The window's other processes are not listed, even if they
    // stop along with their host.
    for (const ProcessRecord &host : window.hosts)
        targets.append(Target(host));

    Finding result;
    // The window key keeps the ids of two stuck windows in the same editor apart.
    result.id = QStringLiteral("editor.") + shortName + QStringLiteral(".busy.") + window.key;
    result.detectorID = QString(EditorDetector::busyWindowID);
    result.pack = pack;
    result.title = shortName + QStringLiteral("'s ") + window.name + QStringLiteral(" window has kept ") + load
        + QStringLiteral(" busy for ") + Display::minutes(window.busyFor);
    result.explanation = explanation;
    result.appName = shortName;
    result.targets = targets;
    // The gain is CPU time, so no memory is promised.
    result.estimate = Estimate{0, Confidence::possible};
    result.fix = Fix{
        window.agentsWorking ? QStringLiteral("Restart anyway") : QStringLiteral("Restart its extensions"),
        QStringLiteral("Stops the busy background helper of the ") + window.name
            + QStringLiteral(" window only. ") + shortName
            + QStringLiteral(" starts a fresh one in a few seconds. Your files, edits and other windows are untouched."),
        caution,
        FixAction::Terminate{targets},
        MeasureScope::Bundle{bundle},
        true,
    };
    // Either limit is enough. A window with a host that had to pass the 900-second start-up limit
    // has already reached importantAfter.
    result.severity = window.busyFor >= importantAfter || cpu >= severalCores ? Severity::important
                                                                              : Severity::suggest;
    // AutopilotEngine skips findings that need confirmation, so only the unattended case can be
    // fixed without a click.
    result.needsConfirmation = !unattended;
    result.steps = {
        window.agentsWorking
            ? QStringLiteral("Let ") + label
                + QStringLiteral(" finish in that window first. Then restart its extensions, with the button or by running "
                                 "Developer: Restart Extension Host in that window. Restarting now ends the session mid-task.")
            : QStringLiteral("Restart that window's extensions now, with the button or by running Developer: Restart "
                             "Extension Host in that window. It takes a few seconds and nothing is closed."),
        QStringLiteral("If it comes back, open the ") + window.name
            + QStringLiteral(" window and run Developer: Show Running Extensions from the Command Palette. The extension "
                             "at the top is the one to disable for this workspace."),
        QStringLiteral("Big build and dependency folders (Rust target, node_modules) make extensions re-scan endlessly. "
                       "Exclude them from ")
            + shortName + QStringLiteral("'s file watching."),
    };
    // Hands on the sorted names, and only while an agent works; idle agents appear in the caution
    // alone.
    if (window.agentsWorking)
        result.agentsWorking = names;
    return result;
}

} // namespace StuckWindows
} // namespace korvane
