/*
 * Finds the MCP servers that agents started, gives each a name and sums them by that name over the
 * sessions. report() drives the work: servers() picks the server processes of one session and
 * measures each with everything below it, name() turns each into a label, and equal labels merge
 * into one group. The label is thus the grouping key, and a change in name() also changes which
 * copies are counted together.
 */
#include "core/diagnosis/McpServerGroups.h"

#include "core/diagnosis/Snapshot.h"
#include "core/sampling/Display.h"
#include "core/sampling/ProcessNaming.h"
#include "core/sampling/ProcessTree.h"
#include "platform/TextCut.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace korvane {

namespace {

// The base is lowered first, so case does not matter here. The "python" prefix also catches
// versioned names such as "python3.11".
bool isGeneric(const QString &base)
{
    const QString lower = base.toLower();
    return ProcessNaming::genericNames().contains(lower) || lower == QLatin1String("node")
        || lower == QLatin1String("bun") || lower == QLatin1String("deno") || lower.startsWith(QLatin1String("python"))
        || ProcessNaming::runtimeLabels().contains(lower);
}

// Launchers and runtimes say how a server runs, not which server it is.
bool passedOver(const QString &word)
{
    if (word == QLatin1String("Python"))
        return true;
    // Searches the values of the tables, not their keys, since the words come from a display name.
    // The comparison is case-sensitive, unlike isGeneric(), which looks up lowered keys.
    const auto hasValue = [&](const QHash<QString, QString> &table) {
        return std::any_of(table.cbegin(), table.cend(), [&](const QString &value) { return value == word; });
    };
    return hasValue(ProcessNaming::launchers()) || hasValue(ProcessNaming::runtimeLabels());
}

struct Entry {
    int64_t copies = 0;
    QSet<QString> sessions;
    uint64_t bytes = 0;
};

} // namespace

const MCPReport &MCPReport::empty()
{
    static const MCPReport value;
    return value;
}

QString MCPReport::headline() const
{
    // Counts distinct server names, not copies: one name running in two sessions reads "1 server ×
    // 2 sessions".
    const qsizetype count = groups.size();
    return QString::number(count) + QStringLiteral(" server") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" \u00d7 ") + QString::number(sessions) + QStringLiteral(" session")
        + (sessions == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" = ") + Display::bytes(bytes);
}

