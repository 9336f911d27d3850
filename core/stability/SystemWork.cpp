/*
 * Explains which known system programs are keeping the computer busy, from the running processes
 * and from the crash reports left on disk. reportFiles lists a folder, reportCounts turns the
 * recent file names into a count per program, and explain joins those counts with the process list
 * against the catalogue. What passes the busy test comes out ordered by score. The exact process
 * name of a catalogue row ties the two sources together: reports are looked up by it, while
 * processes may also carry a suffix that matches accepts.
 */
#include "core/stability/SystemWork.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace korvane {

// Either sign is enough, so a program that keeps leaving reports counts as busy even when it has
// no CPU reading at all. Both limits are inclusive.
bool SystemActivity::busy() const
{
    return (cpu && *cpu >= busyCPU) || reports >= busyReports;
}

// Puts CPU and reports on one scale for sorting: each report adds as much as `reportWeight` units
// of CPU load. An absent CPU reading adds nothing, so an entry known only from its reports is
// ranked by them alone.
double SystemActivity::score() const
{
    return cpu.value_or(0.0) + reportWeight * double(reports);
}

namespace SystemWork {

namespace {

// Builds one catalogue row. The texts hold characters outside ASCII, such as the arrows in the
// settings paths, hence the UTF-8 conversion. `process` must be the name as the process list
// reports it, because it is both the matching key and the key for report counts.
SystemWorkInfo row(const QString &process, const char *title, const char *what, const char *normal,
                   const char *fix = nullptr, const char *settingsURL = nullptr)
{
    SystemWorkInfo info;
    info.process = process;
    info.title = QString::fromUtf8(title);
    info.what = QString::fromUtf8(what);
    info.normal = QString::fromUtf8(normal);
    // A null pointer leaves the field at its default, so a row without advice differs from one
    // that was given a text.
    if (fix)
        info.fix = QString::fromUtf8(fix);
    if (settingsURL)
        info.settingsURL = QString::fromUtf8(settingsURL);
    return info;
}

// Shared texts of the rows that stand for one job done by several programs.
const char *const kdeSearchFix =
    "Exclude dependency and build folders under System Settings \u203a Search \u203a File Search.";
const char *const gnomeSearchFix =
    "Remove project folders from the indexed places under Settings \u203a Search \u203a Search Locations.";
const char *const gnomeSearchWhat = "Indexes your files so GNOME's search can find them.";
const char *const gnomeSearchNormal =
    "Busy after many new files appear, such as dependency folders. It finishes on its own.";
const char *const gnomeExtractWhat = "Reads the contents of new and changed files for GNOME's search.";
const char *const packagesNormal = "Busy while packages are installed or updated. Don't stop it halfway.";
const char *const syncNormal =
    "Busy for a while after you add many files or sign in. Constant work for days means sync is stuck.";
const char *const syncFix =
    "Keep large folders (for example node_modules or build output) out of the synced folder.";
const char *const drawingNormal = "Higher with many windows, external displays or animated content.";
const char *const drawingFix = "Closing windows and browser tabs you don't need lowers it.";
const char *const backupNormal = "Busy during a backup, longer for the first one.";
const char *const coolingTitle = "Linux cooling the chip";
const char *const coolingWhat =
    "When this shows high CPU, Linux is idling the processor on purpose so the computer can cool down.";
const char *const coolingNormal = "High when the computer is hot or charging under load. It is not a process to quit.";
const char *const coolingFix = "Reduce heavy work and keep the computer on a hard surface with its vents free.";

} // namespace

// The known programs, in a fixed order that has an effect: explain keeps it between entries of
// equal score, and apportName takes the first row that fits. A new row needs a process name that
// doesn't also match another row through a "." or "/" suffix, or the same process would be counted
// under both.
const QList<SystemWorkInfo> &catalog()
{
    // Built on the first call and kept for the life of the program, so callers can hold the
    // reference and loop over it without copying.
    static const QList<SystemWorkInfo> rows = {
        // File search indexers.
        row(QStringLiteral("baloo_file"), "KDE file search", "Watches your files so KDE's file search can find them.",
            "Busy after many files change, such as a fresh checkout or a dependency install. It settles on its own.",
            kdeSearchFix),
        row(QStringLiteral("baloo_file_extractor"), "KDE file search",
            "Reads the contents of new and changed files for KDE's file search.",
            "Many files at once after large changes; it finishes on its own.", kdeSearchFix),
        row(QStringLiteral("tracker-miner-fs-3"), "GNOME file search", gnomeSearchWhat, gnomeSearchNormal, gnomeSearchFix),
        row(QStringLiteral("tracker-extract-3"), "GNOME file search", gnomeExtractWhat, "Bursts while indexing.", gnomeSearchFix),
        row(QStringLiteral("localsearch-3"), "GNOME file search", gnomeSearchWhat, gnomeSearchNormal, gnomeSearchFix),
        row(QStringLiteral("localsearch-extractor-3"), "GNOME file search", gnomeExtractWhat, "Bursts while indexing.",
            gnomeSearchFix),
        row(QStringLiteral("updatedb"), "File name database", "Rebuilds the list of file names that the locate command searches.",
            "Runs about once a day and walks every folder, then stops.",
            "Add large build folders to PRUNEPATHS in /etc/updatedb.conf."),
        // Package and firmware updates.
        row(QStringLiteral("packagekitd"), "Software updates",
            "Checks for, downloads and installs updates for the desktop's software app.",
            "Busy while updates are checked or installed; quiet otherwise."),
        row(QStringLiteral("apt"), "Package manager", "Installs and updates the system's packages.", packagesNormal),
        row(QStringLiteral("apt-get"), "Package manager", "Installs and updates the system's packages.", packagesNormal),
        row(QStringLiteral("dpkg"), "Package installation", "Unpacks and sets up packages for the package manager.",
            packagesNormal),
        row(QStringLiteral("unattended-upgr"), "Automatic security updates",
            "Installs security updates in the background.",
            "Runs about once a day for a few minutes; longer after many updates.",
            "Its schedule is set in /etc/apt/apt.conf.d/20auto-upgrades."),
        row(QStringLiteral("snapd"), "Snap packages", "Installs and refreshes snap packages.",
            "Busy while snaps refresh, a few times a day.",
            "Refreshes can be put off with \"snap refresh --hold\"."),
        row(QStringLiteral("flatpak-system-helper"), "Flatpak apps", "Installs and updates Flatpak apps for every user.",
            "Busy while Flatpak apps install or update."),
        row(QStringLiteral("fwupd"), "Firmware updates", "Checks for and installs firmware updates for the computer and its devices.",
            "Short bursts when it checks for updates."),
        // The kernel's own work.
        row(QStringLiteral("kswapd0"), "Freeing memory",
            "The kernel's worker that frees memory by dropping cache and moving data to swap.",
            "Short bursts are normal. Constant high CPU means memory is running out.",
            "Close apps and tabs you don't need; more memory or swap helps for good."),
        row(QStringLiteral("kcompactd0"), "Tidying memory",
            "The kernel's worker that moves memory around to make room for large blocks.",
            "Brief bursts. Constant work means memory is nearly full."),
        row(coolingWorkers[0], coolingTitle, coolingWhat, coolingNormal, coolingFix),
        row(coolingWorkers[1], coolingTitle, coolingWhat, coolingNormal, coolingFix),
        row(coolingWorkers[2], coolingTitle, coolingWhat, coolingNormal, coolingFix),
        // Drawing the screen.
        row(QStringLiteral("Xorg"), "Drawing your screen", "The display server: draws every window on every display.",
            drawingNormal, drawingFix),
        row(QStringLiteral("Xwayland"), "Drawing older apps", "Draws apps made for X11 inside your Wayland session.",
            "Busy while such an app draws a lot, for example a game."),
        row(QStringLiteral("gnome-shell"), "GNOME desktop", "Draws the desktop, the top bar and every window, with its animations.",
            "Higher with many windows or external displays. Constant high CPU or growing memory often comes from an "
            "extension.",
            "Turn off extensions you don't need in the Extensions app; logging out and in again clears a leak."),
        row(QStringLiteral("kwin_wayland"), "KDE window manager", "Draws and arranges every window of the Plasma desktop.",
            drawingNormal, drawingFix),
        row(QStringLiteral("kwin_x11"), "KDE window manager", "Draws and arranges every window of the Plasma desktop.",
            drawingNormal, drawingFix),
        // Sound.
        row(QStringLiteral("pipewire"), "Sound and screen sharing", "Carries sound and shared screens between apps and devices.",
            "Light; busier while many streams play or a call shares the screen."),
        row(QStringLiteral("pulseaudio"), "Sound", "Mixes the sound of every app for your speakers and headphones.",
            "Light; a little busier while sound plays."),
        // File sync clients.
        row(QStringLiteral("dropbox"), "Dropbox sync", "Keeps your Dropbox folder in step with your other devices.", syncNormal,
            syncFix),
        row(QStringLiteral("nextcloud"), "Nextcloud sync", "Keeps your Nextcloud folders in step with the server.", syncNormal, syncFix),
        row(QStringLiteral("owncloud"), "ownCloud sync", "Keeps your ownCloud folders in step with the server.", syncNormal, syncFix),
        row(QStringLiteral("onedrive"), "OneDrive sync", "Keeps your OneDrive folder in step with the cloud.", syncNormal, syncFix),
        row(QStringLiteral("megasync"), "MEGA sync", "Keeps your MEGA folders in step with the cloud.", syncNormal, syncFix),
        // Backups.
        row(QStringLiteral("deja-dup"), "Backups", "Makes your scheduled backups.", backupNormal),
        row(QStringLiteral("duplicity"), "Backups", "Copies what changed into your backup.", backupNormal,
            "Leave rebuildable folders such as node_modules out of the backup."),
        row(QStringLiteral("borg"), "Borg backup", "Copies what changed into your Borg backup.", backupNormal),
        row(QStringLiteral("restic"), "Restic backup", "Copies what changed into your restic backup.", backupNormal),
        row(QStringLiteral("timeshift"), "System snapshots", "Takes snapshots of the system to roll back to.",
            "Busy while a snapshot is taken, longer for the first one."),
        // Malware scanning.
        row(QStringLiteral("clamd"), "Malware scanning", "ClamAV's scanner, checking files for malware.",
            "Busy while it scans; it holds its signatures in memory, often over 1 GiB."),
        row(QStringLiteral("freshclam"), "Malware signatures", "Downloads new malware signatures for ClamAV.", "Short bursts."),
    };
    return rows;
}

// Accepts a worker's bare name or the name followed by "/", as in "kidle_inject/3". Unlike matches
// it takes no dotted suffix. The size is compared before `at` reads the next character, which
// would otherwise lie past the end for a name equal in length to the worker's.
bool isCoolingWorker(const QString &name)
{
    for (const QString &worker : coolingWorkers) {
        if (name == worker || (name.startsWith(worker) && name.size() > worker.size()
                               && name.at(worker.size()) == QLatin1Char('/')))
            return true;
    }
    return false;
}

// The character after the prefix decides: "baloo_file" must not claim "baloo_file_extractor",
// which has its own row, and there the next character is "_".
bool matches(const SystemWorkInfo &row, const QString &name)
{
    // Several copies of one service carry dotted suffixes ("updatedb.plocate"),
    // the kernel's per-processor workers "/" and their number
    // ("kidle_inject/3"); any other continuation is a different program.
    return name == row.process
        || (name.size() > row.process.size() && name.startsWith(row.process)
            && (name.at(row.process.size()) == QLatin1Char('.') || name.at(row.process.size()) == QLatin1Char('/')));
}

// Goes through the catalogue rather than the processes, so each row yields at most one entry
// however many copies of the program run, and processes without a row are left out. `reportCounts`
// is expected to be keyed by the catalogue's process names, as the function of that name produces
// them.
QList<SystemActivity> explain(const QList<ProcessRecord> &processes,
                              const QHash<QString, int> &reportCounts)
{
    QList<SystemActivity> busy;
    for (const SystemWorkInfo &info : catalog()) {
        SystemActivity activity;
        activity.info = info;
        bool matched = false;
        double cpu = 0.0;
        uint64_t memory = 0;
        // Copies are added up: two matching processes at 30 and 25 give the row a CPU load of 55.
        // A missing reading counts as zero and doesn't hide the others.
        for (const ProcessRecord &process : processes) {
            if (!matches(info, process.name))
                continue;
            matched = true;
            cpu += process.cpu.value_or(0.0);
            memory += process.footprint.value_or(0);
        }
        // Only a row with a running process gets CPU and memory figures. Without one they stay
        // unset, which keeps "not running" apart from "running at zero".
        if (matched) {
            activity.cpu = cpu;
            activity.memory = memory;
        }
        // This is looked up even when no process matched, since a program that crashed may no
        // longer be running. The row can then still be listed for its reports.
        activity.reports = reportCounts.value(info.process, 0);
        if (activity.busy())
            busy.append(std::move(activity));
    }
    // The sort is stable, so entries of equal score stay in catalogue order and the list doesn't
    // shuffle between calls.
    std::stable_sort(busy.begin(), busy.end(), [](const SystemActivity &a, const SystemActivity &b) {
        return a.score() > b.score();
    });
    return busy;
}

// Lists the plain files directly in the folder, hidden ones included, without going into
// subfolders. A folder that doesn't exist gives an empty list, the same as one without reports.
// Times are in UTC.
QList<ReportFile> reportFiles(const QString &folder)
{
    QList<ReportFile> files;
    const QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        QDateTime modified = entry.lastModified().toUTC();
        // An unreadable time becomes a date in 1870, so the file falls before any realistic
        // `since` in reportCounts and isn't taken for a recent report.
        if (!modified.isValid())
            modified = QDateTime::fromSecsSinceEpoch(0, Qt::UTC).addYears(-100);
        files.append({entry.fileName(), modified});
    }
    return files;
}

