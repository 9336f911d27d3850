/*
 * Checks how SystemWork matches running processes and report files against a fixed catalogue of
 * system programs. reportCounts turns file names and dates into counts per program; explain takes
 * such counts with the process records and returns the busy catalogue rows, highest score first.
 * The helpers build records and flatten a result into one line, so that an expected value is a
 * plain string. The two functions are tested apart: the counts given to explain are written by
 * hand.
 */
#include "TavrelCore/stability/SystemWork.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;

ProcessRecord process(const QString &name, std::optional<double> cpu,
                      std::optional<uint64_t> footprint = 50 * MiB)
{
    // The counter runs on through all tests, so every record has its own pid and no test can rely
    // on a particular one.
    static int32_t nextPID = 100;
    ProcessRecord r;
    r.pid = nextPID++;
    r.ppid = 1;
    r.name = name;
    r.path = QStringLiteral("/System/Library/") + name;
    r.cpu = cpu;
    r.footprint = footprint;
    return r;
}

// "process cpu memory reports" per entry, in order; "-" for an absent figure.
std::string describe(const QList<SystemActivity> &activities)
{
    // Memory is divided down to whole MiB. An activity matched without figures prints 0 and one
    // with no matching process prints a dash, which the table below tells apart.
    QStringList parts;
    for (const SystemActivity &a : activities)
        parts.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(a.id(), a.cpu ? QString::number(*a.cpu) : QStringLiteral("-"),
                              a.memory ? QString::number(*a.memory / MiB) : QStringLiteral("-"))
                         .arg(a.reports));
    return parts.join(QStringLiteral("; ")).toStdString();
}

} // namespace

TEST(SystemWork, CatalogRows)
{
    const QList<SystemWorkInfo> &rows = SystemWork::catalog();
    QStringList processes;
    QString optionals;
    for (const SystemWorkInfo &row : rows) {
        processes.append(row.process);
        // Two characters per row, F for a fix and S for a settings link, so the 17 rows give 34
        // characters and a wrong one can be traced: counted from zero, positions 12 and 13, F-,
        // belong to row 6, kernel_task.
        optionals += QLatin1Char(row.fix ? 'F' : '-');
        optionals += QLatin1Char(row.settingsURL ? 'S' : '-');
    }
    EXPECT_EQ(processes.join(QLatin1Char(' ')).toStdString(),
              "fileproviderd bird cloudd mds_stores mdworker backupd kernel_task WindowServer "
              "photoanalysisd mediaanalysisd softwareupdated syspolicyd XprotectService triald "
              "StorageManagementService nsurlsessiond coreduetd");
    EXPECT_EQ(optionals.toStdString(), "FSFS--FSFS-SF-F------S------F-----");

    EXPECT_EQ(rows[0], (SystemWorkInfo{
                           QStringLiteral("fileproviderd"), QStringLiteral("iCloud Drive and cloud sync"),
                           QStringLiteral("Syncs files for iCloud Drive, Dropbox, Google Drive and OneDrive."),
                           QStringLiteral("Busy for a while after you add many files or sign in. "
                                          "Constant work for days means sync is stuck."),
                           QStringLiteral("Move large folders (for example node_modules or build "
                                          "output) out of iCloud Drive or Desktop & Documents sync."),
                           QStringLiteral("x-apple.systempreferences:com.apple.systempreferences.AppleIDSettings")}));
    EXPECT_EQ(rows[6].title.toStdString(), "Linux cooling the chip");
    EXPECT_EQ(rows[6].what.toStdString(),
              "When this shows high CPU, Linux is often reserving CPU time on purpose so the computer "
              "can cool down.");
    EXPECT_EQ(rows[14].what.toStdString(),
              "Measures what is using your disk for System Settings > Storage.");
}

TEST(SystemWork, ExplainKeepsTheBusyRowsBusiestFirst)
{
    struct Case {
        const char *name;
        QList<ProcessRecord> processes;
        QHash<QString, int> reports;
        const char *expected;
    };
    // A row is kept at 30 percent CPU or 5 reports; the score only orders what is kept, so a score
    // of 30 from 20 percent and 2 reports isn't enough. Copies named with a dot and a suffix are
    // summed: 20 + 15 = 35 percent, with 50 MiB because the second has no footprint. Report keys
    // get no such matching, so mdworker.1 counts for nothing there.
    const Case cases[] = {
        {"nothing at all", {}, {}, ""},
        {"one busy process", {process("kernel_task", 45.0, 2 * MiB)}, {}, "kernel_task 45 2 0"},
        {"below both thresholds though the score is 30",
         {process("fileproviderd", 20.0)}, {{"fileproviderd", 2}}, ""},
        {"reports alone, no process", {}, {{"backupd", 5}}, "backupd - - 5"},
        {"four reports are not enough", {}, {{"backupd", 4}}, ""},
        {"30 percent is busy, just below is not",
         {process("cloudd", 30.0), process("triald", 29.9)}, {}, "cloudd 30 50 0"},
        {"dotted copies add up; other continuations are other programs",
         {process("mdworker.1", 20.0), process("mdworker.2", 15.0, std::nullopt),
          process("mdworker_shared", 90.0), process("mdworkers", 90.0)},
         {}, "mdworker 35 50 0"},
        {"a match without figures still counts as matched",
         {process("syspolicyd", std::nullopt, std::nullopt)}, {{"syspolicyd", 5}}, "syspolicyd 0 0 5"},
        {"report keys are exact", {}, {{"mdworker.1", 9}, {"Backupd", 9}}, ""},
        {"by score, ties in catalogue order",
         {process("cloudd", 40.0), process("bird", 40.0), process("kernel_task", 45.0),
          process("mdworker", 35.0)},
         {{"backupd", 5}},
         "kernel_task 45 50 0; bird 40 50 0; cloudd 40 50 0; mdworker 35 50 0; backupd - - 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(SystemWork::explain(c.processes, c.reports)), c.expected);
    }
}

TEST(SystemWork, ReportCountsCutNamesAtTheDate)
{
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QDateTime after = since.addSecs(60);
    // A file dated exactly at since counts, one a second older doesn't. The cut falls at an
    // underscore before four digits, so proc_2000_2024 leaves proc; a hyphen before four digits
    // ends WindowServer, but some-tool-2024_2025 is cut only at the underscore. A name with no
    // date gives no entry.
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
    EXPECT_EQ(SystemWork::reportCounts(files, since), expected);
    EXPECT_TRUE(SystemWork::reportCounts({}, since).isEmpty());
}