namespace MCPServers {

// Entries must be lower case, because servers() lowers the executable name before looking it up.
const QSet<QString> &tools()
{
    static const QSet<QString> names{
        QStringLiteral("rg"),       QStringLiteral("git"),       QStringLiteral("gh"),     QStringLiteral("caffeinate"),
        QStringLiteral("ssh"),      QStringLiteral("osascript"), QStringLiteral("open"),   QStringLiteral("pbcopy"),
        QStringLiteral("pbpaste"),  QStringLiteral("security"),  QStringLiteral("sleep"),  QStringLiteral("tail"),
        QStringLiteral("which"),    QStringLiteral("tmux"),      QStringLiteral("fd"),     QStringLiteral("grep"),
    };
    return names;
}

QList<std::pair<ProcessRecord, uint64_t>> servers(const AgentSession &session, const QDateTime &,
                                                  const ProcessNaming::Context &context)
{
    // Holds pointers into session.processes, so the session must outlive it. If a pid occurs
    // twice, the first record is kept; an unknown pid yields null, which isAgent and isShell both
    // answer with false.
    QHash<int32_t, const ProcessRecord *> index;
    for (const ProcessRecord &process : session.processes) {
        if (!index.contains(process.pid))
            index.insert(process.pid, &process);
    }
    const ProcessTree tree(session.processes);
    const auto isAgent = [&](const ProcessRecord *process) {
        return process && ProcessNaming::agentMatch(*process, context).has_value();
    };
    const auto isShell = [](const ProcessRecord *process) {
        return process && ProcessNaming::shells().contains(ProcessNaming::executableName(*process).toLower());
    };

    QList<std::pair<ProcessRecord, uint64_t>> found;
    for (const ProcessRecord &process : session.processes) {
        // What the agent started, directly or through a shell ("sh -c ...").
        const ProcessRecord *parent = index.value(process.ppid);
        // Looks through one shell at most: agent, sh, server is found, but agent, sh, sh, server
        // is not. A null parent fails isShell, so parent->ppid is read only when there is a
        // parent.
        if (!isAgent(parent) && !(isShell(parent) && isAgent(index.value(parent->ppid))))
            continue;
        // A sub-agent is no server.
        if (ProcessNaming::agentMatch(process, context))
            continue;
        const QString executable = ProcessNaming::executableName(process).toLower();
        // A shell between agent and server is dropped here, as the server below it is found in its
        // own right; keeping both would count the same memory twice.
        if (ProcessNaming::shells().contains(executable) || tools().contains(executable))
            continue;
        // Only a child that speaks for a server is one: the server itself, or
        // the launcher ("npx ...") that runs it. The agent's other children
        // ("node -e ...", a build) are the agent's own work.
        const QList<ProcessRecord> below = tree.tree(process);
        if (std::none_of(below.cbegin(), below.cend(), [](const ProcessRecord &p) { return isMCPServer(p); }))
            continue;
        // The memory covers the whole tree, so a launcher's entry includes the server it runs.
        found.append({process, Snapshot::footprint(below)});
    }
    return found;
}

QString name(const ProcessRecord &process, const ProcessNaming::Context &context)
{
    // A server run from its package's files is named by its package, however
    // it was started (a "dist/index.js" path or a "node_modules/.bin" link),
    // as npx names it.
    if (process.scriptOrigin.startsWith(QLatin1Char('@')))
        return TextCut::leadingCharacters(process.scriptOrigin, maxNameLength);
    const QString shown = ProcessNaming::displayName(process, context);
    QString base = shown;
    QStringList parts;
    if (shown.endsWith(QLatin1Char(')'))) {
        if (const qsizetype open = shown.lastIndexOf(QLatin1String(" (")); open >= 0) {
            base = shown.left(open);
            // For "node (npx, files)" open is 4 and the length 17 - 4 - 3 = 10, which cuts out
            // "npx, files" and gives two parts.
            parts = shown.mid(open + 2, shown.size() - open - 3).split(QStringLiteral(", "));
        }
    }

    QString candidate = base;
    if (isGeneric(base)) {
        const auto named = std::find_if(parts.cbegin(), parts.cend(), [](const QString &part) { return !passedOver(part); });
        // When every part is passed over, the generic base itself remains the candidate.
        if (named != parts.cend())
            candidate = *named;
    }
    // Settings, addresses and user@host pairs are not names; a scoped package
    // ("@scope/name") is.
    const bool unnamed = candidate.isEmpty() || candidate.contains(QLatin1Char('='))
        || candidate.contains(QLatin1String("://"))
        || (candidate.contains(QLatin1Char('@')) && !candidate.startsWith(QLatin1Char('@')));
    // A candidate such as "PORT=80" or "me@host" gives way to the executable's name.
    if (unnamed)
        candidate = ProcessNaming::executableName(process);
    // Names that differ only beyond the length limit become equal and share a group in the report.
    return TextCut::leadingCharacters(candidate, maxNameLength);
}

MCPReport report(const QList<AgentSession> &sessions, const QDateTime &now, const ProcessNaming::Context &context)
{
    QHash<QString, Entry> entries;
    // Counted per session, because adding up the groups' sessions would count a session with two
    // different servers twice.
    int64_t withServers = 0;
    for (const AgentSession &session : sessions) {
        const auto found = servers(session, now, context);
        if (!found.isEmpty())
            ++withServers;
        for (const auto &[root, bytes] : found) {
            // Creates a zeroed entry the first time a name appears. If one session runs a server
            // twice and another runs it once, the entry ends with 3 copies and 2 sessions.
            Entry &entry = entries[name(root, context)];
            ++entry.copies;
            entry.sessions.insert(session.id);
            entry.bytes += bytes;
        }
    }

    MCPReport result;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        result.groups.append(MCPServerGroup{it.key(), it->copies, int64_t(it->sessions.size()), it->bytes});
    // The hash yields its entries in no fixed order. Names are unique keys, so breaking ties by
    // name makes the order fully determined.
    std::sort(result.groups.begin(), result.groups.end(), [](const MCPServerGroup &a, const MCPServerGroup &b) {
        if (a.bytes != b.bytes)
            return a.bytes > b.bytes;
        return a.name < b.name;
    });
    for (const MCPServerGroup &group : result.groups)
        result.bytes += group.bytes;
    result.sessions = withServers;
    return result;
}

} // namespace MCPServers
} // namespace korvane
