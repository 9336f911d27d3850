#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

namespace korvane {

// Agents start development servers, watchers and builds in the background and
// often never stop them. Finds such commands that have run for an hour or
// more, hold much memory and are either idle or mostly pushed out to disk,
// and offers to stop them all together; the agent session keeps running.
class AgentTasksDetector final : public Detector {
public:
    // A task's shell must have started at least this long ago (seconds).
    static constexpr double olderThan = 3600;
    // A task's process tree must hold at least this much (256 MiB).
    static constexpr uint64_t minimum = 268'435'456;
    // A session quiet this long (seconds) is the sessions detector's to report.
    static constexpr double sessionQuietLimit = 1800;
    // Percent of one core: any process at or above this makes the task busy ...
    static constexpr double busyLimit = 5.0;
    // ... and every process at or below this is needed for it to be quiet.
    static constexpr double quietLimit = 1.0;
    // Seconds without activity, and of watching, before a task counts as quiet.
    static constexpr double activityWindow = 600;
    // The share of the footprint no longer resident that makes a task squeezed.
    static constexpr double squeezedRatio = 0.8;
    // Above this (1 GiB) the finding is important.
    static constexpr uint64_t severityLimit = 1'073'741'824;
    static constexpr int maxTasksDescribed = 3;
    static constexpr int maxProjects = 3;
    static constexpr int maxCommandWords = 4;

    // Process names (lower-cased) that count as the shell an agent runs a command in.
    static const QSet<QString> &shells();

    explicit AgentTasksDetector(QString id = QStringLiteral("agents.background-tasks"),
                                Pack pack = Pack::leftovers,
                                const ProcessNaming::Context &naming = ProcessNaming::Context::system());

    // Nothing, or one finding covering every task found.
    QList<Finding> detect(const Snapshot &snapshot) const override;
    QList<Finding> detect(const SnapshotFacts &facts) const override;

private:
    struct Task {
        ProcessRecord root;
        ProcessRecord session;
        QList<ProcessRecord> procs;
        uint64_t bytes = 0;
        bool devServer = false;
        bool quiet = false;
        bool squeezed = false;
    };

    const ProcessNaming::Context *m_naming;
};

} // namespace korvane
