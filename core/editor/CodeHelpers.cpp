/*
 * Finds the memory-heavy code-intelligence processes of one editor and turns them into a single
 * offer to restart them. codeHelpers collects roots in two passes, large language servers first
 * and then big child trees of extension hosts, and measures each root's whole tree.
 * codeHelpersFinding takes that list, groups it by label and builds the text, the targets and the
 * fix. The known and quiet flags set in the first step decide in the second whether the user must
 * confirm.
 */
#include "core/editor/CodeHelpers.h"

#include "core/sampling/Display.h"
#include "core/sampling/ProcessTree.h"
#include "platform/DateCoding.h"

#include <QSet>

#include <algorithm>

namespace korvane {

namespace {

// The word can stand anywhere in the signature. Unlike EditorDetector::hostWindow, this does not
// check how many parts it has, so a host whose window cannot be read still has its children
// examined.
bool hasHostWord(const ProcessRecord &process)
{
    const QStringList words = process.signature.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return std::any_of(words.begin(), words.end(),
                       [](const QString &word) { return word.startsWith(QLatin1String("extension-host:")); });
}

// Quiet needs evidence: one process without a CPU reading, or a watch shorter than idleSpan, makes
// the answer no. A process missing from lastActive does not count against the tree. With 600
// seconds watched, a CPU of exactly 1.0 still passes, but activity 599 seconds ago does not.
bool quietTree(const QList<ProcessRecord> &tree, const Snapshot &snapshot, double watched)
{
    using Helper = EditorDetector::CodeHelper;
    if (watched < Helper::idleSpan)
        return false;
    for (const ProcessRecord &process : tree) {
        if (!process.cpu || *process.cpu > Helper::idleCPU)
            return false;
        const auto active = snapshot.sidecars.lastActive.constFind(process.id());
        if (active != snapshot.sidecars.lastActive.constEnd()
            && DateCoding::secondsBetween(*active, snapshot.now) < Helper::idleSpan)
            return false;
    }
    return true;
}

} // namespace

QList<EditorDetector::CodeHelper> EditorDetector::codeHelpers(const QList<ProcessRecord> &processes,
                                                              const Snapshot &snapshot,
                                                              const ProcessNaming::Context &naming)
{
    return codeHelpers(processes, SnapshotFacts(snapshot), naming);
}

QList<EditorDetector::CodeHelper> EditorDetector::codeHelpers(const QList<ProcessRecord> &processes,
                                                              const SnapshotFacts &facts,
                                                              const ProcessNaming::Context &naming)
{
    const Snapshot &snapshot = facts.snapshot();
    const ProcessTree &tree = facts.reachableTree();
    const double watched = DateCoding::secondsBetween(snapshot.sidecars.observingSince, snapshot.now);

    // Ids of the roots already taken, shared by both passes so that a large language server
    // directly under an extension host is not listed twice.
    QSet<QString> seen;
    QList<ProcessRecord> roots;
    for (const ProcessRecord &process : processes) {
        // Judged on the process's own footprint, without its descendants; the check for work in
        // progress in the second pass is not applied here.
        if (isLanguageServer(process) && process.footprint && *process.footprint > CodeHelper::largeServer
            && !seen.contains(process.id())) {
            seen.insert(process.id());
            roots << process;
        }
    }
    for (const ProcessRecord &host : processes) {
        if (!hasHostWord(host))
            continue;
        // The tree covers only reachable processes, so a child that is on hold or outside this
        // program's control does not appear.
        for (const ProcessRecord &child : tree.children(host.pid)) {
            if (!looksLikeCodeHelper(child, naming) || seen.contains(child.id()))
                continue;
            const QList<ProcessRecord> below = tree.tree(child);
            // Stopping an agent, or a tool server an agent talks to, would
            // break work in progress.
            const bool carriesWork = std::any_of(below.begin(), below.end(), [&](const ProcessRecord &p) {
                // An agent rules the tree out at any level, the child included; the MCP test skips
                // the child itself and looks only further down.
                return facts.agentMatch(p, naming).has_value()
                    || (p.id() != child.id() && facts.isMCPServer(p));
            });
            // The whole tree counts here: a 100 MiB child with 200 MiB below it passes the 256 MiB
            // minimum.
            if (carriesWork || Snapshot::footprint(below) < CodeHelper::treeMinimum)
                continue;
            seen.insert(child.id());
            roots << child;
        }
    }

    QList<CodeHelper> helpers;
    for (const ProcessRecord &root : roots) {
        CodeHelper helper;
        helper.root = root;
        helper.procs = tree.tree(root);
        helper.bytes = Snapshot::footprint(helper.procs);
        helper.label = helperLabel(root);
        helper.known = isLanguageServer(root);
        helper.quiet = quietTree(helper.procs, snapshot, watched);
        helpers << helper;
    }
    std::stable_sort(helpers.begin(), helpers.end(),
                     [](const CodeHelper &a, const CodeHelper &b) { return a.bytes > b.bytes; });
    return helpers;
}

std::optional<Finding> EditorDetector::codeHelpersFinding(const QList<CodeHelper> &helpers,
                                                          const QString &shortName, const QString &bundle,
                                                          const Snapshot &) const
{
    if (helpers.isEmpty())
        return std::nullopt;
    uint64_t total = 0;
    for (const CodeHelper &helper : helpers)
        total += helper.bytes;
    if (total < CodeHelper::findingMinimum)
        return std::nullopt;

    QList<ProcessRecord> processes;
    QStringList labels;
    QList<std::pair<int, uint64_t>> groups;
    for (const CodeHelper &helper : helpers) {
        processes << helper.procs;
        // labels and groups run in parallel by index: helpers labelled A, B, A give the labels A
        // and B with counts 2 and 1, and the bytes of both A helpers are added up.
        qsizetype at = labels.indexOf(helper.label);
        if (at < 0) {
            labels << helper.label;
            groups.append({0, 0});
            at = labels.size() - 1;
        }
        groups[at].first += 1;
        groups[at].second += helper.bytes;
    }
    QStringList groupTexts;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        QString text = labels[i];
        if (groups[i].first >= 2)
            text += QStringLiteral(" \u00D7") + QString::number(groups[i].first);
        groupTexts << text + QLatin1Char(' ') + Display::bytes(groups[i].second);
    }

