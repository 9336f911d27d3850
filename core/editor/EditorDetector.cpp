/*
 * Gathers the findings about code editors in a snapshot. For each editor in the table, detect
 * picks that editor's processes, works out the folder it runs from, and hands both to the checks
 * for helpers, idle windows, stuck windows and a relaunch; settings findings are added at the end.
 * An editor is recognised by a bundle named after it or by an application folder that bears its
 * name or one listed for it. The overloads taking a Snapshot build facts for one call only, so a
 * caller with several steps does better to share one SnapshotFacts.
 */
#include "core/editor/EditorDetector.h"

#include "core/editor/CodeHelpers.h"
#include "core/editor/EditorSettings.h"
#include "core/editor/IdleWindows.h"
#include "core/editor/RelaunchOffer.h"
#include "core/editor/StuckWindows.h"
#include "platform/AppRoots.h"
#include "platform/PathText.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// The folder names (or package ids) under which the editors install on Linux:
// /usr/share/NAME, /opt/NAME, /snap/NAME, a flatpak's id or its /app/extra
// folder inside the sandbox, and an AppImage's mount name.
const QHash<QString, QStringList> &installFolders()
{
    static const QHash<QString, QStringList> folders{
        {QStringLiteral("Cursor"), {QStringLiteral("cursor")}},
        {QStringLiteral("Visual Studio Code"),
         {QStringLiteral("code"), QStringLiteral("com.visualstudio.code"), QStringLiteral("vscode")}},
        {QStringLiteral("Windsurf"), {QStringLiteral("windsurf")}},
        {QStringLiteral("Visual Studio Code - Insiders"), {QStringLiteral("code-insiders")}},
    };
    return folders;
}

const AppRoots &rootsOf(const ProcessNaming::Context &naming)
{
    return naming.roots ? *naming.roots : AppRoots::system();
}

} // namespace

// The first column is also the key into installFolders and the bundle name searched for, so it
// must be spelled the same in both tables; without a row there, only the application name itself
// can match a folder.
const QList<EditorDetector::Editor> &EditorDetector::editors()
{
    static const QList<Editor> table{
        {QStringLiteral("Cursor"), QStringLiteral("Cursor")},
        {QStringLiteral("Visual Studio Code"), QStringLiteral("VS Code")},
        {QStringLiteral("Windsurf"), QStringLiteral("Windsurf")},
        {QStringLiteral("Visual Studio Code - Insiders"), QStringLiteral("VS Code Insiders")},
    };
    return table;
}

// The word extension-host:a:my_project:7 has four parts and gives the key my_project:7,
// underscores kept, and the readable name "my project". Empty parts are dropped, so
// extension-host::my_project:7 has three and gives no window.
std::optional<EditorDetector::HostWindow> EditorDetector::hostWindow(const ProcessRecord &process)
{
    const QStringList words = process.signature.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        if (!word.startsWith(QLatin1String("extension-host:")))
            continue;
        // Only the first host word is read: a malformed one puts the process
        // in no window rather than letting a later word decide.
        const QStringList parts = word.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() != 4)
            return std::nullopt;
        QString name = parts[2];
        name.replace(QLatin1Char('_'), QLatin1Char(' '));
        return HostWindow{parts[2] + QLatin1Char(':') + parts[3], name, parts[2]};
    }
    return std::nullopt;
}

// Keeps only the address of the context, which must therefore outlive the detector.
EditorDetector::EditorDetector(QString id, Pack pack, const ProcessNaming::Context &naming)
    : Detector(std::move(id), pack), m_naming(&naming)
{
}

bool EditorDetector::inInstallFolder(const Editor &editor, const QString &path) const
{
    return inInstallFolder(editor, rootsOf(*m_naming).outer(path));
}

bool EditorDetector::inInstallFolder(const Editor &editor, const std::optional<AppRoot> &root)
{
    // Bundles are judged by their name alone, so "Visual Studio Code" never
    // takes a bundle that merely sits in a folder called "code".
    if (!root || root->path.endsWith(QLatin1String(".app")))
        return false;
    if (root->name.compare(editor.applicationName, Qt::CaseInsensitive) == 0)
        return true;
    const QStringList &folders = installFolders().value(editor.applicationName);
    // Either the root's name or the last part of its path may match, but only as a whole:
    // /opt/code-insiders does not pass for an editor whose list holds just "code".
    return folders.contains(root->name.toLower())
        || folders.contains(PathText::lastPathComponent(root->path).toLower());
}