namespace {

// Empty text is refused explicitly, because all_of is true for an empty range and a missing number
// field would pass.
bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// systemd-coredump writes "\xNN" for dots, slashes and other bytes a file
// name cannot hold.
QString unescaped(QStringView text)
{
    // The result is collected as bytes and decoded at the end: a character of several bytes may be
    // escaped as several "\xNN" groups, which only make sense once joined.
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        bool ok = false;
        // The bound `i + 3` is the index of the second hex digit, so an escape cut off at the end
        // of the name is copied as it stands.
        if (utf8.at(i) == '\\' && i + 3 < utf8.size() && utf8.at(i + 1) == 'x') {
            const int value = utf8.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                // Together with the loop's own step this skips all four characters: "a\x2eb" gives
                // "a", then ".", then "b".
                i += 3;
                continue;
            }
        }
        bytes.append(utf8.at(i));
    }
    return QString::fromUtf8(bytes);
}

// "core.NAME.UID.BOOT.PID.TIME" and an optional compression suffix.
std::optional<QString> coredumpName(const QString &file)
{
    // Splitting at dots works because dots inside the program name are escaped; the name is
    // therefore unescaped only after the split. The 5 skips "core.", which the caller has already
    // checked.
    const QList<QStringView> fields = QStringView(file).mid(5).split(QLatin1Char('.'));
    // Five fields, or six with a suffix such as "zst". The boot field must have 32 characters, and
    // the numeric fields must be all digits, so that an unrelated file starting with "core." isn't
    // counted.
    if (fields.size() < 5 || fields.size() > 6 || fields[0].isEmpty() || !allDigits(fields[1])
        || fields[2].size() != 32 || !allDigits(fields[3]) || !allDigits(fields[4]))
        return std::nullopt;
    return unescaped(fields[0]);
}

