/*
 * Tests how programs doing the system's own work are recognised, ranked and tied to recent
 * diagnostic reports. Hand-made process records and report counts go into SystemWork::explain, and
 * describe() flattens the result into one string, so order, sums and absent figures are compared
 * together. The report side goes from file names and dates to counts per program, first with
 * invented entries, then with real files in a temporary folder. The catalogue's order matters
 * beyond its own test: explain breaks ties by it, and the kernel worker test compares it with the
 * collector's list.
 */
#include "core/stability/SystemWork.h"

#include "core/sampling/Collector.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;

// Passing std::nullopt for cpu or footprint makes that figure absent, which the cases need to tell
// apart from zero. Without a third argument the record holds 50 MiB, the source of the 50s in the
// expected strings.
ProcessRecord process(const QString &name, std::optional<double> cpu,
                      std::optional<uint64_t> footprint = 50 * MiB)
{
    // Static, so the count runs on across calls and tests in one run (100, 101, ...) and two
    // copies of one program do not share a pid.
    static int32_t nextPID = 100;
    ProcessRecord r;
    r.pid = nextPID++;
    r.ppid = 1;
    r.name = name;
    r.path = QStringLiteral("/usr/bin/") + name;
    r.cpu = cpu;
    r.footprint = footprint;
    return r;
}

// "process cpu memory reports" per entry, in order; "-" for an absent figure.
std::string describe(const QList<SystemActivity> &activities)
{
    // The report count needs a second arg() call because the multi-argument form takes strings
    // only. Memory is divided as an integer, so part of a MiB is dropped. An empty list gives an
    // empty string, which the cases use for "no activity".
    QStringList parts;
    for (const SystemActivity &a : activities)
        parts.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(a.id(), a.cpu ? QString::number(*a.cpu) : QStringLiteral("-"),
                              a.memory ? QString::number(*a.memory / MiB) : QStringLiteral("-"))
                         .arg(a.reports));
    return parts.join(QStringLiteral("; ")).toStdString();
}

} // namespace

// The catalogue names the Linux programs doing the system's own work, each
// with a text of its own; the list is exactly these programs.
TEST(SystemWork, CatalogRows)
{
    const QList<SystemWorkInfo> &rows = SystemWork::catalog();
    QStringList processes;
    QSet<QString> whats;
    for (const SystemWorkInfo &row : rows) {
        processes.append(row.process);
        EXPECT_FALSE(row.title.isEmpty() || row.what.isEmpty() || row.normal.isEmpty()) << row.process.toStdString();
        // No row opens a settings page by link: the places are named in its advice.
        EXPECT_FALSE(row.settingsURL) << row.process.toStdString();
        whats.insert(row.what);
    }
    // Joining the names pins their order as well as their presence, so a new or moved row has to
    // be entered here at the same place.
    EXPECT_EQ(processes.join(QLatin1Char(' ')).toStdString(),
              "baloo_file baloo_file_extractor tracker-miner-fs-3 tracker-extract-3 localsearch-3 "
              "localsearch-extractor-3 updatedb packagekitd apt apt-get dpkg unattended-upgr snapd "
              "flatpak-system-helper fwupd kswapd0 kcompactd0 idle_inject kidle_inj kidle_inject Xorg Xwayland gnome-shell "
              "kwin_wayland "
              "kwin_x11 pipewire pulseaudio dropbox nextcloud owncloud onedrive megasync deja-dup duplicity borg "
              "restic timeshift clamd freshclam");
    EXPECT_EQ(QSet<QString>(processes.begin(), processes.end()).size(), processes.size());

    const struct {
        const char *process;
        const char *title;
        const char *fixMentions;
    } rowsThatNameTheirPlace[] = {
        {"baloo_file", "KDE file search", "System Settings \u203a Search \u203a File Search"},
        {"tracker-miner-fs-3", "GNOME file search", "Settings \u203a Search \u203a Search Locations"},
        {"updatedb", "File name database", "/etc/updatedb.conf"},
        {"unattended-upgr", "Automatic security updates", "/etc/apt/apt.conf.d/20auto-upgrades"},
        {"idle_inject", "Linux cooling the chip", "hard surface"},
        {"kidle_inj", "Linux cooling the chip", "hard surface"},
        {"kidle_inject", "Linux cooling the chip", "hard surface"},
        {"gnome-shell", "GNOME desktop", "Extensions app"},
    };
    for (const auto &expected : rowsThatNameTheirPlace) {
        SCOPED_TRACE(expected.process);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const SystemWorkInfo &r) { return r.process == expected.process; });
        // ASSERT rather than EXPECT, because the lines below dereference the iterator; a missing
        // row ends the test here, with the traced process name in the message.
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->title.toStdString(), expected.title);
        // The advice is optional, so it must be present before the next line looks inside it.
        ASSERT_TRUE(row->fix);
        EXPECT_TRUE(row->fix->contains(QString::fromUtf8(expected.fixMentions))) << row->fix->toStdString();
    }
}

