#include "core/diagnosis/SnapshotFacts.h"

#include <functional>

namespace korvane {

namespace {

const AppRoots &rootsOf(const ProcessNaming::Context &context)
{
    return context.roots ? *context.roots : AppRoots::system();
}

} // namespace

// What one process was recognised as, for one set of application folders.
struct SnapshotFacts::Known {
    std::optional<std::optional<AppRoot>> root;
    std::optional<std::optional<ProcessNaming::AgentMatch>> agent;
    std::optional<std::optional<QString>> client;
    std::optional<bool> isAgent;
    // Read from the texts alone; kept with the system folders' recognitions.
    std::optional<bool> mcp;
    std::optional<bool> languageServer;
    std::optional<bool> devServer;
    std::optional<bool> appBundle;

    bool any() const { return root || agent || client || isAgent || mcp || languageServer || devServer || appBundle; }
};

// What one diagnosis recognised against one set of application folders, by
// process identity, with the texts the recognitions were made from.
struct SnapshotFacts::Carried::Roots {
    struct Entry {
        QString name;
        QString path;
        QString signature;
        QString scriptOrigin;
        Known known;
        // The last diagnosis that recognised the process (Roots::diagnoses).
        quint64 seen = 0;

        bool sameTexts(const ProcessRecord &record) const
        {
            return name == record.name && path == record.path && signature == record.signature
                && scriptOrigin == record.scriptOrigin;
        }
    };
    const AppRoots *roots = nullptr;
    std::shared_ptr<const void> table;
    QHash<ProcessRecord::Key, Entry> byProcess;
    QHash<QString, std::optional<AppRoot>> outer;
    quint64 diagnoses = 0;
};

struct SnapshotFacts::PerRoots {
    const AppRoots *roots = nullptr;
    // The desktop entries the carried recognitions hold for (with a carry).
    std::shared_ptr<const void> table;
    // By position in the snapshot.
    std::vector<Known> known;
    QHash<QString, std::optional<AppRoot>> outer;
    // What the previous diagnosis handed on for the same folders and
    // entries, taken over to be brought up to date as this one ends; and by
    // position, each process's entry in it (null for a process it did not
    // recognise), with whether its texts are still those it was made from.
    std::unique_ptr<Carried::Roots> carried;
    std::vector<Carried::Roots::Entry *> carriedEntry;
    std::vector<bool> carriedTexts;
};

SnapshotFacts::Carried::Carried() = default;
SnapshotFacts::Carried::~Carried() = default;

SnapshotFacts::SnapshotFacts(const Snapshot &snapshot) : m_snapshot(snapshot) {}

SnapshotFacts::SnapshotFacts(const Snapshot &snapshot, Carried *carried) : m_snapshot(snapshot), m_carried(carried)
{
    if (m_carried)
        m_carried->m_reused = 0;
}

SnapshotFacts::~SnapshotFacts()
{
    if (!m_carried)
        return;
    // Hand on what this snapshot's processes were recognised as; what the
    // previous one left and this one did not look at goes. The previous
    // diagnosis's table is brought up to date in place: most processes are
    // the same from one reading to the next, and a table made afresh cost an
    // entry (and the old one's release) for every process at every reading.
    std::vector<std::unique_ptr<Carried::Roots>> kept;
    for (const auto &per : m_perRoots) {
        std::unique_ptr<Carried::Roots> roots =
            per->carried ? std::move(per->carried) : std::make_unique<Carried::Roots>();
        roots->roots = per->roots;
        roots->table = per->table;
        roots->outer = std::move(per->outer);
        const quint64 diagnosis = ++roots->diagnoses;
        // The entries found at the start first: their addresses hold until
        // the table gains an entry.
        for (size_t i = 0; i < per->carriedEntry.size(); ++i) {
            Carried::Roots::Entry *const entry = per->carriedEntry[i];
            const Known &known = per->known[i];
            if (!entry || !known.any())
                continue;
            if (!per->carriedTexts[i]) {
                const ProcessRecord &record = m_snapshot.processes[qsizetype(i)];
                entry->name = record.name;
                entry->path = record.path;
                entry->signature = record.signature;
                entry->scriptOrigin = record.scriptOrigin;
            }
            entry->known = known;
            entry->seen = diagnosis;
        }
        for (size_t i = 0; i < per->known.size(); ++i) {
            const Known &known = per->known[i];
            if (!known.any() || (i < per->carriedEntry.size() && per->carriedEntry[i]))
                continue;
            const ProcessRecord &record = m_snapshot.processes[qsizetype(i)];
            roots->byProcess.insert(record.key(), Carried::Roots::Entry{record.name, record.path, record.signature,
                                                                        record.scriptOrigin, known, diagnosis});
        }
        roots->byProcess.removeIf([diagnosis](const auto &entry) { return entry.value().seen != diagnosis; });
        // A table that held a burst of processes gives its room back once
        // they have gone.
        if (roots->byProcess.capacity() > 4 * roots->byProcess.size() + 1024)
            roots->byProcess.squeeze();
        kept.push_back(std::move(roots));
    }
    m_carried->m_roots = std::move(kept);
}

const ProcessIndex &SnapshotFacts::byPID() const
{
    if (!m_byPID)
        m_byPID = m_snapshot.byPID();
    return *m_byPID;
}

const QHash<int32_t, qsizetype> &SnapshotFacts::positions() const
{
    if (!m_positions) {
        QHash<int32_t, qsizetype> positions;
        positions.reserve(m_snapshot.processes.size());
        for (qsizetype i = 0; i < m_snapshot.processes.size(); ++i) {
            const int32_t pid = m_snapshot.processes[i].pid;
            if (!positions.contains(pid))
                positions.insert(pid, i);
        }
        m_positions = std::move(positions);
    }
    return *m_positions;
}

const ProcessRecord *SnapshotFacts::find(int32_t pid) const
{
    const auto found = positions().constFind(pid);
    return found == positions().constEnd() ? nullptr : &m_snapshot.processes[*found];
}

const ProcessTree &SnapshotFacts::tree() const
{
    if (!m_tree)
        m_tree.emplace(m_snapshot.processes);
    return *m_tree;
}

const QList<bool> &SnapshotFacts::reachableMask() const
{
    if (!m_reachableMask) {
        QList<bool> mask;
        mask.reserve(m_snapshot.processes.size());
        for (const ProcessRecord &process : m_snapshot.processes)
            mask.append(process.canControl(m_snapshot.uid, m_snapshot.ownPID) && !m_snapshot.isHeld(process));
        m_reachableMask = std::move(mask);
    }
    return *m_reachableMask;
}

const QList<const ProcessRecord *> &SnapshotFacts::reachable() const
{
    if (!m_reachable) {
        const QList<bool> &mask = reachableMask();
        QList<const ProcessRecord *> list;
        list.reserve(m_snapshot.processes.size());
        for (qsizetype i = 0; i < m_snapshot.processes.size(); ++i) {
            if (mask[i])
                list.append(&m_snapshot.processes[i]);
        }
        m_reachable = std::move(list);
    }
    return *m_reachable;
}

const ProcessTree &SnapshotFacts::reachableTree() const
{
    if (!m_reachableTree)
        m_reachableTree.emplace(m_snapshot.processes, reachableMask());
    return *m_reachableTree;
}

const ProcessTree &SnapshotFacts::ownTree() const
{
    if (!m_ownTree) {
        QList<bool> mask;
        mask.reserve(m_snapshot.processes.size());
        for (const ProcessRecord &process : m_snapshot.processes)
            mask.append(process.uid == m_snapshot.uid);
        m_ownTree.emplace(m_snapshot.processes, mask);
    }
    return *m_ownTree;
}

qsizetype SnapshotFacts::positionOf(const ProcessRecord &record) const
{
    // A reference into the snapshot: its position is plain arithmetic.
    const ProcessRecord *const first = m_snapshot.processes.constData();
    const ProcessRecord *const last = first + m_snapshot.processes.size();
    const std::less<const ProcessRecord *> before;
    if (!before(&record, first) && before(&record, last))
        return &record - first;
    const auto found = positions().constFind(record.pid);
    if (found == positions().constEnd())
        return -1;
    // Detectors pass copies of the snapshot's records; any other record with
    // the same pid is answered afresh.
    const ProcessRecord &kept = m_snapshot.processes[*found];
    return &kept == &record || kept == record ? *found : -1;
}

SnapshotFacts::PerRoots &SnapshotFacts::perRoots(const AppRoots &roots) const
{
    for (const auto &entry : m_perRoots) {
        if (entry->roots == &roots)
            return *entry;
    }
    auto entry = std::make_unique<PerRoots>();
    entry->roots = &roots;
    entry->known.resize(size_t(m_snapshot.processes.size()));
    if (m_carried) {
        entry->table = roots.table();
        for (std::unique_ptr<Carried::Roots> &before : m_carried->m_roots) {
            if (!before || before->roots != &roots || before->table != entry->table)
                continue;
            // Only a process whose texts are the ones it was recognised
            // from takes its recognitions over.
            const size_t count = size_t(m_snapshot.processes.size());
            entry->carriedEntry.assign(count, nullptr);
            entry->carriedTexts.assign(count, false);
            for (size_t i = 0; i < count; ++i) {
                const ProcessRecord &record = m_snapshot.processes[qsizetype(i)];
                const auto found = before->byProcess.find(record.key());
                if (found == before->byProcess.end())
                    continue;
                entry->carriedEntry[i] = &found.value();
                if (!found->sameTexts(record))
                    continue;
                entry->carriedTexts[i] = true;
                entry->known[i] = found->known;
                ++m_carried->m_reused;
            }
            entry->carried = std::move(before);
            break;
        }
    }
    m_perRoots.push_back(std::move(entry));
    return *m_perRoots.back();
}

std::optional<ProcessNaming::AgentMatch> SnapshotFacts::agentMatch(const ProcessRecord &record,
                                                                   const ProcessNaming::Context &context) const
{
    const qsizetype at = positionOf(record);
    if (at < 0)
        return ProcessNaming::agentMatch(record, context);
    const AppRoots &roots = rootsOf(context);
    Known &known = perRoots(roots).known[size_t(at)];
    if (!known.agent) {
        // As agentMatch does, with the application-folder test answered
        // from the folders already looked up for this path.
        known.agent = outer(record, roots) ? std::nullopt : ProcessNaming::agentMatchOutsideApps(record);
    }
    return *known.agent;
}

std::optional<QString> SnapshotFacts::clientName(const ProcessRecord &record,
                                                 const ProcessNaming::Context &context) const
{
    const qsizetype at = positionOf(record);
    if (at < 0)
        return korvane::clientName(record, context);
    Known &known = perRoots(rootsOf(context)).known[size_t(at)];
    if (!known.client)
        known.client = korvane::clientName(record, context);
    return *known.client;
}

bool SnapshotFacts::isAgent(const ProcessRecord &record, const ProcessNaming::Context &context) const
{
    const qsizetype at = positionOf(record);
    if (at < 0)
        return ProcessNaming::isAgent(record, context);
    Known &known = perRoots(rootsOf(context)).known[size_t(at)];
    if (!known.isAgent)
        known.isAgent = ProcessNaming::isAgent(record, context);
    return *known.isAgent;
}

bool SnapshotFacts::isDeveloper(const ProcessRecord &record, const ProcessNaming::Context &context) const
{
    auto named = m_developerNames.constFind(record.name);
    if (named == m_developerNames.cend())
        named = m_developerNames.insert(record.name, ProcessNaming::isDeveloperName(record.name));
    return *named || agentMatch(record, context).has_value();
}

bool SnapshotFacts::textFact(const ProcessRecord &record, std::optional<bool> Known::*fact,
                             bool (*recognise)(const ProcessRecord &)) const
{
    const qsizetype at = positionOf(record);
    if (at < 0)
        return recognise(record);
    std::optional<bool> &known = perRoots(AppRoots::system()).known[size_t(at)].*fact;
    if (!known)
        known = recognise(record);
    return *known;
}

bool SnapshotFacts::isMCPServer(const ProcessRecord &record) const
{
    return textFact(record, &Known::mcp, &korvane::isMCPServer);
}

bool SnapshotFacts::isLanguageServer(const ProcessRecord &record) const
{
    return textFact(record, &Known::languageServer, &korvane::isLanguageServer);
}

bool SnapshotFacts::isDevServer(const ProcessRecord &record) const
{
    return textFact(record, &Known::devServer, &korvane::isDevServer);
}

bool SnapshotFacts::inAppBundle(const ProcessRecord &record) const
{
    return textFact(record, &Known::appBundle,
                    [](const ProcessRecord &r) { return r.path.contains(QLatin1String(".app/")); });
}

bool SnapshotFacts::hasAgentAncestor(const ProcessRecord &record, const ProcessNaming::Context &context) const
{
    return nearestAncestor(
               record, [&](int32_t pid) { return find(pid); },
               [&](const ProcessRecord &ancestor) { return agentMatch(ancestor, context).has_value(); })
        != nullptr;
}

std::optional<ProcessRecord> SnapshotFacts::owningClient(const ProcessRecord &record,
                                                         const ProcessNaming::Context &context) const
{
    const ProcessRecord *owner = nearestAncestor(
        record, [&](int32_t pid) { return find(pid); },
        [&](const ProcessRecord &ancestor) { return clientName(ancestor, context).has_value(); });
    if (!owner)
        return std::nullopt;
    return *owner;
}

std::optional<AppRoot> SnapshotFacts::outer(const QString &path, const AppRoots &roots) const
{
    PerRoots &per = perRoots(roots);
    QHash<QString, std::optional<AppRoot>> &known = per.outer;
    auto found = known.constFind(path);
    if (found == known.constEnd()) {
        const QHash<QString, std::optional<AppRoot>> *before = per.carried ? &per.carried->outer : nullptr;
        const auto carried = before ? before->constFind(path) : known.constEnd();
        found = known.insert(path, before && carried != before->constEnd() ? *carried : roots.outer(path));
    }
    return *found;
}

std::optional<AppRoot> SnapshotFacts::outer(const ProcessRecord &record, const AppRoots &roots) const
{
    const qsizetype at = positionOf(record);
    if (at < 0)
        return outer(record.path, roots);
    Known &known = perRoots(roots).known[size_t(at)];
    if (!known.root)
        known.root = outer(record.path, roots);
    return *known.root;
}

} // namespace korvane