// "PATH.UID.crash", PATH the executable's with "/" written "_". Names hold
// "_" too, so a catalogue program the path ends with wins; the kernel's
// names are cut at 15 characters, so a longer file name counts for its cut.
std::optional<QString> apportName(const QString &file)
{
    if (!file.endsWith(QLatin1String(".crash")))
        return std::nullopt;
    const QStringView rest = QStringView(file).chopped(6);
    // The last dot is the one before the UID, so dots in the path do no harm. At 0 or below there
    // is no path left or no UID at all.
    const qsizetype dot = rest.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || !allDigits(rest.mid(dot + 1)))
        return std::nullopt;
    const QStringView path = rest.left(dot);
    constexpr qsizetype kernelNameLength = 15;
    // Tries the text after each "_" in turn, longest first. For "_usr_bin_baloo_file" the tails
    // are "usr_bin_baloo_file", "bin_baloo_file" and then "baloo_file", which is in the catalogue;
    // taking only the part after the last "_" would give "file".
    for (qsizetype at = path.indexOf(QLatin1Char('_')); at >= 0; at = path.indexOf(QLatin1Char('_'), at + 1)) {
        const QStringView tail = path.mid(at + 1);
        for (const SystemWorkInfo &row : catalog()) {
            // The prefix test is limited to rows of exactly 15 characters, the ones that may be
            // cut: "unattended-upgrade" counts for "unattended-upgr". For shorter names it would
            // credit unrelated programs that merely begin alike.
            if (tail == row.process || (row.process.size() == kernelNameLength && tail.startsWith(row.process)))
                return row.process;
        }
    }
    // No catalogue program fits, so the part after the last "_" is the best guess. It loses the
    // front of a name that itself holds "_".
    const QStringView last = path.mid(path.lastIndexOf(QLatin1Char('_')) + 1);
    if (last.isEmpty())
        return std::nullopt;
    return last.toString();
}

} // namespace

