#pragma once

#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// A pass's processes by pid, the first record winning a repeated pid.
using ProcessIndex = QHash<int32_t, ProcessRecord>;

// Where a process stands in the process tree: what it is, who started it and
// what it started. Pure functions over one pass's records; every walk is
// bounded and cycle-safe, so a malformed parent chain cannot hang a caller.

// An editor's extension-host process (it carries an "extension-host:" token).
bool isExtensionHost(const ProcessRecord &record);
bool isMCPServer(const ProcessRecord &record);
bool isLanguageServer(const ProcessRecord &record);
bool isDevServer(const ProcessRecord &record);

// The AI client app or agent tool the process is, if any.
std::optional<QString> clientName(const ProcessRecord &record,
                                  const ProcessNaming::Context &context = ProcessNaming::Context::system());
// The name of an application folder, or of any path: its last component
// without extension.
QString appName(const QString &path, const ProcessNaming::Context &context = ProcessNaming::Context::system());

// For callers that keep their own index or remember what they recognised:
// the process of a pid (null when there is none), and a test of a process.
using ProcessLookup = std::function<const ProcessRecord *(int32_t pid)>;
using ProcessTest = std::function<bool(const ProcessRecord &)>;

// The nearest ancestor (never the process itself) that passes `test`, walked
// up through `lookup` with the same bounds as the predicates below; null when
// none does.
const ProcessRecord *nearestAncestor(const ProcessRecord &record, const ProcessLookup &lookup,
                                     const ProcessTest &test);

// Whether an AI agent stands somewhere above the process (not the process itself).
bool hasAgentAncestor(const ProcessRecord &record, const ProcessIndex &index,
                      const ProcessNaming::Context &context = ProcessNaming::Context::system());
// The nearest ancestor that is an AI client app or agent tool.
std::optional<ProcessRecord> owningClient(const ProcessRecord &record, const ProcessIndex &index,
                                          const ProcessNaming::Context &context =
                                              ProcessNaming::Context::system());
// Whether the parent chain ends at the service manager without passing
// through an application or a shell.
bool reachesInit(const ProcessRecord &record, const ProcessIndex &index,
                    const ProcessNaming::Context &context = ProcessNaming::Context::system());
// The root, then its children, grandchildren ..., each level in list order.
QList<ProcessRecord> subtree(const ProcessRecord &root, const QList<ProcessRecord> &records);

// Children by parent pid over one list of records. It shares the list rather
// than copying records, so building one costs little.
struct ProcessTree {
    // How far the predicates walk up a parent chain, and how deep `subtree` goes.
    static constexpr int maxAncestors = 24;
    static constexpr int maxLevels = 64;

    ProcessTree() = default;
    explicit ProcessTree(const QList<ProcessRecord> &records);
    // The tree over the records whose entry in `keep` (one per record) is
    // true: the same as one built from just those, without copying them out.
    ProcessTree(const QList<ProcessRecord> &records, const QList<bool> &keep);

    // The children of a pid in the order of the records. A record listed as
    // its own parent is nobody's child.
    QList<ProcessRecord> children(int32_t pid) const;
    // The root and all its descendants, each pid once.
    QList<ProcessRecord> tree(const ProcessRecord &root) const;
    // The union of the roots' trees, each process once, in first-seen order.
    QList<ProcessRecord> trees(const QList<ProcessRecord> &roots) const;
    // What `subtree` gives for the root over the same records.
    QList<ProcessRecord> levels(const ProcessRecord &root) const;

    friend bool operator==(const ProcessTree &, const ProcessTree &) = default;

private:
    QList<ProcessRecord> m_records;
    // Positions in m_records by parent pid, ascending; self-parented records
    // included, as `levels` takes them.
    QHash<int32_t, QList<qsizetype>> m_children;
};

} // namespace korvane
