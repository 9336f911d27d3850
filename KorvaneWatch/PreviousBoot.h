#pragma once

#include "KorvaneWatch/CrashReports.h"
#include "core/stability/StabilityLog.h"
#include "core/stability/UnexpectedRestart.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace korvane {

// Once per launch: did the machine go down without a clean end since the
// watcher last saw it? The stability log decides; this supplies its evidence
// and words the notice.
namespace PreviousBoot {

// Where the evidence comes from; each reader runs only when it is needed.
struct Evidence {
    std::function<CrashReports()> reports;
    // The reboot history in RebootHistory's line form.
    std::function<QString(const QTimeZone &)> bootHistory;
    // The power-log lines of thermal emergencies, covering at least the week
    // a seeding looks at.
    std::function<QString(const QDateTime &now)> powerLog;
    QTimeZone timeZone = QTimeZone::systemTimeZone();

    // The running machine's: pstore archive, `last -x`, the kernel journal.
    static Evidence live();
};

struct Result {
    StabilityLog log;
    std::optional<UnexpectedRestart> restart;
};

// The power log is looked at from this long before now, which covers the
// week of reboot history and the look-back before each restart.
inline constexpr qint64 powerLogSpan = 8 * 86400;
// Restarts counted for the notice's title.
inline constexpr double countWindow = 172800;

// Seeds an empty log from the boot history, then opens this boot's session.
// Reads files and runs tools: call it off the main thread.
Result examine(StabilityLog log, const QDateTime &boot, const QDateTime &now, const Evidence &evidence);

struct Text {
    QString title;
    QString body;
};

// `count`: unexpected restarts of the last two days, this one included.
Text notice(const UnexpectedRestart &restart, qsizetype count);

// "restart-" and the boot's whole seconds since 1970.
QString noticeID(const QDateTime &boot);

} // namespace PreviousBoot
} // namespace korvane
