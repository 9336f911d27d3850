/*
 * Gathers crash reports, boot history and thermal log lines, lets the stability log judge them
 * through callbacks, and words the restart it finds as a notice. An empty log is seeded before the
 * current boot's session is opened, and both steps share one set of reports and at most one
 * power-log read. The updated log goes back in the result; saving it is left to the caller.
 */
#include "KorvaneWatch/PreviousBoot.h"

#include "core/stability/LastAdapter.h"
#include "core/stability/StabilityAnalyzer.h"
#include "core/stability/ThermalLog.h"

#include <memory>

namespace korvane::PreviousBoot {

Evidence Evidence::live()
{
    Evidence evidence;
    evidence.reports = [] { return CrashReports::read(); };
    evidence.bootHistory = [](const QTimeZone &zone) { return LastAdapter::history(zone); };
    evidence.powerLog = [](const QDateTime &now) { return ThermalLog::read(now.addSecs(-powerLogSpan), now); };
    return evidence;
}

Result examine(StabilityLog log, const QDateTime &boot, const QDateTime &now, const Evidence &evidence)
{
    const CrashReports reports = evidence.reports ? evidence.reports() : CrashReports{};

    // The power log is read on first need only, and once.
    auto powerLog = std::make_shared<std::optional<QString>>();
    // Copies of this callback share the cached text through the pointer. It borrows the evidence
    // by reference, so it must not be kept beyond this call.
    const StabilityLog::ThermalCount thermal = [powerLog, &evidence, now](const QDateTime &from,
                                                                         const QDateTime &to) -> int64_t {
        // An empty text still sets the optional, so a reader that found nothing is not run again.
        if (!*powerLog)
            *powerLog = evidence.powerLog ? evidence.powerLog(now) : QString();
        return StabilityAnalyzer::thermalEmergencies(**powerLog, from, to);
    };

    if (log.sessions.isEmpty()) {
        const QString history = evidence.bootHistory ? evidence.bootHistory(evidence.timeZone) : QString();
        log.seed(history, now, evidence.timeZone,
                 [&](const QDateTime &d) { return reports.forcedResetNear(d); },
                 [&](const QDateTime &d) { return reports.panicNear(d); }, thermal);
    }
    Result result;
    result.restart = log.begin(
        boot, now, [&](const QDateTime &d) { return reports.forcedResetSince(d); },
        [&](const QDateTime &d) { return reports.panicSince(d); }, thermal);
    result.log = std::move(log);
    return result;
}

Text notice(const UnexpectedRestart &restart, qsizetype count)
{
    Text text;
    // A count of 2 gives "2 unexpected restarts in 2 days"; 1 or 0 gives the singular wording.
    text.title = count >= 2 ? QString::number(count) + QStringLiteral(" unexpected restarts in 2 days")
                            : QStringLiteral("Your computer restarted unexpectedly");
    text.body = QStringLiteral("Most likely ") + phrase(restart.cause) + QStringLiteral(". ");
    const QString evidence = restart.evidence();
    if (!evidence.isEmpty())
        text.body += evidence + QStringLiteral(". ");
    text.body += StabilityAnalyzer::advice(restart.cause);
    return text;
}

QString noticeID(const QDateTime &boot)
{
    // Depends on the boot time alone: 1700000000.9 seconds gives "restart-1700000000".
    return QStringLiteral("restart-") + QString::number(boot.toSecsSinceEpoch());
}

} // namespace korvane::PreviousBoot
