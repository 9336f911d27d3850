#pragma once

#include "core/sampling/ClientMemory.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace korvane {

// One running application with a bundle location and identifier.
struct RunningApp {
    QString bundleID;
    QString name;
    // The bundle path.
    QString path;
    int32_t pid = 0;
    // The frontmost application.
    bool isActive = false;
    // An ordinary application, not an accessory or background one.
    bool isRegular = false;

    friend bool operator==(const RunningApp &, const RunningApp &) = default;
};

// One browser tab as the detectors see it.
struct TabInfo {
    int64_t id = 0;
    QString host;
    std::optional<QDateTime> lastAccessed;
    bool active = false;
    bool pinned = false;
    bool audible = false;
    bool discarded = false;
    // Must not be unloaded: active, pinned, audible, not auto-discardable, or
    // holding unsaved input.
    bool isProtected = false;

    // From a companion tab report: any record with the fields tabId, host,
    // lastAccessed (milliseconds since 1970), active, pinned, audible,
    // discarded, autoDiscardable and dirty.
    template <typename Report>
    static TabInfo fromReport(const Report &tab)
    {
        return fromReported(tab.tabId, tab.host, tab.lastAccessed,
                            Flags{tab.active, tab.pinned, tab.audible, tab.discarded,
                                  tab.autoDiscardable, tab.dirty});
    }

    friend bool operator==(const TabInfo &, const TabInfo &) = default;

private:
    struct Flags {
        bool active;
        bool pinned;
        bool audible;
        bool discarded;
        bool autoDiscardable;
        bool dirty;
    };
    static TabInfo fromReported(int64_t tabId, const QString &host, double lastAccessedMSecs,
                                Flags flags);
};

// One model loaded in the local model server.
struct LoadedModel {
    QString name;
    uint64_t bytes = 0;

    friend bool operator==(const LoadedModel &, const LoadedModel &) = default;
};

// The non-process facts the detectors need. A program that does not fill a
// field leaves its default, and every detector copes with the defaults.
struct Sidecars {
    // The default of `observingSince`: so far ahead that no test of having
    // observed long enough can pass before the real start is known.
    static QDateTime distantFuture();

    QList<RunningApp> runningApps;
    QList<LoadedModel> ollamaModels;
    bool companionInstallable = false;
    // Browser name to the tabs its companion reported.
    QMap<QString, QList<TabInfo>> browserTabs;
    bool mediaInUse = false;
    // Process identity key to when it, or a process below it, was last busy.
    QHash<QString, QDateTime> lastActive;
    // Process identity key to when it last did work.
    std::optional<QHash<QString, QDateTime>> lastWorked;
    std::optional<QDateTime> workObservedSince;
    QDateTime observingSince = distantFuture();
    // Process identity key to since when it has been busy.
    QHash<QString, QDateTime> busySince;
    // Settings file that lacks the watcher exclusions -> the editor's short name.
    QMap<QString, QString> editorSettingsNeedingExcludes;
    QHash<QString, QDateTime> editorWorkspaceUsed;
    std::optional<QDateTime> lastInput;
    // Pid to the pid of the process responsible for it.
    QHash<int32_t, int32_t> responsiblePIDs;
    QSet<int32_t> unitPIDs;
    QSet<int32_t> servicePIDs;
    QSet<int32_t> keepAlivePIDs;
    // Identity keys of the processes the hold book has paused.
    QSet<QString> heldProcessIDs;
    QHash<int32_t, ClientMemory::Seen> pastClients;

    friend bool operator==(const Sidecars &, const Sidecars &) = default;
};

// The single input of every detector: one moment's process table and machine
// reading with the side inputs. Built fresh for each diagnosis, read-only after.
struct Snapshot {
    QList<ProcessRecord> processes;
    Sample sample;
    // Earlier readings, oldest first.
    QList<Sample> history;
    // Every age is measured against this, never against the clock.
    QDateTime now;
    int32_t ownPID = 0;
    uint32_t uid = 0;
    Sidecars sidecars;

    // The summed footprints of any records; those without one add nothing.
    static uint64_t footprint(const QList<ProcessRecord> &records);
    // This snapshot's processes by pid; the first record wins a repeated pid.
    QHash<int32_t, ProcessRecord> byPID() const;
    // Whether the hold book has paused the process.
    bool isHeld(const ProcessRecord &process) const;
};

} // namespace korvane
