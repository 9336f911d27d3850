#include "core/stability/LastAdapter.h"

#include "core/sampling/Subprocess.h"
#include "platform/DateCoding.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace korvane::LastAdapter {

namespace {

// "2026-12-15T09:12:03+00:00"; util-linux may add ",micro" and drop the colon.
std::optional<QDateTime> isoTime(const QRegularExpressionMatch &match)
{
    QString zone = match.captured(QStringLiteral("zone"));
    if (zone.size() == 5)
        zone.insert(3, QLatin1Char(':'));
    return DateCoding::fromIso8601(match.captured(QStringLiteral("time")) + zone);
}

} // namespace

QStringList arguments(const QString &log)
{
    return {QStringLiteral("-x"), QStringLiteral("--time-format"), QStringLiteral("iso"),
            QStringLiteral("-f"), log, QStringLiteral("reboot"), QStringLiteral("shutdown")};
}

QString normalise(const QString &output, const QTimeZone &timeZone)
{
    // The user and line columns of a boot or a shutdown (a user who happens to
    // be called "reboot" or "shutdown" logs in on a terminal, never on "system
    // boot" or "system down"), then the kernel (possibly empty), then the
    // record's own time: the first time on the line.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?<kind>reboot +system boot|shutdown +system down) .*?)"
        R"((?<time>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:[.,]\d+)?(?<zone>Z|[+-]\d{2}:?\d{2}))"));
    struct Record {
        bool reboot = false;
        QDateTime when;
    };
    QList<Record> records;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        const bool reboot = match.captured(QStringLiteral("kind")).startsWith(QLatin1String("reboot"));
        if (const std::optional<QDateTime> when = isoTime(match))
            records.append({reboot, *when});
    }

    // A machine switched off for the night boots hours after its shutdown
    // record, too far for the two to pair by time. What tells a clean boot is
    // the record before it: a boot that follows a shutdown came after a clean
    // end; one that follows another boot came after a crash; for the oldest
    // boot nothing is known, and nothing is claimed.
    QList<Record> chronological = records;
    std::stable_sort(chronological.begin(), chronological.end(),
                     [](const Record &a, const Record &b) { return a.when < b.when; });
    QSet<qint64> afterCrash;
    for (qsizetype i = 1; i < chronological.size(); ++i) {
        if (chronological[i].reboot && chronological[i - 1].reboot)
            afterCrash.insert(chronological[i].when.toMSecsSinceEpoch());
    }

    const QLocale english = QLocale::c();
    QString lines;
    for (const Record &record : records) {
        if (record.reboot && !afterCrash.contains(record.when.toMSecsSinceEpoch()))
            continue;
        lines += (record.reboot ? QStringLiteral("reboot") : QStringLiteral("shutdown"))
            + QStringLiteral(" time ")
            + english.toString(record.when.toTimeZone(timeZone), QStringLiteral("ddd MMM d HH:mm"))
            + QLatin1Char('\n');
    }
    return lines;
}

QString history(const QTimeZone &timeZone, const QString &tool, const QString &log)
{
    // Without the tool or the log there is no history to read; `last` would
    // only complain on its error output.
    const QFileInfo toolInfo(tool);
    if (!toolInfo.isFile() || !toolInfo.isExecutable() || !QFileInfo(log).isFile())
        return {};
    const Subprocess::Result result = Subprocess::run(tool, arguments(log), outputTail, timeout);
    return normalise(result.output, timeZone);
}

} // namespace korvane::LastAdapter
