/*
 * Turns the kernel's journal messages into a count of overheating events for a span of time. The
 * count starts in emergencies, which has read run the journal tool; powerLogLines then picks out
 * the overheating lines, folds repeats into one event and rewrites what is left for
 * StabilityAnalyzer to count. No state is kept between calls.
 */
#include "core/stability/ThermalLog.h"

#include "core/sampling/Subprocess.h"
#include "core/stability/StabilityAnalyzer.h"
#include "platform/DateCoding.h"

#include <QRegularExpression>

#include <cstdlib>
#include <optional>

namespace korvane {

namespace {

struct Stamped {
    QDateTime date;
    QString message;
};

// "2026-12-15T09:41:07+0100 ..." (older journals), "+01:00" or "Z" (newer),
// with or without fractions of a second.
std::optional<Stamped> stamped(const QString &line)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    if (space < 0)
        return std::nullopt;
    QString stamp = line.left(space);
    static const QRegularExpression fraction(QStringLiteral(R"(\.\d+(?=(Z|[+-]\d\d:?\d\d)$))"));
    static const QRegularExpression bareOffset(QStringLiteral(R"(([+-]\d\d)(\d\d)$)"));
    // Brings both journal forms to one: "09:41:07.250+0100" loses its fraction and then gains a
    // colon, giving "09:41:07+01:00". A stamp ending in "Z" keeps its ending.
    stamp.remove(fraction);
    stamp.replace(bareOffset, QStringLiteral("\\1:\\2"));
    const auto date = DateCoding::fromIso8601(stamp);
    if (!date)
        return std::nullopt;
    return Stamped{*date, line.mid(space + 1).trimmed()};
}

bool overheated(const QString &message)
{
    return message.contains(QLatin1String("temperature above threshold"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("critical temperature reached"), Qt::CaseInsensitive);
}

} // namespace

namespace ThermalLog {

QStringList arguments(const QDateTime &from, const QDateTime &to)
{
    // Both bounds are cut to whole seconds, so the end gets one more: a `to` of 100.7 s asks until
    // 101 and keeps the last part-second.
    return {QStringLiteral("--no-pager"),
            QStringLiteral("--quiet"),
            QStringLiteral("--output=short-iso"),
            QStringLiteral("--no-hostname"),
            QStringLiteral("--since=@%1").arg(from.toSecsSinceEpoch()),
            QStringLiteral("--until=@%1").arg(to.toSecsSinceEpoch() + 1),
            QStringLiteral("_TRANSPORT=kernel")};
}

QString powerLogLines(const QString &journal)
{
    QString lines;
    std::optional<QDateTime> counted;
    for (const QString &line : journal.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto entry = stamped(line);
        if (!entry || !overheated(entry->message))
            continue;
        // The distance is taken from the last counted line, not the last skipped one. Lines at 0,
        // 4, 9 and 12 s give two events, at 0 and 12.
        if (counted && std::abs(counted->secsTo(entry->date)) < sameEvent)
            continue;
        counted = entry->date;
        lines += entry->date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" +0000 Thermal Emergency: ") + entry->message + QLatin1Char('\n');
    }
    return lines;
}

QString read(const QDateTime &from, const QDateTime &to, const QString &tool)
{
    if (!from.isValid() || !to.isValid() || from > to)
        return QString();
    const Subprocess::Result result = Subprocess::run(tool, arguments(from, to), outputTail, timeout);
    // A failed run gives the same empty text as a quiet journal, so callers can't tell the two
    // apart.
    if (!result.succeeded())
        return QString();
    return powerLogLines(result.output);
}

int64_t emergencies(const QDateTime &from, const QDateTime &to, const QString &tool)
{
    return StabilityAnalyzer::thermalEmergencies(read(from, to, tool), from, to);
}

} // namespace ThermalLog
} // namespace korvane