// The collector reads the kernel threads the catalogue explains, and each
// one it reads has a row.
TEST(SystemWork, KernelRowsAreTheCollectorsKernelWorkers)
{
    QStringList read;
    // The collector's array has no stored length; a null pointer marks its end.
    for (const char *const *name = Collector::kernelWorkers; *name; ++name)
        read.append(QString::fromLatin1(*name));
    QStringList explained;
    for (const SystemWorkInfo &row : SystemWork::catalog()) {
        // Walks the catalogue and not the collector's list, so the names are gathered in catalogue
        // order.
        if (read.contains(row.process))
            explained.append(row.process);
    }
    // List equality depends on order: a worker without a row makes the left side shorter, and rows
    // in another sequence than the collector's array fail too.
    EXPECT_EQ(explained, read);
    // A cooling worker the collector does not read would have a row that could not match a
    // process, so this set must stay within the collector's.
    for (const QString &worker : SystemWork::coolingWorkers)
        EXPECT_TRUE(read.contains(worker)) << worker.toStdString();
}

TEST(SystemWork, ExplainKeepsTheBusyRowsBusiestFirst)
{
    // One call of explain: the running processes, the report counts by program name, and the
    // activities expected back in describe()'s form.
    struct Case {
        const char *name;
        QList<ProcessRecord> processes;
        QHash<QString, int> reports;
        // A dash means that no process matched and the row is there for its reports alone; a 0
        // means that a process matched but had no figure.
        const char *expected;
    };
    // A row needs 30 percent of processor time or five reports; the score only sorts. Copies are
    // summed before the threshold applies: updatedb.plocate at 20 and updatedb.mlocate at 15 give
    // updatedb 35, and two idle_inject workers at 25 give 50, though neither would pass alone. A
    // name continues a catalogue name only after a dot or a slash, so updatedbs and kidle_injector
    // stay out. In the last case gnome-shell comes first in the input, yet Xorg precedes it at the
    // same 40 because the catalogue lists it earlier.
    const Case cases[] = {
        {"nothing at all", {}, {}, ""},
        {"one busy process", {process("kswapd0", 45.0, 2 * MiB)}, {}, "kswapd0 45 2 0"},
        {"below both thresholds though the score is 30",
         {process("dropbox", 20.0)}, {{"dropbox", 2}}, ""},
        {"reports alone, no process", {}, {{"deja-dup", 5}}, "deja-dup - - 5"},
        {"four reports are not enough", {}, {{"deja-dup", 4}}, ""},
        {"30 percent is busy, just below is not",
         {process("pipewire", 30.0), process("fwupd", 29.9)}, {}, "pipewire 30 50 0"},
        {"dotted copies and per-processor workers add up; other continuations are other programs",
         {process("updatedb.plocate", 20.0), process("updatedb.mlocate", 15.0, std::nullopt),
          process("updatedb_x", 90.0), process("updatedbs", 90.0), process("kidle_inject/0", 20.0),
          process("kidle_inject/1", 20.0), process("kidle_injector", 90.0)},
         {}, "kidle_inject 40 100 0; updatedb 35 50 0"},
        {"each kernel's name for the cooling workers is known",
         {process("idle_inject/0", 25.0, std::nullopt), process("idle_inject/7", 25.0, std::nullopt),
          process("kidle_inj/2", 31.0, std::nullopt)},
         {}, "idle_inject 50 0 0; kidle_inj 31 0 0"},
        {"a match without figures still counts as matched",
         {process("clamd", std::nullopt, std::nullopt)}, {{"clamd", 5}}, "clamd 0 0 5"},
        {"report keys are exact", {}, {{"updatedb.plocate", 9}, {"Deja-dup", 9}}, ""},
        {"the other system's programs are not known",
         {process("kernel_task", 90.0), process("mds_stores", 90.0), process("WindowServer", 90.0)}, {}, ""},
        {"by score, ties in catalogue order",
         {process("gnome-shell", 40.0), process("Xorg", 40.0), process("kswapd0", 45.0),
          process("baloo_file", 35.0)},
         {{"deja-dup", 5}},
         "kswapd0 45 50 0; Xorg 40 50 0; gnome-shell 40 50 0; baloo_file 35 50 0; deja-dup - - 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(SystemWork::explain(c.processes, c.reports)), c.expected);
    }
}

TEST(SystemWork, ReportCountsCutNamesAtTheDate)
{
    // A fixed moment keeps the limit exact: the entry dated at it counts, the one a second earlier
    // does not.
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QDateTime after = since.addSecs(60);
    // The entries differ in how the name meets the date. The name proc_2000_2024-05-01 is cut at
    // its first underscore before a year and gives proc, while some-tool-2024_2025 is cut at the
    // underscore and keeps its hyphenated 2024. A name without a date gives no count at all.
    const QList<SystemWork::ReportFile> files = {
        {QStringLiteral("backupd_2024-05-01-101010_Mac.diag"), after},
        {QStringLiteral("backupd_2024-05-02-101010_Mac.cpu_resource.diag"), since},
        {QStringLiteral("backupd_2024-04-30-101010_Mac.diag"), since.addSecs(-1)},
        {QStringLiteral("WindowServer-2024-05-01-101010.ips"), after},
        {QStringLiteral("proc_2000_2024-05-01.diag"), after},
        {QStringLiteral("some-tool-2024_2025.hang"), after},
        {QStringLiteral("nodate.crash"), after},
    };
    const QHash<QString, int> expected = {
        {QStringLiteral("backupd"), 2},
        {QStringLiteral("WindowServer"), 1},
        {QStringLiteral("proc"), 1},
        {QStringLiteral("some-tool-2024"), 1},
    };
    // Comparing whole hashes also catches an unwanted extra key, such as one for nodate.
    EXPECT_EQ(SystemWork::reportCounts(files, since), expected);
    EXPECT_TRUE(SystemWork::reportCounts({}, since).isEmpty());
}

// The system's crash folders as this machine writes them: systemd-coredump's
// dumps and apport's reports, read from a folder with real file dates.
TEST(SystemWork, ReportCountsFromTheSystemCrashFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The real clock is needed here because the ages are written to disk as file times. The stamps
    // inside the names are fixed and play no part in the age.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime since = now.addDays(-7);
    // 32 hexadecimal digits, the form of a boot id. The entry with "nothex" in this place is not
    // counted.
    const QString boot = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Only the third pipewire dump, 8 days old, falls outside the 7 days, which leaves 2. The
    // escapes \x2e and \x2f turn back into a dot and a slash. Of the apport names,
    // unattended-upgrade comes back as the catalogue's 15-character unattended-upgr,
    // baloo_file_extractor keeps its underscores, and my_tool, which the catalogue does not list,
    // shrinks to tool. The .upload and .uploaded companions and the .crash name without a user
    // number add nothing.
    const struct {
        QString name;
        int daysOld;
    } files[] = {
        // systemd-coredump: the kernel's name, dots and slashes escaped.
        {QStringLiteral("core.pipewire.1000.") + boot + QStringLiteral(".1234.1765900000000000.zst"), 1},
        {QStringLiteral("core.pipewire.1000.") + boot + QStringLiteral(".1240.1765900100000000.zst"), 2},
        {QStringLiteral("core.pipewire.1000.") + boot + QStringLiteral(".1100.1765000000000000.zst"), 8},
        {QStringLiteral("core.updatedb\\x2eplocate.0.") + boot + QStringLiteral(".77.1765900000000000.lz4"), 0},
        {QStringLiteral("core.kidle_inj\\x2f3.0.") + boot + QStringLiteral(".12.1765900000000000"), 0},
        {QStringLiteral("core.broken.1000.nothex.12.1765900000000000.zst"), 0},
        // apport: the executable's path; names with "_" and the kernel's cut names.
        {QStringLiteral("_usr_bin_baloo_file_extractor.1000.crash"), 0},
        {QStringLiteral("_usr_bin_unattended-upgrade.0.crash"), 0},
        {QStringLiteral("_opt_Tool_bin_my_tool.1000.crash"), 0},
        {QStringLiteral("_usr_bin_baloo_file_extractor.1000.upload"), 0},
        {QStringLiteral("_usr_bin_baloo_file_extractor.1000.uploaded"), 0},
        {QStringLiteral("_usr_bin_gnome-shell.crash"), 0},
        {QStringLiteral("nodate.txt"), 0},
    };
    for (const auto &file : files) {
        QFile out(dir.filePath(file.name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << file.name.toStdString();
        out.write("x");
        ASSERT_TRUE(out.flush()); // a later write would date the file again
        // QFile sets a time only on an open file, so this has to come before the destructor closes
        // it at the end of the pass.
        ASSERT_TRUE(out.setFileTime(now.addDays(-file.daysOld), QFileDevice::FileModificationTime));
    }
    // A kernel dump folder is no report of a process.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("202612170101")));

    // Listing does not judge names: the 13 files come back, the unusable ones included, and only
    // the folder is left out. Sorting out by name and age is left to reportCounts.
    const QList<SystemWork::ReportFile> listed = SystemWork::reportFiles(dir.path());
    EXPECT_EQ(listed.size(), qsizetype(std::size(files)));
    const QHash<QString, int> expected = {
        {QStringLiteral("pipewire"), 2},
        {QStringLiteral("updatedb.plocate"), 1},
        {QStringLiteral("kidle_inj/3"), 1},
        {QStringLiteral("baloo_file_extractor"), 1},
        {QStringLiteral("unattended-upgr"), 1},
        {QStringLiteral("tool"), 1},
    };
    EXPECT_EQ(SystemWork::reportCounts(listed, since), expected);
    // A folder that does not exist reads as one without reports, not as an error.
    EXPECT_TRUE(SystemWork::reportFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
}
