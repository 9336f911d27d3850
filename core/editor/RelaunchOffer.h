#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/editor/EditorDetector.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// What one project window of an editor holds.
struct EditorDetector::WindowMemory {
    QString name;
    // The window's extension hosts and all their descendants.
    uint64_t bytes = 0;
    // The topmost AI agent processes in the window, and what their trees hold.
    int agentSessions = 0;
    uint64_t agentBytes = 0;
    // Their display name when all are of one kind, else "AI agent".
    QString agentName;

    // The window's entry in the relaunch advice: "api server 1.2 GB (2 Claude
    // Code sessions 800 MB)".
    QString line() const;

    friend bool operator==(const WindowMemory &, const WindowMemory &) = default;
};

// The advice to close windows, end finished agent sessions or, last, quit
// and reopen an editor that holds much memory across its windows.
namespace RelaunchOffer {

// The editor's whole tree must hold more than this (3 GiB).
inline constexpr uint64_t wholeFloor = 3'221'225'472;
// Least number of measured windows, or of the editor's "(Plugin)" processes.
inline constexpr int leastWindows = 2;
// Most window lines in the advice.
inline constexpr int maxLines = 6;
// Above this (6 GiB) the offer is important.
inline constexpr uint64_t importantWhole = 6'442'450'944;

// Each project window among one editor's processes, largest first.
QList<EditorDetector::WindowMemory> windowMemory(const QList<ProcessRecord> &processes, const Snapshot &snapshot,
                                 const ProcessNaming::Context &naming = ProcessNaming::Context::system());
QList<EditorDetector::WindowMemory> windowMemory(const QList<ProcessRecord> &processes, const SnapshotFacts &facts,
                                                 const ProcessNaming::Context &naming =
                                                     ProcessNaming::Context::system());

// The relaunch offer for the editor `shortName` with processes `processes`,
// their whole tree (the editor's topmost processes with all their
// descendants among the user's processes) and bundle `bundle`. `idleFound`
// tells whether the idle-window step returned any window; `earlier` are the
// findings appended before this one. Absent when the offer is not due.
std::optional<Finding> finding(const QList<ProcessRecord> &processes,
                               const QList<ProcessRecord> &wholeTree, const QString &shortName,
                               const QString &bundle, Pack pack, bool idleFound,
                               const QList<Finding> &earlier, const Snapshot &snapshot,
                               const ProcessNaming::Context &naming = ProcessNaming::Context::system());
std::optional<Finding> finding(const QList<ProcessRecord> &processes,
                               const QList<ProcessRecord> &wholeTree, const QString &shortName,
                               const QString &bundle, Pack pack, bool idleFound,
                               const QList<Finding> &earlier, const SnapshotFacts &facts,
                               const ProcessNaming::Context &naming = ProcessNaming::Context::system());

} // namespace RelaunchOffer
} // namespace korvane
