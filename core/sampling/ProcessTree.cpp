#include "core/sampling/ProcessTree.h"

#include "platform/AppRoots.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvane {

namespace {

const AppRoots &rootsOf(const ProcessNaming::Context &context)
{
    return context.roots ? *context.roots : AppRoots::system();
}

struct Marker {
    const char *marker;
    const char *client;
};

// Desktop AI apps and editors that start MCP servers, by bundle; tested in
// this order against the whole path.
constexpr Marker kBundleClients[] = {
    {"/Claude.app/", "Claude"},
    {"/Cursor.app/", "Cursor"},
    {"/ChatGPT.app/", "ChatGPT"},
    {"/Codex.app/", "Codex"},
    {"/Visual Studio Code.app/", "VS Code"},
    {"/Visual Studio Code - Insiders.app/", "VS Code Insiders"},
    {"/Windsurf.app/", "Windsurf"},
    {"/Zed.app/", "Zed"},
    {"/Kiro.app/", "Kiro"},
    {"/Trae.app/", "Trae"},
    {"/Perplexity.app/", "Perplexity"},
    {"/LM Studio.app/", "LM Studio"},
    {"/Copilot.app/", "Copilot"},
    {"/Antigravity.app/", "Antigravity"},
};

// The same clients where their Linux packages install them, tested against
// the application folder (with a trailing "/") that holds the process: the
// .deb/.rpm folders, snaps, flatpaks (from outside and inside the sandbox),
// Zed's own installer and the Cursor AppImage's mount.
constexpr Marker kRootClients[] = {
    {"/usr/share/code/", "VS Code"},
    {"/snap/code/", "VS Code"},
    {"/flatpak/app/com.visualstudio.code/", "VS Code"},
    {"/app/extra/vscode/", "VS Code"},
    {"/usr/share/code-insiders/", "VS Code Insiders"},
    {"/snap/code-insiders/", "VS Code Insiders"},
    {"/usr/share/cursor/", "Cursor"},
    {"/opt/cursor/", "Cursor"},
    {"/opt/Cursor/", "Cursor"},
    {"/.mount_Cursor", "Cursor"},
    {"/usr/share/windsurf/", "Windsurf"},
    {"/zed.app/", "Zed"},
    {"/flatpak/app/dev.zed.Zed/", "Zed"},
    {"/usr/share/kiro/", "Kiro"},
    {"/usr/share/antigravity/", "Antigravity"},
};

const char *const kLanguageServerWords[] = {
    "tsserver", "typescript-language-server", "eslint", "pyright", "gopls", "rust-analyzer",
    "sourcekit-lsp", "vscode-json-language", "tailwindcss-language",
};

const char *const kRuntimePrefixes[] = {"node", "bun", "deno", "python"};

const char *const kDevServerArguments[] = {
    "vite", "next", "webpack", "nodemon", "serve", " dev", "start", "watch", "tsx",
};

// Programs that run a project's scripts, by the first word of their name
// (npm titles itself "npm run dev").
const QSet<QString> kScriptRunners{
    QStringLiteral("npm"),  QStringLiteral("npx"),  QStringLiteral("pnpm"),
    QStringLiteral("pnpx"), QStringLiteral("yarn"), QStringLiteral("bunx"),
};

// Python web servers that run as programs of their own, and the module and
// command words with which Python runs one.
const QSet<QString> kPythonServerPrograms{
    QStringLiteral("uvicorn"), QStringLiteral("gunicorn"), QStringLiteral("hypercorn"), QStringLiteral("daphne"),
};
const QSet<QString> kPythonServerModules{
    QStringLiteral("http.server"), QStringLiteral("uvicorn"),   QStringLiteral("gunicorn"),
    QStringLiteral("hypercorn"),   QStringLiteral("runserver"), QStringLiteral("daphne"),
};

const QSet<QString> &shellNames()
{
    static const QSet<QString> names{
        QStringLiteral("zsh"),   QStringLiteral("bash"), QStringLiteral("fish"),   QStringLiteral("sh"),
        QStringLiteral("login"), QStringLiteral("tmux"), QStringLiteral("screen"),
    };
    return names;
}

template <std::size_t N>
bool containsAny(const QString &text, const char *const (&words)[N])
{
    for (const char *word : words) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// How a walk up the parent chain ended, and the ancestor it found.
struct WalkEnd {
    enum class Reason { found, reachedTop, limit } reason;
    const ProcessRecord *ancestor = nullptr;
};

// Walks up from the record's parent, handing each ancestor to `examine` until
// it says yes. The chain has reached its top at pid 1 or below, at a pid
// `find` does not know or at a pid already visited (the record's own
// included); past `ProcessTree::maxAncestors` ancestors the walk gives up.
template <typename Find, typename Examine>
WalkEnd walkUpWith(const ProcessRecord &record, Find find, Examine examine)
{
    // At most maxAncestors + 1 pids are ever visited: a short list on the
    // stack beats a hash set here.
    QVarLengthArray<int32_t, ProcessTree::maxAncestors + 2> visited{record.pid};
    int32_t current = record.ppid;
    for (int examined = 0;; ++examined) {
        if (current <= 1)
            return {WalkEnd::Reason::reachedTop};
        const ProcessRecord *const it = find(current);
        if (!it || visited.contains(current))
            return {WalkEnd::Reason::reachedTop};
        if (examined == ProcessTree::maxAncestors)
            return {WalkEnd::Reason::limit};
        if (examine(*it))
            return {WalkEnd::Reason::found, it};
        visited.append(current);
        current = it->ppid;
    }
}

template <typename Examine>
WalkEnd walkUp(const ProcessRecord &record, const ProcessIndex &index, Examine examine)
{
    return walkUpWith(
        record,
        [&](int32_t pid) -> const ProcessRecord * {
            const auto it = index.constFind(pid);
            return it == index.constEnd() ? nullptr : &*it;
        },
        examine);
}

} // namespace

bool isExtensionHost(const ProcessRecord &record)
{
    // A word of the signature starts with the token: the token at the very
    // start or right after a space.
    const QLatin1String token("extension-host:");
    const QString &signature = record.signature;
    for (qsizetype at = signature.indexOf(token); at >= 0; at = signature.indexOf(token, at + 1)) {
        if (at == 0 || signature[at - 1] == QLatin1Char(' '))
            return true;
    }
    return false;
}

bool isMCPServer(const ProcessRecord &record)
{
    // The desktop app's launcher for the servers it is configured with.
    if (record.path.endsWith(QLatin1String("/Claude.app/Contents/Helpers/disclaimer")))
        return true;
    if (isExtensionHost(record))
        return false;
    // A server run by its package path ("node .../server-everything/dist/index.js")
    // is summarised to the script's name; the package is in the script origin.
    // The words looked for hold no space, so each lies within one of the
    // three texts, and each text can be searched on its own.
    const QString *const texts[] = {&record.signature, &record.name, &record.scriptOrigin};
    const auto mentions = [&](QLatin1String word) {
        return std::any_of(std::begin(texts), std::end(texts),
                           [&](const QString *text) { return ProcessNaming::lowerContains(*text, word); });
    };
    if (mentions(QLatin1String("mcp")) || mentions(QLatin1String("@modelcontextprotocol")))
        return true;
    // A stdio server that is not a language server.
    if (mentions(QLatin1String("--stdio")))
        return !mentions(QLatin1String("language"));
    return false;
}

bool isLanguageServer(const ProcessRecord &record)
{
    if (isExtensionHost(record))
        return false;
    if (containsAny(record.name.toLower(), kLanguageServerWords))
        return true;
    // Runtimes run servers by path: the script's file name tells which.
    for (const QString &word : ProcessNaming::words(record.signature)) {
        if (containsAny(ProcessNaming::lastPathComponent(word).toLower(), kLanguageServerWords))
            return true;
    }
    return false;
}

bool isDevServer(const ProcessRecord &record)
{
    const QString name = record.name.toLower();
    // Servers that run under their own program's name: the Python web
    // servers, and Next's server process, which titles itself
    // "next-server (v16.5.2)".
    const QString program = name.section(QLatin1Char(' '), 0, 0);
    if (name.contains(QLatin1String("next-server")) || kPythonServerPrograms.contains(program))
        return true;
    // Flask's command also migrates and opens shells; only "run" serves.
    if (program == QLatin1String("flask"))
        return ProcessNaming::words(record.signature.toLower()).contains(QLatin1String("run"));
    bool runtime = false;
    for (const char *prefix : kRuntimePrefixes)
        runtime = runtime || name.startsWith(QLatin1String(prefix));
    // A package manager running a project's script ("npm run dev", "pnpm
    // dev", "npx vite") is the server's wrapper: stopping it stops the server.
    const bool launcher = kScriptRunners.contains(program);
    if (!runtime && !launcher && !name.contains(QLatin1String("vite")))
        return false;
    const QString signature = record.signature.toLower();
    if (containsAny(signature, kDevServerArguments))
        return true;
    // Python's servers run as modules or through the project's manage.py.
    if (!name.startsWith(QLatin1String("python")))
        return false;
    const QStringList ws = ProcessNaming::words(signature);
    if (ws.contains(QLatin1String("flask")))
        return ws.contains(QLatin1String("run"));
    return std::any_of(ws.cbegin(), ws.cend(), [](const QString &word) { return kPythonServerModules.contains(word); });
}

std::optional<QString> clientName(const ProcessRecord &record, const ProcessNaming::Context &context)
{
    for (const Marker &m : kBundleClients) {
        if (record.path.contains(QLatin1String(m.marker)))
            return QString::fromLatin1(m.client);
    }
    if (const auto root = rootsOf(context).outer(record.path)) {
        const QString folder = root->path + QLatin1Char('/');
        for (const Marker &m : kRootClients) {
            if (folder.contains(QLatin1String(m.marker)))
                return QString::fromLatin1(m.client);
        }
    }
    if (const auto agent = ProcessNaming::agentMatch(record, context))
        return agent->label;
    return std::nullopt;
}

QString appName(const QString &path, const ProcessNaming::Context &context)
{
    return rootsOf(context).name(path);
}

const ProcessRecord *nearestAncestor(const ProcessRecord &record, const ProcessLookup &lookup,
                                     const ProcessTest &test)
{
    return walkUpWith(record, lookup, test).ancestor;
}

bool hasAgentAncestor(const ProcessRecord &record, const ProcessIndex &index, const ProcessNaming::Context &context)
{
    return walkUp(record, index, [&](const ProcessRecord &ancestor) {
               return ProcessNaming::agentMatch(ancestor, context).has_value();
           }).reason == WalkEnd::Reason::found;
}

std::optional<ProcessRecord> owningClient(const ProcessRecord &record, const ProcessIndex &index,
                                          const ProcessNaming::Context &context)
{
    const WalkEnd end = walkUp(record, index, [&](const ProcessRecord &ancestor) {
        return clientName(ancestor, context).has_value();
    });
    if (end.reason == WalkEnd::Reason::found)
        return *end.ancestor;
    return std::nullopt;
}

bool reachesInit(const ProcessRecord &record, const ProcessIndex &index, const ProcessNaming::Context &context)
{
    if (index.isEmpty())
        return true;
    const AppRoots &roots = rootsOf(context);
    // An application or a shell on the way means someone still holds the process.
    const WalkEnd end = walkUp(record, index, [&](const ProcessRecord &ancestor) {
        return roots.contains(ancestor.path) || shellNames().contains(ancestor.name);
    });
    return end.reason == WalkEnd::Reason::reachedTop;
}

QList<ProcessRecord> subtree(const ProcessRecord &root, const QList<ProcessRecord> &records)
{
    return ProcessTree(records).levels(root);
}

ProcessTree::ProcessTree(const QList<ProcessRecord> &records) : m_records(records)
{
    // at(), not [], so the shared list is never detached (copied).
    for (qsizetype i = 0; i < m_records.size(); ++i)
        m_children[m_records.at(i).ppid].append(i);
}

ProcessTree::ProcessTree(const QList<ProcessRecord> &records, const QList<bool> &keep) : m_records(records)
{
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (keep.value(i))
            m_children[m_records.at(i).ppid].append(i);
    }
}