QList<ProcessRecord> EditorDetector::processes(const Editor &editor, const Snapshot &snapshot) const
{
    return processes(editor, SnapshotFacts(snapshot));
}

QList<ProcessRecord> EditorDetector::processes(const Editor &editor, const SnapshotFacts &facts) const
{
    const QString marker = QLatin1Char('/') + editor.applicationName + QLatin1String(".app/");
    const AppRoots &roots = rootsOf(*m_naming);
    // Many processes share an application folder (its helpers and
    // renderers), and there are few folders: each is judged once.
    QList<std::pair<AppRoot, bool>> judged;
    QList<ProcessRecord> result;
    for (const ProcessRecord *const process : facts.reachable()) {
        // A match here needs no root lookup. A process in some other bundle falls through, and
        // inInstallFolder then turns down any root ending in .app.
        if (facts.inAppBundle(*process) && process->path.contains(marker)) {
            result << *process;
            continue;
        }
        const std::optional<AppRoot> root = facts.outer(*process, roots);
        if (!root)
            continue;
        auto known = std::find_if(judged.cbegin(), judged.cend(), [&](const std::pair<AppRoot, bool> &entry) {
            return entry.first.path == root->path && entry.first.name == root->name;
        });
        if (known == judged.cend()) {
            judged.append({*root, inInstallFolder(editor, root)});
            // Appending may move the list's storage, so the iterator is taken afresh.
            known = judged.cend() - 1;
        }
        if (known->second)
            result << *process;
    }
    return result;
}

// The first process that yields a folder decides, so the order of the list matters.
// /opt/Cursor.app/bin/x gives /opt/Cursor.app; cutting at the first ".app/" picks the outer bundle
// when a helper's bundle is nested inside it.
std::optional<QString> EditorDetector::bundlePath(const Editor &editor, const QList<ProcessRecord> &processes) const
{
    for (const ProcessRecord &process : processes) {
        const qsizetype at = process.path.indexOf(QLatin1String(".app/"));
        if (at >= 0)
            return process.path.left(at) + QLatin1String(".app");
        if (process.path.endsWith(QLatin1String(".app")))
            return process.path;
        // This holds only if a root was found for the path, so the same lookup can be dereferenced
        // below.
        if (inInstallFolder(editor, process.path))
            return rootsOf(*m_naming).outer(process.path)->path;
    }
    return std::nullopt;
}

QList<Finding> EditorDetector::detect(const Snapshot &snapshot) const
{
    return detect(SnapshotFacts(snapshot));
}

QList<Finding> EditorDetector::detect(const SnapshotFacts &facts) const
{
    const Snapshot &snapshot = facts.snapshot();
    QList<Finding> findings;
    for (const Editor &editor : editors()) {
        const QList<ProcessRecord> own = processes(editor, facts);
        if (own.isEmpty())
            continue;
        const std::optional<QString> bundle = bundlePath(editor, own);
        if (!bundle)
            continue;
        const QString &shortName = editor.shortName;

        if (auto helpers = codeHelpersFinding(codeHelpers(own, facts, *m_naming), shortName, *bundle, snapshot))
            findings << *helpers;

        const auto idle = IdleWindows::idleWindows(own, shortName, facts);
        if (!idle.isEmpty()) {
            if (auto finding = IdleWindows::finding(idle, shortName, *bundle, pack()))
                findings << *finding;
        }

        for (const auto &window : StuckWindows::busyWindows(own, shortName, facts, *m_naming))
            findings << StuckWindows::finding(window, shortName, *bundle, pack(), *m_naming);

        // Must come after the other checks because it is given their results: findings holds
        // everything collected so far, earlier editors' included, and the idle flag is set even
        // when the idle windows led to no finding.
        if (auto relaunch = RelaunchOffer::finding(own, wholeTree(own, facts), shortName, *bundle, pack(),
                                                   !idle.isEmpty(), findings, facts, *m_naming))
            findings << *relaunch;
    }
    // Outside the loop, so settings are looked at once per call, even when no editor is running.
    findings << EditorSettings::settingsFindings(snapshot, pack());
    return findings;
}

} // namespace korvane
