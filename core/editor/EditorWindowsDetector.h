#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// One editor project window, as the application lists them.
struct EditorWindow {
    // Editor short name + ":" + window key; unique among the rows.
    QString id;
    QString editor;
    QString name;
    uint64_t bytes = 0;
    // Topmost AI agent processes in the window, working or not.
    int agentSessions = 0;
    // The one agent's display name, or "AI agent".
    QString agentName;
    // An agent is or may be working in the window, so nothing is offered.
    bool inUse = false;
    // "Free this window", when the window is not in use.
    std::optional<Finding> finding;

    friend bool operator==(const EditorWindow &, const EditorWindow &) = default;
};

// Groups every supported editor's processes by project window and offers to
// free each window nobody is using. Not in the registry: it re-checks a
// window finding just before its fix runs.
class EditorWindowsDetector final : public Detector {
public:
    static inline const QString detectorID = QStringLiteral("editor.window");
    // Least footprint (150 MiB) of a window that gets a row.
    static constexpr uint64_t minimum = 157'286'400;
    // Seconds a window must have been watched, and a process inactive, before
    // the window can count as not in use.
    static constexpr double quietBeforeIdle = 300;
    // A process at or above this CPU (percent of one core) is working.
    static constexpr double workingCPU = 5.0;

    explicit EditorWindowsDetector(const ProcessNaming::Context &naming = ProcessNaming::Context::system());

    // The findings of the rows that carry one, in row order.
    QList<Finding> detect(const Snapshot &snapshot) const override;
    QList<Finding> detect(const SnapshotFacts &facts) const override;

    // Every window of 150 MiB or more, largest first, equal sizes by id
    // descending.
    static QList<EditorWindow> windows(const Snapshot &snapshot,
                                       const ProcessNaming::Context &naming = ProcessNaming::Context::system());
    static QList<EditorWindow> windows(const SnapshotFacts &facts,
                                       const ProcessNaming::Context &naming = ProcessNaming::Context::system());

    struct HostKey {
        QString key;
        QString name;
        friend bool operator==(const HostKey &, const HostKey &) = default;
    };
    // The window key and name of an extension host whose host number is
    // digits; absent for other processes.
    static std::optional<HostKey> hostKey(const ProcessRecord &process);

private:
    ProcessNaming::Context m_naming;
};

// The window rows as the application shows them.
namespace EditorWindows {

// `EditorWindowsDetector::windows`, except that a row whose finding the full
// diagnosis drops (it touches a held process's ancestor, or a stronger finding
// claims its processes) shows as in use, without a finding.
QList<EditorWindow> rows(const Snapshot &snapshot,
                         const ProcessNaming::Context &naming = ProcessNaming::Context::system());
// The same over the facts of a reading the caller diagnoses with them.
QList<EditorWindow> rows(const SnapshotFacts &facts,
                         const ProcessNaming::Context &naming = ProcessNaming::Context::system());

} // namespace EditorWindows
} // namespace korvane
