/*
 * Picks out known system services that are working hard and explains them in plain words. A fixed
 * catalogue holds one row of texts per service. `explain` goes through it row by row, adds up the
 * CPU and memory of the matching processes, joins in the number of recent reports, and keeps the
 * busy rows, highest score first. `reportCounts` makes that second input from report files, in the
 * form `explain` looks up: counts keyed by process name. Apart from the constant catalogue nothing
 * is kept between calls.
 */
#include "TavrelCore/stability/SystemWork.h"

#include <algorithm>

namespace korvane {

// Either sign is enough, and both thresholds are inclusive. The CPU is absent when no process
// matched the row, and then only the reports can make it busy.
bool SystemActivity::busy() const
{
    return (cpu && *cpu >= busyCPU) || reports >= busyReports;
}

// Puts CPU and reports on one scale for sorting. An absent CPU adds 0, so a service known only
// from its reports is still ranked by them.
double SystemActivity::score() const
{
    return cpu.value_or(0.0) + reportWeight * double(reports);
}

namespace SystemWork {

namespace {

// Takes UTF-8 literals. A null `fix` or `settingsURL` leaves that field as `SystemWorkInfo`
// creates it. A row with a settings link but no advice has to pass nullptr for `fix` explicitly,
// as the one for "backupd" does.
SystemWorkInfo row(const char *process, const char *title, const char *what, const char *normal,
                   const char *fix = nullptr, const char *settingsURL = nullptr)
{
    SystemWorkInfo info;
    info.process = QString::fromUtf8(process);
    info.title = QString::fromUtf8(title);
    info.what = QString::fromUtf8(what);
    info.normal = QString::fromUtf8(normal);
    if (fix)
        info.fix = QString::fromUtf8(fix);
    if (settingsURL)
        info.settingsURL = QString::fromUtf8(settingsURL);
    return info;
}

const char *const appleIDSettings = "x-apple.systempreferences:com.apple.systempreferences.AppleIDSettings";
const char *const spotlightSettings = "x-apple.systempreferences:com.apple.Siri-Settings.extension";

} // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The order of the rows matters: `explain` uses it for services with equal scores.
const QList<SystemWorkInfo> &catalog()
{
    static const QList<SystemWorkInfo> rows = {
        row("fileproviderd", "iCloud Drive and cloud sync",
            "Syncs files for iCloud Drive, Dropbox, Google Drive and OneDrive.",
            "Busy for a while after you add many files or sign in. Constant work for days means "
            "sync is stuck.",
            "Move large folders (for example node_modules or build output) out of iCloud Drive or "
            "Desktop & Documents sync.",
            appleIDSettings),
        row("bird", "iCloud Drive",
            "The part of iCloud that keeps files in step with your other devices.",
            "Spikes while syncing; quiet once caught up.",
            "If it never settles, check iCloud storage space and pause syncing very large folders.",
            appleIDSettings),
        row("cloudd", "iCloud", "Talks to iCloud for Photos, Drive, Notes and app data.",
            "Short bursts."),
        row("mds_stores", "Spotlight indexing", "Builds the search index for Spotlight.",
            "Busy after updates or when lots of new files appear, such as dependency folders. It "
            "finishes on its own.",
            "Add dependency and build folders to Spotlight's privacy list so they are never "
            "indexed.",
            spotlightSettings),
        row("mdworker", "Spotlight indexing", "Reads files so Spotlight can find them.",
            "Many short-lived copies while indexing.",
            "Add dependency and build folders to Spotlight's privacy list.", spotlightSettings),
        row("backupd", "Time Machine", "Makes your Time Machine backup.",
            "Busy during a backup, longer for the first one.", nullptr,
            "x-apple.systempreferences:com.apple.Time-Machine-Settings.extension"),
        row("kernel_task", "Linux cooling the chip",
            "When this shows high CPU, Linux is often reserving CPU time on purpose so the computer can "
            "cool down.",
            "High when the computer is hot or charging under load. It is not a process to quit.",
            "Reduce heavy work and keep the computer on a hard surface with the lid open."),
        row("WindowServer", "Drawing your screen", "Draws every window on every display.",
            "Higher with many windows, external displays or animated content.",
            "Closing windows and browser tabs you don't need lowers it."),
        row("photoanalysisd", "Photos learning",
            "Recognises faces, objects and memories in your photo library.",
            "Runs when the computer is idle and plugged in, then stops."),
        row("mediaanalysisd", "Photos and media analysis",
            "Analyses photos and video for search and Live Text.",
            "Runs while idle; finishes on its own."),
        row("softwareupdated", "Software Update", "Downloads and prepares macOS updates.",
            "Busy while an update downloads.", nullptr,
            "x-apple.systempreferences:com.apple.Software-Update-Settings.extension"),
        row("syspolicyd", "App security checks",
            "Checks apps and downloads before they run (Gatekeeper).",
            "Bursts when new apps, scripts or many small programs run, such as a big build."),
        row("XprotectService", "Malware protection", "Apple's built-in malware scanning.",
            "Short bursts."),
        row("triald", "Apple feature experiments",
            "Downloads settings for Apple features and Apple Intelligence.", "Occasional."),
        row("StorageManagementService", "Storage management",
            "Measures what is using your disk for System Settings > Storage.",
            "Busy when the Storage page is open or the disk is nearly full.",
            "Freeing disk space calms it down."),
        row("nsurlsessiond", "Background downloads",
            "Downloads for apps in the background (updates, iCloud, podcasts).",
            "Busy during large downloads."),
        row("coreduetd", "Usage learning", "Learns your app habits for suggestions and battery.",
            "Short bursts."),
    };
    return rows;
}

// The row "bird" takes "bird" and "bird.2" but not "birdhouse". The comparison is case-sensitive,
// and the size test ensures there is a character to read after the prefix.
bool matches(const SystemWorkInfo &row, const QString &name)
{
    // Several copies of one service carry dotted suffixes; any other
    // continuation is a different program.
    return name == row.process
        || (name.size() > row.process.size() && name.startsWith(row.process)
            && name.at(row.process.size()) == QLatin1Char('.'));
}

// Goes over all processes once per catalogue row, so the work grows with rows times processes.
// Processes that match no row are left out of the result.
QList<SystemActivity> explain(const QList<ProcessRecord> &processes,
                              const QHash<QString, int> &reportCounts)
{
    QList<SystemActivity> busy;
    for (const SystemWorkInfo &info : catalog()) {
        SystemActivity activity;
        activity.info = info;
        // Tells "not running" from "running without a reading". In the first case CPU and memory
        // stay unset in the activity; in the second they are set to 0.
        bool matched = false;
        double cpu = 0.0;
        uint64_t memory = 0;
        for (const ProcessRecord &process : processes) {
            if (!matches(info, process.name))
                continue;
            matched = true;
            // All copies of a service count together, and a missing reading adds 0: copies at 30,
            // 12 and no reading give 42.
            cpu += process.cpu.value_or(0.0);
            memory += process.footprint.value_or(0);
        }
        if (matched) {
            activity.cpu = cpu;
            activity.memory = memory;
        }
        // Looked up whether or not a process matched, so a service that is not running now can
        // still be listed for its reports. The key is the row's exact process name.
        activity.reports = reportCounts.value(info.process, 0);
        // Must come after CPU and reports are filled in, because `busy` reads both.
        if (activity.busy())
            busy.append(std::move(activity));
    }
    // Being stable, the sort leaves services with equal scores in catalogue order, so they don't
    // swap places between passes.
    std::stable_sort(busy.begin(), busy.end(), [](const SystemActivity &a, const SystemActivity &b) {
        return a.score() > b.score();
    });
    return busy;
}

// Counts the reports dated at or after `since`, per process name as the file name spells it.
QHash<QString, int> reportCounts(const QList<ReportFile> &fileNames, const QDateTime &since)
{
    QHash<QString, int> counts;
    for (const ReportFile &file : fileNames) {
        if (file.date < since)
            continue;
        // Report names put the date after the process name: "name_2024-..."
        // or "name-2024-...".
        qsizetype cut = file.name.indexOf(QLatin1String("_20"));
        // The first "_20" wins wherever it stands, and "-20" is tried only when there is none.
        // "bird_2024-05-01" and "bird-2024-05-01" both count for "bird".
        if (cut < 0)
            cut = file.name.indexOf(QLatin1String("-20"));
        // A name with neither mark has no process name that could be cut out, so it isn't counted.
        if (cut < 0)
            continue;
        // The index operator inserts a 0 for a name not met before, so the first report makes it
        // 1.
        counts[file.name.left(cut)] += 1;
    }
    return counts;
}

} // namespace SystemWork
} // namespace korvane
