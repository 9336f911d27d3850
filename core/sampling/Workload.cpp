/*
 * Groups a pass's process records into workloads and derives their totals and names. build first
 * finds the owner each record has by itself, then lets records without one inherit from an
 * ancestor, and finally turns each group into a sorted, named Workload. Naming goes through the
 * NameCache when the caller supplies one. build never sweeps that cache, so its keeper must call
 * sweep between passes to drop processes that are gone.
 */
#include "core/sampling/Workload.h"

#include "core/sampling/ProcessNaming.h"

#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace korvane {

uint64_t Workload::memory() const
{
    uint64_t total = 0;
    for (const ProcessRecord &p : processes)
        total += p.footprint.value_or(0);
    return total;
}

double Workload::cpu() const
{
    double total = 0;
    for (const ProcessRecord &p : processes)
        total += p.cpu.value_or(0);
    return total;
}

int64_t Workload::growth() const
{
    int64_t total = 0;
    for (const ProcessRecord &p : processes)
        total += p.growth.value_or(0);
    return total;
}

// Tells a total of 0 made of real readings from one where no member has a reading.
bool Workload::hasMemory() const
{
    return std::any_of(processes.begin(), processes.end(),
                       [](const ProcessRecord &p) { return p.footprint.has_value(); });
}

bool Workload::isDeveloper(const ProcessNaming::Context &context) const
{
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessRecord &p) { return ProcessNaming::isDeveloper(p, context); });
}

bool Workload::isAgent(const ProcessNaming::Context &context) const
{
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessRecord &p) { return ProcessNaming::isAgent(p, context); });
}

namespace WorkloadBuilder {

// Looks up the record's entry, creating it if absent, and marks it as used for the next sweep. The
// reference points into the hash, so it must not be kept across a call that may insert another
// entry.
NameCache::Entry &NameCache::entry(const ProcessRecord &record)
{
    Entry &e = m_entries[record.key()];
    // The context is not compared: cached answers stay those of the context they were worked out
    // with, so one cache should serve one context.
    if (e.name != record.name || e.path != record.path || e.cwd != record.cwd || e.signature != record.signature
        || e.scriptOrigin != record.scriptOrigin || e.owner != record.owner) {
        // Replacing the whole entry drops both cached answers together, so neither can outlive the
        // fields it was made from.
        e = Entry{record.name, record.path, record.cwd, record.signature, record.scriptOrigin, record.owner,
                  std::nullopt, std::nullopt, true};
    }
    e.used = true;
    return e;
}

const NameCache::Names &NameCache::names(const ProcessRecord &record, const ProcessNaming::Context &context)
{
    Entry &e = entry(record);
    if (!e.names) {
        // The grouping may already have asked for this flag through isDeveloper, in which case it
        // is reused here.
        if (!e.developer)
            e.developer = ProcessNaming::isDeveloper(record, context);
        e.names = Names{ProcessNaming::displayName(record, context), ProcessNaming::category(record, context),
                        *e.developer};
    }
    return *e.names;
}

bool NameCache::isDeveloper(const ProcessRecord &record, const ProcessNaming::Context &context)
{
    Entry &e = entry(record);
    if (!e.developer)
        e.developer = ProcessNaming::isDeveloper(record, context);
    return *e.developer;
}

void NameCache::sweep()
{
    // Removal has to come before the flags are cleared; the other way round every entry would go.
    // An entry then survives the next sweep only if it is asked about again.
    m_entries.removeIf([](QHash<ProcessRecord::Key, Entry>::iterator it) { return !it->used; });
    for (Entry &e : m_entries)
        e.used = false;
    // After a burst of processes the table's room goes back too.
    if (m_entries.capacity() > 4 * m_entries.size() + 256)
        m_entries.squeeze();
}

namespace {

// Naming through the caller's cache when there is one.
struct Naming {
    // Held by reference, so the context must outlive this object.
    const ProcessNaming::Context &context;
    NameCache *cache;

