#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/editor/EditorDetector.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// One project window whose extension host has kept a CPU core busy for a long
// time, usually an extension re-scanning files in a loop.
struct EditorDetector::BusyWindow {
    // The window key and name of its extension-host word.
    QString key;
    QString name;
    // The window's stuck extension hosts, in the order of the editor's processes.
    QList<ProcessRecord> hosts;
    // Seconds since the earliest busy streak among the hosts began.
    double busyFor = 0;
    // The topmost AI agent processes in the window.
    QList<ProcessRecord> agents;
    bool agentsWorking = false;
    // Something else the window started (a task, a notebook, a debugger) works.
    bool childrenWorking = false;
    // Seconds nobody has used the window; absent when that cannot be told.
    std::optional<double> unusedFor;

    // Every host is a plain one, not one an agent runs commands in.
    bool plainHostsOnly() const;

    friend bool operator==(const BusyWindow &, const BusyWindow &) = default;
};

// Stuck extension hosts of one editor and the finding that restarts them.
namespace StuckWindows {

// Least CPU (percent of one core) of a host when the diagnosis runs.
inline constexpr double hostCPU = 50.0;
// A streak that began less than this long after the host started is the
// host's start-up work, which is given longer.
inline constexpr double startupWindow = 300;
inline constexpr double startupStreak = 900;
inline constexpr double streak = 300;
// An agent process above this CPU, or active less than `agentActiveWithin`
// seconds ago, is working.
inline constexpr double agentCPU = 2.0;
inline constexpr double agentActiveWithin = 120;
// Another process of the window at or above this CPU is working.
inline constexpr double childCPU = 5.0;
// Summed host CPU from which the title speaks of several cores and the
// finding is important.
inline constexpr double severalCores = 150.0;
// Busy seconds from which the finding is important.
inline constexpr double importantAfter = 900;
// Unused seconds from which the explanation says so.
inline constexpr double mentionUnusedAfter = 3600;

// The stuck windows among one editor's processes, most summed host CPU first.
// `shortName` is the editor's short name, which keys its workspace dates.
QList<EditorDetector::BusyWindow> busyWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                              const Snapshot &snapshot,
                              const ProcessNaming::Context &naming = ProcessNaming::Context::system());
QList<EditorDetector::BusyWindow> busyWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                                              const SnapshotFacts &facts,
                                              const ProcessNaming::Context &naming = ProcessNaming::Context::system());

// The finding for one stuck window of the editor `shortName` whose bundle
// (application folder) is `bundle`.
Finding finding(const EditorDetector::BusyWindow &window, const QString &shortName, const QString &bundle, Pack pack,
                const ProcessNaming::Context &naming = ProcessNaming::Context::system());

} // namespace StuckWindows
} // namespace korvane
