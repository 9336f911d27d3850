/*
 * Picks out of an editor's processes those that are code intelligence, gives them a label, and
 * gathers extension hosts by window. A process is first reduced to lower-case words, which are
 * then held against the word tables, exclusions before markers. The functions keep no state
 * between calls, so a result depends on the arguments and the tables alone.
 */
#include "core/editor/EditorHelpers.h"

#include "core/editor/EditorDetector.h"
#include "core/sampling/ProcessTree.h"
#include "platform/PathText.h"

#include <QHash>
#include <QSet>

namespace korvane {

namespace {

template <std::size_t N>
bool containsAny(const QString &word, const std::array<const char *, N> &table)
{
    for (const char *entry : table) {
        if (word.contains(QLatin1String(entry)))
            return true;
    }
    return false;
}

template <std::size_t N>
bool endsWithAny(const QString &word, const std::array<const char *, N> &table)
{
    for (const char *entry : table) {
        if (word.endsWith(QLatin1String(entry)))
            return true;
    }
    return false;
}

} // namespace

// The signature is cut at spaces before each piece is shortened, so "/opt/tools/Foo-LSP --stdio"
// adds "foo-lsp" and "--stdio" after the process name.
QStringList EditorHelpers::words(const ProcessRecord &process)
{
    QStringList result{process.name.toLower()};
    for (const QString &piece : process.signature.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        result << PathText::lastPathComponent(piece).toLower();
    return result;
}

QList<EditorHelpers::WindowHosts> EditorHelpers::hostsByWindow(const QList<ProcessRecord> &processes)
{
    QList<WindowHosts> gathered;
    // Maps a window key to its index in gathered. An index stays valid when append moves the
    // list's storage, which a pointer to an entry would not.
    QHash<QString, qsizetype> slot;
    for (const ProcessRecord &process : processes) {
        const std::optional<EditorDetector::HostWindow> window = EditorDetector::hostWindow(process);
        if (!window)
            continue;
        auto found = slot.constFind(window->key);
        if (found == slot.constEnd()) {
            found = slot.insert(window->key, gathered.size());
            gathered.append(WindowHosts{*window, {}});
        }
        gathered[*found].hosts.append(process);
    }
    return gathered;
}

bool EditorDetector::looksLikeCodeHelper(const ProcessRecord &process, const ProcessNaming::Context &naming)
{
    // The extension host is the window itself, and agents and tool servers
    // hold work that a restart would lose.
    if (isExtensionHost(process) || ProcessNaming::agentMatch(process, naming) || isMCPServer(process))
        return false;
    const QStringList words = EditorHelpers::words(process);
    // Ruled out on any word before any marker is looked at: a test runner
    // named after a linter is still a test runner.
    for (const QString &word : words) {
        if (containsAny(word, EditorHelpers::neverHelpers))
            return false;
    }
    if (isLanguageServer(process))
        return true;
    for (const QString &word : words) {
        if (containsAny(word, EditorHelpers::helperMarkers) || endsWithAny(word, EditorHelpers::helperSuffixes))
            return true;
    }
    // A script called server.js could belong to anything, so these endings count only when the
    // program itself runs from inside an application bundle.
    if (process.path.contains(QLatin1String(".app/"))) {
        for (const QString &word : words) {
            if (endsWithAny(word, EditorHelpers::serverScriptSuffixes))
                return true;
        }
    }
    return false;
}

// Searches the whole name and signature, folders included, not the shortened words. Table order
// decides between several hits: "typescript-eslint" gives TypeScript, because that marker stands
// before "eslint".
QString EditorDetector::helperLabel(const ProcessRecord &process)
{
    const QString text = (process.name + QLatin1Char(' ') + process.signature).toLower();
    for (const auto &[marker, label] : EditorHelpers::helperLabels) {
        if (text.contains(QLatin1String(marker)))
            return QString::fromLatin1(label);
    }
    return EditorHelpers::defaultLabel;
}

QList<ProcessRecord> EditorDetector::wholeTree(const QList<ProcessRecord> &processes, const Snapshot &snapshot)
{
    return wholeTree(processes, SnapshotFacts(snapshot));
}

QList<ProcessRecord> EditorDetector::wholeTree(const QList<ProcessRecord> &processes, const SnapshotFacts &facts)
{
    QSet<int32_t> pids;
    for (const ProcessRecord &process : processes)
        pids.insert(process.pid);
    const ProcessTree &tree = facts.ownTree();
    // A process whose parent is also listed is reached through that parent. With pids 10, 11 under
    // 10 and 12 under 11, only 10 becomes a top.
    QList<ProcessRecord> tops;
    for (const ProcessRecord &process : processes) {
        if (!pids.contains(process.ppid))
            tops << process;
    }
    return tree.trees(tops);
}

} // namespace korvane
