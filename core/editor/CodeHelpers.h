#pragma once

#include "core/editor/EditorDetector.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace korvane {

// One code-intelligence helper of an editor with everything it started.
// Language servers grow over long sessions and the editor restarts them,
// smaller, when they are stopped; EditorDetector::codeHelpers finds the big
// ones and codeHelpersFinding offers to restart them.
struct EditorDetector::CodeHelper {
    // A known language server above this (1 GiB) is taken on its own size.
    static constexpr uint64_t largeServer = 1'073'741'824;
    // Least footprint (256 MiB) of a helper's tree under an extension host.
    static constexpr uint64_t treeMinimum = 268'435'456;
    // Seconds watched, and since any activity, for a tree to count as quiet...
    static constexpr double idleSpan = 600;
    // ...with no process above this CPU (percent of one core).
    static constexpr double idleCPU = 1.0;
    // Least total (512 MiB) of all helpers for a finding.
    static constexpr uint64_t findingMinimum = 536'870'912;
    // Above this total (2 GiB) the finding is important.
    static constexpr uint64_t importantAbove = 2'147'483'648;

    static inline const QString findingKind = QStringLiteral("editor.language-server");

    ProcessRecord root;
    // `root`, then all its descendants among the user's controllable processes.
    QList<ProcessRecord> procs;
    uint64_t bytes = 0;
    QString label;
    // The root passes the shared language-server test.
    bool known = false;
    // The whole tree has done nothing for a watched idle span.
    bool quiet = false;

    friend bool operator==(const CodeHelper &, const CodeHelper &) = default;
};

} // namespace korvane
