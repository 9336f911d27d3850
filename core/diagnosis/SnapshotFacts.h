#pragma once

#include "core/diagnosis/Snapshot.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/ProcessTree.h"
#include "platform/AppRoots.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

// What the detectors would each derive from one snapshot again and again: its
// indexes, the processes they filter it to, and what each process is
// recognised as. Every fact is worked out on first need and then kept, so a
// diagnosis builds one of these and hands it to all its detectors. It refers
// to the snapshot, which must outlive it unchanged; it belongs to one
// diagnosis and is not shared between threads.
class SnapshotFacts {
public:
    // What the processes of one diagnosis were recognised as, handed on to
    // the next: a process with the same identity, name, path, arguments and
    // script origin, seen against the same application folders and desktop
    // entries, is not recognised again. Belongs to one caller's readings.
    class Carried {
    public:
        Carried();
        ~Carried();
        Carried(const Carried &) = delete;
        Carried &operator=(const Carried &) = delete;

        // How many recognitions the last diagnosis took over unchanged.
        qsizetype reused() const { return m_reused; }

    private:
        friend class SnapshotFacts;
        struct Roots;
        std::vector<std::unique_ptr<Roots>> m_roots;
        qsizetype m_reused = 0;
    };

    explicit SnapshotFacts(const Snapshot &snapshot);
    // Takes over what `carried` kept of the previous snapshot, and leaves it
    // what this one recognised when it ends. `carried` must outlive it.
    SnapshotFacts(const Snapshot &snapshot, Carried *carried);
    ~SnapshotFacts();
    SnapshotFacts(const SnapshotFacts &) = delete;
    SnapshotFacts &operator=(const SnapshotFacts &) = delete;

    const Snapshot &snapshot() const { return m_snapshot; }

    // Snapshot::byPID(), and the record it holds for a pid without copying
    // the records into an index (null when there is none).
    const ProcessIndex &byPID() const;
    const ProcessRecord *find(int32_t pid) const;
    // The tree over all the snapshot's processes.
    const ProcessTree &tree() const;
    // The processes this program may control that are not on hold, in
    // snapshot order (pointing into the snapshot), and the tree over them.
    const QList<const ProcessRecord *> &reachable() const;
    const ProcessTree &reachableTree() const;
    // The tree over this user's processes.
    const ProcessTree &ownTree() const;

    // The answers of the functions of the same names for any record; those
    // for the snapshot's own processes are remembered, and are found fastest
    // for a reference into the snapshot.
    std::optional<ProcessNaming::AgentMatch> agentMatch(const ProcessRecord &record,
                                                        const ProcessNaming::Context &context) const;
    std::optional<QString> clientName(const ProcessRecord &record, const ProcessNaming::Context &context) const;
    bool isAgent(const ProcessRecord &record, const ProcessNaming::Context &context) const;
    bool isMCPServer(const ProcessRecord &record) const;
    bool isLanguageServer(const ProcessRecord &record) const;
    bool isDevServer(const ProcessRecord &record) const;
    // Whether the process's path runs through an application bundle folder
    // ("/Name.app/"), which the editors are looked for by.
    bool inAppBundle(const ProcessRecord &record) const;
    // ProcessNaming::isDeveloper, with the name half remembered by name and
    // the agent half answered by agentMatch above.
    bool isDeveloper(const ProcessRecord &record, const ProcessNaming::Context &context) const;
    // hasAgentAncestor and owningClient as over byPID().
    bool hasAgentAncestor(const ProcessRecord &record, const ProcessNaming::Context &context) const;
    std::optional<ProcessRecord> owningClient(const ProcessRecord &record,
                                              const ProcessNaming::Context &context) const;
    // AppRoots::outer of the path, remembered by path, and of a record's path.
    std::optional<AppRoot> outer(const QString &path, const AppRoots &roots) const;
    std::optional<AppRoot> outer(const ProcessRecord &record, const AppRoots &roots) const;

private:
    struct Known;
    struct PerRoots;

    // The first position of each pid, as byPID() keeps the first record.
    const QHash<int32_t, qsizetype> &positions() const;
    // The position of the record in the snapshot when it is the record the
    // snapshot holds for its pid (or a copy of it), else -1.
    qsizetype positionOf(const ProcessRecord &record) const;
    PerRoots &perRoots(const AppRoots &roots) const;
    // A yes-or-no fact read from the process's texts alone, remembered (and
    // handed on to the next snapshot) as one of the system folders' facts.
    bool textFact(const ProcessRecord &record, std::optional<bool> Known::*fact,
                  bool (*recognise)(const ProcessRecord &)) const;
    // One entry per process: whether it is among reachable().
    const QList<bool> &reachableMask() const;

    const Snapshot &m_snapshot;
    Carried *m_carried = nullptr;
    mutable std::optional<ProcessIndex> m_byPID;
    mutable std::optional<QHash<int32_t, qsizetype>> m_positions;
    mutable std::optional<ProcessTree> m_tree;
    mutable std::optional<QList<bool>> m_reachableMask;
    mutable std::optional<QList<const ProcessRecord *>> m_reachable;
    mutable std::optional<ProcessTree> m_reachableTree;
    mutable std::optional<ProcessTree> m_ownTree;
    mutable std::vector<std::unique_ptr<PerRoots>> m_perRoots;
    mutable QHash<QString, bool> m_developerNames;
};

} // namespace korvane
