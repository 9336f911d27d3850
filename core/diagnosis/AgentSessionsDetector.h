#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/ProcessTree.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace korvane {

// Every agent session starts its own copies of its MCP servers and helpers,
// so a session left open and idle keeps holding memory. Finds the sessions
// quiet for 30 minutes or more and offers to close them together; sessions
// quiet 3 hours or more that are surely agents get a finding of their own
// that the autopilot may act on.
class AgentSessionsDetector final : public Detector {
public:
    // Quiet this long (seconds) to be reported at all.
    static constexpr double idleAfter = 1800;
    // Quiet this long, and confirmed as an agent, for the long-idle finding.
    static constexpr double longIdle = 10800;
    // Percent of one core, summed over a session's tree, that counts as busy.
    static constexpr double cpuLimit = 5.0;
    // A finding needs more than this (150 MiB).
    static constexpr uint64_t memoryFloor = 157'286'400;
    // Above this (1 GiB) the finding is important.
    static constexpr uint64_t severityLimit = 1'073'741'824;
    static constexpr int maxProjectsInTitle = 3;

    static inline const QString idleSessionsID = QStringLiteral("agents.idle-sessions");
    static inline const QString longIdleSessionsID = QStringLiteral("agents.long-idle-sessions");

    explicit AgentSessionsDetector(QString id = QStringLiteral("agents"), Pack pack = Pack::leftovers,
                                   const ProcessNaming::Context &naming = ProcessNaming::Context::system());

    // The long-idle finding first, then the idle one; either may be absent.
    QList<Finding> detect(const Snapshot &snapshot) const override;
    QList<Finding> detect(const SnapshotFacts &facts) const override;

    // Seconds the tree has been quiet; absent when it is busy or that cannot
    // be told.
    static std::optional<double> quietFor(const ProcessRecord &process, const QList<ProcessRecord> &tree,
                                          const Snapshot &snapshot);

    // Whether a fix may close the process: this user's, not a system program,
    // not this program, not held.
    static bool closable(const ProcessRecord &process, const Snapshot &snapshot);

private:
    struct Item {
        ProcessRecord session;
        QList<ProcessRecord> tree;
        double quiet = 0;
    };

    std::optional<Finding> finding(const QList<Item> &items, bool isLongIdle, const SnapshotFacts &facts) const;

    const ProcessNaming::Context *m_naming;
};

} // namespace korvane
