/*
 * Gathers crash dates into two lists, either from a given listing sorted by file name or from a
 * folder whose entries are all taken as panics, and answers whether the dates lie near or after a
 * moment. Both builders replace an unreadable date with the epoch, so the dates they store can be
 * compared. The checks scan a whole list if need be and rely on no order in it.
 */
#include "KorvaneWatch/CrashReports.h"

#include <QDir>
#include <QFileInfo>

namespace korvane {

namespace {

// Where an unreadable date lands: before anything it is compared with.
QDateTime longAgo()
{
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

} // namespace

CrashReports CrashReports::fromListing(const QList<Entry> &entries)
{
    CrashReports reports;
    for (const Entry &entry : entries) {
        const QDateTime date = entry.modified.isValid() ? entry.modified : longAgo();
        if (entry.name.startsWith(QLatin1String("forceReset")))
            reports.forcedResets.append(date);
        else if (entry.name.endsWith(QLatin1String(".panic")) && !entry.name.startsWith(QLatin1Char('.')))
            reports.panics.append(date);
    }
    return reports;
}

CrashReports CrashReports::read(const QString &archive)
{
    CrashReports reports;
    const QFileInfoList entries =
        QDir(archive).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QDateTime modified = entry.lastModified().toUTC();
        reports.panics.append(modified.isValid() ? modified : longAgo());
    }
    return reports;
}

// True when the newest report falls inside the window. For a date of 12:00, reports at 11:50 and
// 12:29 count, while one at 12:30 makes the answer false even beside them.
bool CrashReports::near(const QList<QDateTime> &dates, const QDateTime &date)
{
    bool before = false;
    for (const QDateTime &report : dates) {
        if (report >= date.addSecs(qint64(nearAfter)))
            return false;
        if (report >= date.addSecs(-qint64(nearBefore)))
            before = true;
    }
    return before;
}

bool CrashReports::since(const QList<QDateTime> &dates, const QDateTime &date)
{
    for (const QDateTime &report : dates)
        if (report >= date)
            return true;
    return false;
}

} // namespace korvane