QList<ProcessRecord> ProcessTree::children(int32_t pid) const
{
    QList<ProcessRecord> result;
    const auto kids = m_children.constFind(pid);
    if (kids == m_children.constEnd())
        return result;
    for (const qsizetype at : *kids) {
        const ProcessRecord &child = m_records[at];
        if (child.ppid != child.pid)
            result.append(child);
    }
    return result;
}

QList<ProcessRecord> ProcessTree::tree(const ProcessRecord &root) const
{
    QList<ProcessRecord> result{root};
    QSet<int32_t> seen{root.pid};
    QList<int32_t> stack{root.pid};
    while (!stack.isEmpty()) {
        const int32_t pid = stack.takeLast();
        const auto kids = m_children.constFind(pid);
        if (kids == m_children.constEnd())
            continue;
        for (const qsizetype at : *kids) {
            const ProcessRecord &child = m_records[at];
            if (child.ppid == child.pid || seen.contains(child.pid))
                continue;
            seen.insert(child.pid);
            result.append(child);
            stack.append(child.pid);
        }
    }
    return result;
}

QList<ProcessRecord> ProcessTree::trees(const QList<ProcessRecord> &roots) const
{
    QList<ProcessRecord> result;
    // The identity key is made of exactly these three numbers.
    QSet<ProcessRecord::Key> taken;
    for (const ProcessRecord &root : roots) {
        for (ProcessRecord &r : tree(root)) {
            const ProcessRecord::Key key = r.key();
            if (taken.contains(key))
                continue;
            taken.insert(key);
            result.append(std::move(r));
        }
    }
    return result;
}

QList<ProcessRecord> ProcessTree::levels(const ProcessRecord &root) const
{
    // Level by level: the records whose parent was taken on the level
    // before, in record order, each distinct record once.
    QList<ProcessRecord> result{root};
    QSet<ProcessRecord> taken{root};
    QSet<int32_t> frontier{root.pid};
    for (int level = 0; level < maxLevels; ++level) {
        QList<qsizetype> positions;
        for (const int32_t pid : std::as_const(frontier)) {
            if (const auto kids = m_children.constFind(pid); kids != m_children.constEnd())
                positions.append(*kids);
        }
        std::sort(positions.begin(), positions.end());
        QSet<int32_t> next;
        for (const qsizetype at : std::as_const(positions)) {
            const ProcessRecord &r = m_records[at];
            if (taken.contains(r))
                continue;
            taken.insert(r);
            result.append(r);
            next.insert(r.pid);
        }
        if (next.isEmpty())
            break;
        frontier = std::move(next);
    }
    return result;
}

} // namespace korvane