    bool isDeveloper(const ProcessRecord &r) const
    {
        return cache ? cache->isDeveloper(r, context) : ProcessNaming::isDeveloper(r, context);
    }
    // Returns a copy, so the caller can move the strings out without emptying the cached entry.
    NameCache::Names names(const ProcessRecord &r) const
    {
        if (cache)
            return cache->names(r, context);
        return NameCache::Names{ProcessNaming::displayName(r, context), ProcessNaming::category(r, context),
                                ProcessNaming::isDeveloper(r, context)};
    }
};

// The key decides which records share a group. At most one of the two paths is set; with neither,
// the owner is a lone process.
struct Owner {
    QString key;
    std::optional<QString> projectRoot;
    std::optional<QString> appPath;
};

struct Group {
    Owner owner;
    QList<ProcessRecord> members;
};

// What a process belongs to by itself: the project it works in (developer
// processes only), else the application folder it was installed in.
std::optional<Owner> ownOwner(const ProcessRecord &record, const QHash<QString, QString> &projectRoots,
                              const Naming &naming)
{
    // The folder lookup comes first so that the developer test runs only for records working in a
    // known project. This check also precedes the application one, so a developer process from an
    // app's folder still joins its project.
    if (const auto root = projectRoots.constFind(record.cwd);
        root != projectRoots.constEnd() && naming.isDeveloper(record))
        return Owner{QStringLiteral("project:") + *root, *root, std::nullopt};
    // The outermost folder decides, so a helper app nested in an app joins the outer one.
    if (const auto app = ProcessNaming::outerBundle(record.path, naming.context))
        return Owner{QStringLiteral("app:") + app->path, std::nullopt, app->path};
    return std::nullopt;
}

// Needs a group with at least one member, which build ensures by creating each group around a
// record.
Workload makeWorkload(Group group, const Naming &naming)
{
    const ProcessNaming::Context &context = naming.context;
    // Members without a reading sort as 0, and equal footprints keep their table order.
    std::stable_sort(group.members.begin(), group.members.end(),
                     [](const ProcessRecord &a, const ProcessRecord &b) {
                         return a.footprint.value_or(0) > b.footprint.value_or(0);
                     });
    Workload w;
    w.id = group.owner.key;
    if (group.owner.projectRoot) {
        w.name = ProcessNaming::lastPathComponent(*group.owner.projectRoot);
        w.subtitle = QStringLiteral("Project \u00B7 processes working in this folder");
        w.icon = QStringLiteral("folder.fill");
        w.projectPath = group.owner.projectRoot;
    } else if (group.owner.appPath) {
        w.name = ProcessNaming::appDisplayName(*group.owner.appPath, context);
        w.subtitle = QStringLiteral("Application \u00B7 with the processes it started");
        const bool agent = std::any_of(group.members.begin(), group.members.end(),
                                       [&](const ProcessRecord &p) { return ProcessNaming::isAgent(p, context); });
        w.icon = agent ? QStringLiteral("sparkle") : QStringLiteral("app.dashed");
    } else {
        NameCache::Names names = naming.names(group.members.front());
        w.name = std::move(names.name);
        w.subtitle = std::move(names.subtitle);
        w.icon = names.developer ? QStringLiteral("terminal") : QStringLiteral("gearshape");
    }
    // Moved last, because the agent test and the lone-process naming above still read the members.
    w.processes = std::move(group.members);
    return w;
}

} // namespace

QList<Workload> build(const QList<ProcessRecord> &records, const QHash<QString, QString> &projectRoots,
                      const ProcessNaming::Context &context, NameCache *cache)
{
    const Naming naming{context, cache};
    // Position of each pid's first record.
    QHash<int32_t, qsizetype> index;
    index.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        // When a pid occurs twice the first record wins, and parent lookups lead to that one.
        if (!index.contains(records[i].pid))
            index.insert(records[i].pid, i);
    }

    // Each record's own owner is worked out once; ancestor walks reuse it.
    std::vector<std::optional<Owner>> own;
    own.reserve(size_t(records.size()));
    for (const ProcessRecord &r : records)
        own.push_back(ownOwner(r, projectRoots, naming));

    QHash<QString, qsizetype> groupOf;
    std::vector<Group> groups;
    QSet<int32_t> seen;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ProcessRecord &r = records[i];
        std::optional<Owner> owner = own[size_t(i)];
        if (!owner) {
            // Helpers and scripts belong to whatever started them, as long as
            // the chain stays with the same user.
            seen.clear();
            int32_t parent = r.ppid;
            // For example, a script 300 started by shell 200 started by app 100 finds no owner at
            // 200, then takes the app's at 100. An unknown parent, a loop in the ppids or the step
            // limit ends the walk without an owner.
            for (int step = 0; step < maxAncestors; ++step) {
                const auto at = index.constFind(parent);
                if (at == index.constEnd() || seen.contains(parent))
                    break;
                seen.insert(parent);
                const ProcessRecord &ancestor = records[*at];
                // A process of uid 1000 whose parent runs as uid 0 stops here, even if that parent
                // or one above it has an owner.
                if (ancestor.uid != r.uid)
                    break;
                // Only an ancestor's own owner is consulted, not one it inherited, so the result
                // does not depend on the order of the records. It is copied because other
                // descendants may need it too.
                if (own[size_t(*at)]) {
                    owner = own[size_t(*at)];
                    break;
                }
                parent = ancestor.ppid;
            }
        }
        if (!owner)
            owner = Owner{QStringLiteral("process:") + r.id(), std::nullopt, std::nullopt};

        const auto existing = groupOf.constFind(owner->key);
        if (existing == groupOf.constEnd()) {
            // Stores a position rather than a pointer, since the vector may reallocate as it
            // grows. The key is copied here before the next line moves the owner away.
            groupOf.insert(owner->key, qsizetype(groups.size()));
            groups.push_back(Group{std::move(*owner), {r}});
        } else {
            groups[size_t(*existing)].members.append(r);
        }
    }

    std::vector<std::pair<uint64_t, Workload>> built;
    built.reserve(groups.size());
    for (Group &g : groups) {
        Workload w = makeWorkload(std::move(g), naming);
        // Summed once per workload, so the sort below does not add up the members at each
        // comparison.
        const uint64_t memory = w.memory();
        built.emplace_back(memory, std::move(w));
    }
    // Workloads with equal memory stay in the order in which their first records appeared in the
    // table.
    std::stable_sort(built.begin(), built.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });

    QList<Workload> result;
    result.reserve(qsizetype(built.size()));
    for (auto &[memory, w] : built)
        result.append(std::move(w));
    return result;
}

} // namespace WorkloadBuilder

} // namespace korvane