// Counts the reports per program, trying the three name forms in turn. Programs outside the
// catalogue are counted too; explain simply never asks for them. Files whose names fit no form are
// skipped.
QHash<QString, int> reportCounts(const QList<ReportFile> &fileNames, const QDateTime &since)
{
    QHash<QString, int> counts;
    for (const ReportFile &file : fileNames) {
        // A file dated exactly `since` still counts.
        if (file.date < since)
            continue;
        if (file.name.startsWith(QLatin1String("core."))) {
            if (const std::optional<QString> name = coredumpName(file.name))
                counts[*name] += 1;
            // Leaves the loop step even when the name didn't parse, so a malformed "core." file
            // can't be picked up by the date rule below and counted under a wrong name.
            continue;
        }
        // apport names every report by an absolute path.
        if (file.name.startsWith(QLatin1Char('_'))) {
            if (const std::optional<QString> name = apportName(file.name))
                counts[*name] += 1;
            continue;
        }
        // Report names put the date after the process name: "name_2024-..."
        // or "name-2024-...".
        qsizetype cut = file.name.indexOf(QLatin1String("_20"));
        // The underscore form is looked for first, and "-20" only when that is absent. The first
        // occurrence ends the name: "fwupd-2024-05-01" has no "_20", is cut at 5 and counts for
        // "fwupd".
        if (cut < 0)
            cut = file.name.indexOf(QLatin1String("-20"));
        if (cut < 0)
            continue;
        counts[file.name.left(cut)] += 1;
    }
    return counts;
}

} // namespace SystemWork
} // namespace korvane
