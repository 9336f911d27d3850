#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace korvane {

// One busy system process the user may wonder about: what it is, what is
// normal for it and what can be done.
struct SystemWorkInfo {
    // The executable name as the process table reports it.
    QString process;
    QString title;
    QString what;
    QString normal;
    std::optional<QString> fix;
    // Opens the settings pane that governs the service.
    std::optional<QString> settingsURL;

    friend bool operator==(const SystemWorkInfo &, const SystemWorkInfo &) = default;
};

// A catalogue row that is busy right now.
struct SystemActivity {
    // Busy from this much CPU (percent of one core).
    static constexpr double busyCPU = 30.0;
    // Busy from this many diagnostic reports.
    static constexpr int busyReports = 5;
    // Weight of one report against one percent of CPU when ordering.
    static constexpr double reportWeight = 5.0;

    SystemWorkInfo info;
    // Both absent when no process matched the row.
    std::optional<double> cpu;
    std::optional<uint64_t> memory;
    int reports = 0;

    const QString &id() const { return info.process; }
    bool busy() const;
    // Higher is busier.
    double score() const;

    friend bool operator==(const SystemActivity &, const SystemActivity &) = default;
};

// Explains work the operating system itself is doing. Value code, no state.
namespace SystemWork {

// One diagnostic report file: its name and its date.
struct ReportFile {
    QString name;
    QDateTime date;
};

// The kernel's workers that idle the processor on purpose to cool it, one
// per processor ("idle_inject/0" and so on; older kernels name them
// "kidle_inj/0" or "kidle_inject/0"): load that no app causes and no one can quit.
inline const QStringList coolingWorkers = {QStringLiteral("idle_inject"), QStringLiteral("kidle_inj"),
                                           QStringLiteral("kidle_inject")};

// Whether a process name is one of the cooling workers.
bool isCoolingWorker(const QString &name);

// The fixed catalogue; its order breaks ties.
const QList<SystemWorkInfo> &catalog();

// Whether a process name is the row's process: the same name, or that name
// followed by "." and anything.
bool matches(const SystemWorkInfo &row, const QString &name);

// The busy catalogue rows, busiest first.
QList<SystemActivity> explain(const QList<ProcessRecord> &processes,
                              const QHash<QString, int> &reportCounts);

// The folders where the system keeps crash reports that any user may list:
// systemd-coredump's dumps and apport's reports.
inline const QStringList reportFolders = {QStringLiteral("/var/lib/systemd/coredump"), QStringLiteral("/var/crash")};

// The files of one report folder with their modification dates (the distant
// past when a date cannot be read); none when the folder cannot be listed.
// Sub-folders (kernel dump folders) are not reports of a process.
QList<ReportFile> reportFiles(const QString &folder);

// Report files dated at or after `since`, counted per process name:
//   systemd-coredump's "core.NAME.UID.BOOT.PID.TIME[.zst]" (NAME with
//   "\xNN" escapes), apport's "PATH.UID.crash" (the executable's path with
//   "/" written "_"; the name is the catalogue program it ends with, else the
//   part after the last "_"), and otherwise the part of the name before its
//   date ("name_2024-..." or "name-2024-..."). A "core." or apport file that
//   does not parse, and any other file of apport's ("PATH.UID.upload"), is
//   not counted.
QHash<QString, int> reportCounts(const QList<ReportFile> &fileNames, const QDateTime &since);

} // namespace SystemWork
} // namespace korvane