    // A known language server counts as calm even while busy; any other helper must be quiet. A
    // single helper that is neither adds the warning to the fix and makes the finding ask for
    // confirmation.
    const bool calm = std::all_of(helpers.begin(), helpers.end(),
                                  [](const CodeHelper &h) { return h.known || h.quiet; });
    const bool allQuiet = std::all_of(helpers.begin(), helpers.end(), [](const CodeHelper &h) { return h.quiet; });

    // The slash keeps /opt/code from covering /opt/code-insiders/. A single process running from
    // elsewhere, such as an interpreter outside the folder, switches the whole measure to Tree.
    const QString inside = bundle + QLatin1Char('/');
    const bool allInside = std::all_of(processes.begin(), processes.end(),
                                       [&](const ProcessRecord &p) { return p.path.startsWith(inside); });
    MeasureScope scope = allInside ? MeasureScope(MeasureScope::Bundle{bundle}) : MeasureScope(MeasureScope::Tree{bundle});

    QList<Target> targets;
    for (const ProcessRecord &process : processes)
        targets << Target(process);

    QString explanation = QStringLiteral("Language servers grow over long sessions (") + groupTexts.join(QStringLiteral(", "))
        + QStringLiteral("). ") + shortName + QStringLiteral(" restarts them automatically, smaller.");
    if (allQuiet) {
        explanation += QStringLiteral(" None of them has done anything for ") + Display::minutes(CodeHelper::idleSpan)
            + QStringLiteral(" or more while Korvane watched.");
    }

    Finding finding;
    finding.id = QStringLiteral("editor.") + shortName + QStringLiteral(".tsserver");
    finding.detectorID = CodeHelper::findingKind;
    finding.pack = pack();
    finding.title = shortName + QStringLiteral("'s code intelligence is holding ") + Display::bytes(total);
    finding.explanation = explanation;
    finding.appName = shortName;
    finding.targets = targets;
    finding.estimate = Estimate{total, Confidence::upTo};
    finding.fix = Fix{
        QStringLiteral("Restart code intelligence"),
        QStringLiteral("Autocomplete and error checking pause for a few seconds while they restart. Nothing is closed."),
        calm ? std::nullopt
             : std::optional<QString>(
                 QStringLiteral("If one of them is in the middle of analysing your project, it starts that again.")),
        FixAction(FixAction::Terminate{targets}),
        scope,
        true,
    };
    // Strictly above: a total of exactly 2 GiB stays a suggestion.
    finding.severity = total > CodeHelper::importantAbove ? Severity::important : Severity::suggest;
    finding.needsConfirmation = !calm;
    return finding;
}

} // namespace korvane
