#pragma once

#include "TavrelCore/sampling/AgentRecognition.h"
#include "TavrelCore/sampling/ProcessRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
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

// Whether an AI agent stands somewhere above the process (not the process itself).
bool hasAgentAncestor(const ProcessRecord &record, const ProcessIndex &index,
                      const ProcessNaming::Context &context = ProcessNaming::Context::system());
// The nearest ancestor that is an AI client app or agent tool.
std::optional<ProcessRecord> owningClient(const ProcessRecord &record, const ProcessIndex &index,
                                          const ProcessNaming::Context &context =
                                              ProcessNaming::Context::system());
// Whether the parent chain ends at the service manager without passing
// through an application or a shell.
bool reachesLaunchd(const ProcessRecord &record, const ProcessIndex &index,
                    const ProcessNaming::Context &context = ProcessNaming::Context::system());
// The root, then its children, grandchildren ..., each level in list order.
QList<ProcessRecord> subtree(const ProcessRecord &root, const QList<ProcessRecord> &records);

// Children by parent pid over one list of records.
struct ProcessTree {
    // How far the predicates walk up a parent chain, and how deep `subtree` goes.
    static constexpr int maxAncestors = 24;
    static constexpr int maxLevels = 64;

    // Each list in the order of the records it was built from. A record listed
    // as its own parent is left out.
    QHash<int32_t, QList<ProcessRecord>> children;

    ProcessTree() = default;
    explicit ProcessTree(const QList<ProcessRecord> &records);

    // The root and all its descendants, each pid once.
    QList<ProcessRecord> tree(const ProcessRecord &root) const;
    // The union of the roots' trees, each process once, in first-seen order.
    QList<ProcessRecord> trees(const QList<ProcessRecord> &roots) const;

    friend bool operator==(const ProcessTree &, const ProcessTree &) = default;
};

} // namespace korvane
