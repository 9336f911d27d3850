#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/editor/EditorDetector.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// One project window in which nothing has run for a long time.
struct EditorDetector::EditorWindow {
    QString name;
    // The window's extension hosts and all their descendants, each once.
    QList<ProcessRecord> procs;
    // Seconds nothing in the window has been active, at most the watched time.
    double quietFor = 0;
    // Most of the window's largest extension host is compressed or swapped out.
    bool compressed = false;

    friend bool operator==(const EditorWindow &, const EditorWindow &) = default;
};

// Idle project windows of one editor and the finding that frees them.
namespace IdleWindows {

// Most CPU (percent of one core) of any process of an idle window.
inline constexpr double quietCPU = 1.0;
// Quiet seconds that make a window idle, and a compressed window idle.
inline constexpr double idleAfter = 1800;
inline constexpr double compressedIdleAfter = 600;
// The largest host must hold more than this (1 GiB) for `compressed`, and at
// least this share of it must be out of memory.
inline constexpr uint64_t compressedFootprint = 1'073'741'824;
inline constexpr double compressedShare = 0.8;
// The idle windows together must hold more than this (512 MiB) for a
// finding, and more than `importantTotal` (2 GiB) for an important one.
inline constexpr uint64_t findingTotal = 536'870'912;
inline constexpr uint64_t importantTotal = 2'147'483'648;

// The idle windows among one editor's processes, largest first. Empty until
// the program has watched for a while.
QList<EditorDetector::EditorWindow> idleWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                                    const Snapshot &snapshot);
QList<EditorDetector::EditorWindow> idleWindows(const QList<ProcessRecord> &processes, const QString &shortName,
                                                const SnapshotFacts &facts);

// The one finding for a non-empty list of idle windows of the editor
// `shortName` whose bundle is `bundle`; absent when they hold too little.
std::optional<Finding> finding(const QList<EditorDetector::EditorWindow> &windows, const QString &shortName,
                               const QString &bundle, Pack pack);

} // namespace IdleWindows
} // namespace korvane
