#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// The detector of the "editor" pack: for each supported editor it takes the
// editor's own processes and turns stuck, idle and oversized project windows,
// swollen code-intelligence servers and settings without watcher exclusions
// into findings. It keeps no state; every decision comes from the snapshot.
class EditorDetector final : public Detector {
public:
    // Detector id of every finding about one stuck editor window.
    static constexpr QLatin1StringView busyWindowID{"editor.busy-window"};
    // Seconds nobody may have used a stuck window before it counts as unused.
    static constexpr double unusedAfter = 10800;
    // Seconds a window must have been stuck before restarting it needs no
    // confirmation.
    static constexpr double busyBeforeAutopilot = 1800;

    // One supported editor: the application's name as its bundle carries it,
    // and the short name every text and finding id shows.
    struct Editor {
        QString applicationName;
        QString shortName;

        friend bool operator==(const Editor &, const Editor &) = default;
    };
    // Cursor, VS Code, Windsurf, VS Code Insiders, in this order.
    static const QList<Editor> &editors();

    // The project window an extension host serves, read from its
    // "extension-host:KIND:WINDOW:NUMBER" signature word.
    struct HostWindow {
        QString key;   // WINDOW + ":" + NUMBER
        QString name;  // WINDOW with "_" shown as spaces
        QString token; // WINDOW as it stands: the workspace token

        friend bool operator==(const HostWindow &, const HostWindow &) = default;
    };
    // Only the first extension-host word counts, and only when it has exactly
    // four parts.
    static std::optional<HostWindow> hostWindow(const ProcessRecord &process);

    // Values the finding kinds build; each is defined beside its kind.
    struct BusyWindow;
    struct EditorWindow;
    struct WindowMemory;
    struct CodeHelper;

    explicit EditorDetector(QString id = QStringLiteral("editor"), Pack pack = Pack::editor,
                            const ProcessNaming::Context &naming = ProcessNaming::Context::system());

    // Per editor in table order: code intelligence, idle windows, stuck
    // windows, relaunch; the settings findings close the list.
    QList<Finding> detect(const Snapshot &snapshot) const override;
    QList<Finding> detect(const SnapshotFacts &facts) const override;

    // The editor's processes in snapshot order: inside its bundle (or its
    // Linux install folder), controllable by this program and not held.
    QList<ProcessRecord> processes(const Editor &editor, const Snapshot &snapshot) const;
    QList<ProcessRecord> processes(const Editor &editor, const SnapshotFacts &facts) const;
    // The bundle (or install folder) of the first of those processes that
    // names one; nothing when none does.
    std::optional<QString> bundlePath(const Editor &editor, const QList<ProcessRecord> &processes) const;

    // Code-intelligence helpers (defined in EditorHelpers.cpp).
    static bool looksLikeCodeHelper(const ProcessRecord &process,
                                    const ProcessNaming::Context &naming = ProcessNaming::Context::system());
    static QString helperLabel(const ProcessRecord &process);
    // The editor's topmost processes with all their descendants among the
    // user's processes, each once.
    static QList<ProcessRecord> wholeTree(const QList<ProcessRecord> &processes, const Snapshot &snapshot);
    static QList<ProcessRecord> wholeTree(const QList<ProcessRecord> &processes, const SnapshotFacts &facts);

    // The code-intelligence finding (defined in CodeHelpers.cpp).
    static QList<CodeHelper> codeHelpers(const QList<ProcessRecord> &processes, const Snapshot &snapshot,
                                         const ProcessNaming::Context &naming =
                                             ProcessNaming::Context::system());
    static QList<CodeHelper> codeHelpers(const QList<ProcessRecord> &processes, const SnapshotFacts &facts,
                                         const ProcessNaming::Context &naming =
                                             ProcessNaming::Context::system());
    std::optional<Finding> codeHelpersFinding(const QList<CodeHelper> &helpers, const QString &shortName,
                                              const QString &bundle, const Snapshot &snapshot) const;

private:
    // Whether the process lies in one of the editor's Linux install folders.
    bool inInstallFolder(const Editor &editor, const QString &path) const;
    // The same, given the outermost application folder of the process's path.
    static bool inInstallFolder(const Editor &editor, const std::optional<AppRoot> &root);

    const ProcessNaming::Context *m_naming;
};

} // namespace korvane
