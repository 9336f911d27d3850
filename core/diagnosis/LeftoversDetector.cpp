/*
 * Searches one snapshot for helper processes that outlived whatever started them and reports at
 * most one finding for each of five kinds. Every kind takes the same path: pick the root
 * processes, word the texts, then hand both to the assemble lambda, which adds the descendants,
 * measures them together and drops a group that is too small. The tests that pick roots also keep
 * kinds apart, so loosening one can make the same process show up in two findings. The detector
 * only describes a fix; it stops nothing itself.
 */
#include "core/diagnosis/LeftoversDetector.h"

#include "core/sampling/ClientMemory.h"
#include "core/sampling/UnitPredicates.h"
#include "core/sampling/ListFormat.h"
#include "core/sampling/ProcessTree.h"
#include "platform/AppRoots.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace korvane {

namespace {

// Roots set in the context take precedence over the system's own.
const AppRoots &rootsOf(const ProcessNaming::Context &context)
{
    return context.roots ? *context.roots : AppRoots::system();
}

// Used for measuring gaps in seconds: 100 s and 500000 µs give 100.5. Ordering compares the
// integer pairs instead, which involves no rounding.
double startOf(const ProcessRecord &process)
{
    return double(process.startSec) + double(process.startUsec) / 1'000'000.0;
}

// Compares seconds first and microseconds only on a tie, and counts equal starts as true.
bool startedNoLaterThan(const ProcessRecord &a, const ProcessRecord &b)
{
    return std::pair(a.startSec, a.startUsec) <= std::pair(b.startSec, b.startUsec);
}

QString plural(qsizetype n)
{
    return n == 1 ? QString() : QStringLiteral("s");
}

// Duplicates go first, then the sort makes the text independent of the order in which processes
// were met.
QStringList sortedDistinct(QStringList names)
{
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

// What one kind says about a group of n processes.
struct Texts {
    // The members are filled by position below and five of them are plain strings, so swapping two
    // would still compile and show the wrong text.
    QString title;
    QString explanation;
    QString appName;
    QString fixLabel;
    QString fixDetail;
    std::optional<QString> caution;
};

} // namespace

// The naming context is kept by address, not copied, so it has to outlive the detector.
LeftoversDetector::LeftoversDetector(QString id, Pack pack, const ProcessNaming::Context &naming)
    : Detector(std::move(id), pack), m_naming(&naming)
{
}

// Expects copies of one server under one owner. It decides how many of the newest to keep, then
// returns those of the rest that are old enough compared with the newest.
QList<ProcessRecord> LeftoversDetector::extraCopies(const QList<ProcessRecord> &copies)
{
    if (copies.size() < 2)
        return {};
    QList<ProcessRecord> newestFirst = copies;
    std::stable_sort(newestFirst.begin(), newestFirst.end(), [](const ProcessRecord &a, const ProcessRecord &b) {
        return std::pair(a.startSec, a.startUsec) > std::pair(b.startSec, b.startUsec);
    });

    // The largest burst of copies started together: a conversation may use
    // that many at once, so that many of the newest stay.
    qsizetype keep = 1;
    // The burst may be an old one. With three copies started together long ago and a single new
    // one, keep becomes 3, so the new copy and two of the old ones stay and one is left to judge.
    for (const ProcessRecord &x : newestFirst) {
        const qsizetype together =
            std::count_if(newestFirst.cbegin(), newestFirst.cend(), [&](const ProcessRecord &y) {
                // Looks both ways from x and counts x itself, so the result is at least 1.
                const double gap = startOf(y) - startOf(x);
                return gap <= burstWindow && gap >= -burstWindow;
            });
        keep = std::max(keep, together);
    }
    if (keep >= newestFirst.size())
        return {};

    const double newest = startOf(newestFirst.first());
    QList<ProcessRecord> extras;
    for (qsizetype i = keep; i < newestFirst.size(); ++i) {
        // Age is measured against the newest copy, not against the present, so a copy that has
        // merely run for a long time is not an extra until a sufficiently later one exists.
        if (newest - startOf(newestFirst[i]) >= supersededAfter)
            extras.append(newestFirst[i]);
    }
    return extras;
}

QList<Finding> LeftoversDetector::detect(const Snapshot &snapshot) const
{
    return detect(SnapshotFacts(snapshot));
}

QList<Finding> LeftoversDetector::detect(const SnapshotFacts &facts) const
{
    const Snapshot &snapshot = facts.snapshot();
    const ProcessNaming::Context &naming = *m_naming;
    const AppRoots &roots = rootsOf(naming);
    const Sidecars &sidecars = snapshot.sidecars;
    // The index of copied records is built only if a predicate below needs one.
    const auto byPID = [&]() -> const ProcessIndex & { return facts.byPID(); };
    // Pointers into the snapshot, so what is recognised about each is found at once.
    const QList<const ProcessRecord *> &mine = facts.reachable();

    const auto isAgent = [&](const ProcessRecord &process) {
        return facts.agentMatch(process, naming).has_value();
    };
    // Used to spare a server with an agent in its tree, because assemble targets the whole tree
    // and the agent would be stopped along with it.
    const auto treeHasAgent = [&](const ProcessRecord &process) {
        const QList<ProcessRecord> tree = facts.reachableTree().levels(process);
        return std::any_of(tree.cbegin(), tree.cend(), isAgent);
    };
    // Gives null when the parent is not found, which callers must check.
    const auto parentOf = [&](const ProcessRecord &process) -> const ProcessRecord * {
        return facts.find(process.ppid);
    };

    QList<Finding> findings;
    // Every process of the group's trees once, measured; a finding only when
    // the group holds more than the kind's minimum.
    const auto assemble = [&](const QString &kind, const QList<ProcessRecord> &group, uint64_t minimum,
                              bool alwaysSuggest, bool needsConfirmation, const Texts &texts) {
        // The callers build their texts even for a count of zero; those texts are dropped here.
        if (group.isEmpty())
            return;
        QList<ProcessRecord> processes;
        QSet<QString> taken;
        for (const ProcessRecord &member : group) {
            for (const ProcessRecord &process : facts.reachableTree().levels(member)) {
                QString key = process.id();
                // Trees of two members can overlap. Without this check a shared process would be
                // counted twice in the footprint and targeted twice.
                if (taken.contains(key))
                    continue;
                taken.insert(std::move(key));
                processes.append(process);
            }
        }
        const uint64_t size = Snapshot::footprint(processes);
        // A group of exactly the minimum is not reported.
        if (size <= minimum)
            return;

        QList<Target> targets;
        QStringList ids;
        for (const ProcessRecord &process : processes) {
            targets.append(Target(process));
            ids.append(process.id());
        }
        Finding finding;
        // The kind serves as the identifier too, which is enough because each kind is assembled
        // once per run.
        finding.id = kind;
        finding.detectorID = kind;
        finding.pack = pack();
        finding.title = texts.title;
        finding.explanation = texts.explanation;
        finding.appName = texts.appName;
        finding.targets = targets;
        finding.estimate = Estimate{size, Confidence::measured};
        // The targets and the measured scope come from the same list, so the before and after
        // figures cover exactly what is stopped. The final false means nothing restarts, which
        // selects the shorter wait of 60 seconds.
        finding.fix = Fix{texts.fixLabel,
                          texts.fixDetail,
                          texts.caution,
                          FixAction(FixAction::Terminate{targets}),
                          MeasureScope(MeasureScope::Processes{ids}),
                          false};
        // A kind passed with alwaysSuggest stays at suggest however large it is.
        finding.severity =
            !alwaysSuggest && size > importantAbove ? Severity::important : Severity::suggest;
        finding.needsConfirmation = needsConfirmation;
        findings.append(std::move(finding));
    };

    const QString aiTools = QStringLiteral("AI tools");
    const QString keepIfYours =
        QStringLiteral("If you started one of these yourself to keep running in the background, keep it.");

    // MCP servers whose AI app has quit.
    const auto unownedServer = [&](const ProcessRecord &process) {
        return facts.isMCPServer(process) && !facts.owningClient(process, naming);
    };
    QList<ProcessRecord> orphanRoots;
    for (const ProcessRecord *const each : mine) {
        const ProcessRecord &p = *each;
        // A server must pass all of these tests to count. The demand for orphanedFromQuitApp is
        // what separates this kind from the ended sessions further down, which demand the
        // opposite.
        if (!facts.isMCPServer(p) || facts.owningClient(p, naming) || !reachesInit(p, byPID(), naming)
            || belongsToServiceUnit(p, snapshot, byPID()) || !orphanedFromQuitApp(p, snapshot, byPID())
            || treeHasAgent(p))
            continue;
        // Only the topmost server of a chain; the rest come with its tree.
        const ProcessRecord *parent = parentOf(p);
        // If server A started server B and neither has an owner, only A is added and B follows
        // through its tree. The number in the title therefore counts roots, while the targets can
        // be more.
        if (!parent || !unownedServer(*parent))
            orphanRoots.append(p);
    }
    // Any one of three signs is enough: a known helper path, an executable inside an app root with
    // a recognised client name, or a responsible process that resolves to a client, past ones
    // included. The outcome decides whether the user is asked to confirm.
    const auto attributed = [&](const ProcessRecord &root) {
        if (root.path.endsWith(QLatin1String("/Claude.app/Contents/Helpers/disclaimer")))
            return true;
        if (roots.contains(root.path) && facts.clientName(root, naming))
            return true;
        const auto responsible = sidecars.responsiblePIDs.constFind(root.pid);
        return responsible != sidecars.responsiblePIDs.constEnd()
            && ClientMemory::clientOf(root, *responsible, sidecars.pastClients, byPID()).has_value();
    };
    QList<ProcessRecord> verified;
    QList<ProcessRecord> unverified;
    // Each root lands in exactly one list, and each list has to exceed the minimum alone; two
    // small groups are not added together.
    for (const ProcessRecord &root : orphanRoots)
        (attributed(root) ? verified : unverified).append(root);
    {
        // No confirmation is asked for, so FixRanking gives this fix the lowest disruption, 1,
        // unless an agent is at work.
        const qsizetype n = verified.size();
        assemble(orphanMCPID, verified, orphanMinimum, false, false,
                 Texts{QString::number(n) + QStringLiteral(" AI-tool helper") + plural(n)
                           + QStringLiteral(" left running"),
                       QStringLiteral("These MCP servers were started by an AI app that has since closed. "
                                      "Nothing is connected to them."),
                       aiTools, QStringLiteral("Stop leftover helpers"),
                       QStringLiteral("Asks each helper to exit. Your AI apps start fresh ones when they need them."),
                       std::nullopt});
    }
    {
        // The origin is unproven here, so the finding asks for confirmation and carries a caution.
        const qsizetype n = unverified.size();
        const bool one = n == 1;
        assemble(orphanMCPUnverifiedID, unverified, orphanMinimum, false, true,
                 Texts{QString::number(n) + QStringLiteral(" background helper") + plural(n)
                           + QStringLiteral(" left running after ") + (one ? QStringLiteral("its") : QStringLiteral("their"))
                           + QStringLiteral(" app closed"),
                       (one ? QStringLiteral("This looks like an MCP server") : QStringLiteral("These look like MCP servers"))
                           + QStringLiteral(", and the app or terminal that started ")
                           + (one ? QStringLiteral("it") : QStringLiteral("them"))
                           + QStringLiteral(" has closed. Korvane can't tell whether that was an AI app."),
                       aiTools, QStringLiteral("Stop leftover helpers"), QStringLiteral("Asks each one to exit."),
                       keepIfYours});
    }

    // MCP servers whose chat or terminal session ended while its app runs on.
    QList<ProcessRecord> ended;
    QStringList endedApps;
    for (const ProcessRecord *const each : mine) {
        const ProcessRecord &p = *each;
        // A parent PID above 1 means the server still has a parent other than init, so it is not
        // detached. Servers whose app has quit are left to the kinds above.
        if (p.ppid > 1 || !facts.isMCPServer(p) || roots.contains(p.path) || belongsToServiceUnit(p, snapshot, byPID())
            || orphanedFromQuitApp(p, snapshot, byPID()))
            continue;
        const auto responsible = sidecars.responsiblePIDs.constFind(p.pid);
        // A missing entry, init, or the server itself as the responsible process names no app that
        // could still be running.
        if (responsible == sidecars.responsiblePIDs.constEnd() || *responsible <= 1 || *responsible == p.pid)
            continue;
        const ProcessRecord *const app = facts.find(*responsible);
        // A process that started after the server cannot have launched it, even if it now holds
        // the recorded PID. Equal start times are accepted.
        if (!app || !startedNoLaterThan(*app, p) || treeHasAgent(p))
            continue;
        // Added before a name is looked for, so a server counts even when its app cannot be named;
        // with no names at all the finding falls back to the general label.
        ended.append(p);
        if (const auto client = facts.clientName(*app, naming))
            endedApps.append(*client);
        else if (const auto root = roots.outer(app->path))
            endedApps.append(appName(root->path, naming));
        else if (app->path.endsWith(QLatin1String(".app")))
            endedApps.append(appName(app->path, naming));
    }
    {
        const qsizetype n = ended.size();
        const QStringList names = sortedDistinct(endedApps);
        assemble(sessionEndedMCPID, ended, otherMinimum, false, true,
                 Texts{QString::number(n) + QStringLiteral(" AI chat tool") + plural(n)
                           + QStringLiteral(" left running after ")
                           + (n == 1 ? QStringLiteral("its chat") : QStringLiteral("their chats"))
                           + QStringLiteral(" ended"),
                       QStringLiteral("The AI chat or terminal session that started these MCP servers has closed, "
                                      "but they kept running. Nothing is connected to them any more."),
                       names.isEmpty() ? aiTools : ListFormat::join(names),
                       QStringLiteral("Stop leftover chat tools"),
                       QStringLiteral("Asks each one to exit. Open chats are untouched and start their own when they "
                                      "need them."),
                       keepIfYours});
    }

    // Older copies of a server that one conversation started again.
    QList<QString> groupOrder;
    // A QHash has no dependable iteration order, so groupOrder remembers the order in which keys
    // first appeared and keeps the targets in a steady order.
    QHash<QString, QList<ProcessRecord>> groups;
    for (const ProcessRecord *const each : mine) {
        const ProcessRecord &p = *each;
        // Servers with an empty signature would all share one key per owner and pass for copies of
        // each other.
        if (!facts.isMCPServer(p) || p.signature.isEmpty())
            continue;
        // A server started by another server comes with its parent's tree and is not a copy in its
        // own right.
        if (const ProcessRecord *parent = parentOf(p); parent && facts.isMCPServer(*parent))
            continue;
        const auto owner = facts.owningClient(p, naming);
        if (!owner || !isAgent(*owner))
            continue;
        // The owner is part of the key, so the same server running under two different agent
        // processes makes two groups, and neither is an extra of the other.
        const QString key = owner->id() + QLatin1Char('|') + p.signature;
        if (!groups.contains(key))
            groupOrder.append(key);
        groups[key].append(p);
    }
    QList<ProcessRecord> extras;
    // Each group is judged alone, so a burst in one does not raise the number kept in another.
    for (const QString &key : groupOrder)
        extras.append(extraCopies(groups.value(key)));
    {
        QStringList clients;
        for (const ProcessRecord &extra : extras) {
            // The owner is looked up again because the groups hold only the servers. An owner
            // without a client name adds nothing, and the text then speaks of an AI session.
            if (const auto owner = facts.owningClient(extra, naming)) {
                if (const auto client = facts.clientName(*owner, naming))
                    clients.append(*client);
            }
        }
        const QString apps = sortedDistinct(clients).join(QStringLiteral(", "));
        const qsizetype n = extras.size();
        // The first true holds the severity at suggest; the second asks for confirmation, since
        // the conversation that owns these copies may still be open.
        assemble(duplicateMCPID, extras, otherMinimum, true, true,
                 Texts{QString::number(n) + QStringLiteral(" duplicate AI chat tool") + plural(n),
                       (apps.isEmpty() ? QStringLiteral("An AI session") : apps)
                           + QStringLiteral(" started the same MCP server again later in the same conversation, and "
                                            "the earlier copy kept running. The newest copy of each stays."),
                       apps.isEmpty() ? aiTools : apps, QStringLiteral("Stop older copies"),
                       QStringLiteral("Keeps the newest copy of each server."),
                       QStringLiteral("If a tool stops responding in that chat, reconnect it from the agent's MCP "
                                      "settings (/mcp in Claude Code).")});
    }

    // Development and code-intelligence servers whose window has closed.
    QList<ProcessRecord> abandoned;
    for (const ProcessRecord *const each : mine) {
        const ProcessRecord &p = *each;
        // A parent that cannot be found counts like init: the starter is gone either way. MCP
        // servers are excluded because the kinds above deal with them.
        if ((p.ppid <= 1 || !parentOf(p)) && (facts.isDevServer(p) || facts.isLanguageServer(p)) && !facts.isMCPServer(p)
            && !belongsToServiceUnit(p, snapshot, byPID()))
            abandoned.append(p);
    }
    {
        const qsizetype n = abandoned.size();
        assemble(abandonedDevID, abandoned, otherMinimum, false, true,
                 Texts{QString::number(n) + QStringLiteral(" dev server") + plural(n) + QStringLiteral(" or code helper")
                           + plural(n) + QStringLiteral(" still running"),
                       n == 1 ? QStringLiteral("Its terminal or editor window has closed, but it kept running in the "
                                               "background.")
                              : QStringLiteral("Their terminal or editor window has closed, but they kept running in "
                                               "the background."),
                       QStringLiteral("Developer tools"), n == 1 ? QStringLiteral("Stop it") : QStringLiteral("Stop them"),
                       QStringLiteral("Asks each one to exit."),
                       QStringLiteral("If you started a server on purpose in the background, keep it.")});
    }
    // Findings come out in the fixed order of the blocks above, not by size; an empty list means
    // no group exceeded its minimum.
    return findings;
}

} // namespace korvane
