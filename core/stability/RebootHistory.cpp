/*
 * Turns the text of a reboot listing into UTC moments and picks out the restarts that look
 * unplanned. Control runs in two steps: parse sorts each usable line into reboots or shutdowns,
 * with parseDate working out the moment, and unexpectedReboots then compares the two lists. The
 * lines hold no year, so both steps take now from the caller, and nothing is kept between calls
 * except two compiled patterns.
 */
#include "core/stability/RebootHistory.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace korvane::RebootHistory {

namespace {

constexpr std::array<const char *, 7> weekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// The index from this table goes to QDate as the month number, so its order matters: "Dec" gives
// 12. The weekday names are only checked for presence.
constexpr std::array<const char *, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1-based index of `text` in `names`, compared without case; 0 when absent.
template <size_t N>
int indexOf(const std::array<const char *, N> &names, const QString &text)
{
    for (size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i) + 1;
    }
    return 0;
}

} // namespace

std::optional<QDateTime> parseDate(const QString &weekday, const QString &month, const QString &day,
                                   const QString &time, int year, const QTimeZone &timeZone)
{
    static const QRegularExpression dayPattern(QStringLiteral(R"(^\d{1,2}$)"));
    static const QRegularExpression timePattern(QStringLiteral(R"(^(\d{1,2}):(\d{2})$)"));
    if (indexOf(weekdays, weekday) == 0)
        return std::nullopt;
    const int monthNumber = indexOf(months, month);
    if (monthNumber == 0 || !dayPattern.match(day).hasMatch())
        return std::nullopt;
    const auto clock = timePattern.match(time);
    if (!clock.hasMatch())
        return std::nullopt;
    // The patterns guarantee plain digits, so toInt can't fail here. Calendar and clock limits are
    // left to QDate and QTime, which refuse Feb 30 or 24:00.
    const QDate date(year, monthNumber, day.toInt());
    const QTime at(clock.captured(1).toInt(), clock.captured(2).toInt());
    if (!date.isValid() || !at.isValid())
        return std::nullopt;
    const QDateTime local(date, at, timeZone);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

Entries parse(const QString &text, const QDateTime &now, const QTimeZone &timeZone)
{
    Entries entries;
    // The lines are in local time, so the year must be local too: 23:30 UTC on Dec 31 is already
    // next year at UTC+1.
    const int year = now.toTimeZone(timeZone).date().year();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // Only spaces separate fields; a tab stays inside its field.
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 6 || fields[1] != QLatin1String("time"))
            continue;
        const bool reboot = fields[0] == QLatin1String("reboot");
        if (!reboot && fields[0] != QLatin1String("shutdown"))
            continue;
        std::optional<QDateTime> date =
            parseDate(fields[2], fields[3], fields[4], fields[5], year, timeZone);
        if (!date)
            continue;
        // The lines carry no year: one dated well ahead of now is from last year.
        if (now.msecsTo(*date) > aheadTolerance * 1000) {
            // On 3 January 2027 a "Dec 30" line first reads as 30 December 2027 and is moved to
            // 2026 here. If the day doesn't exist in the earlier year, the first reading stays,
            // and unexpectedReboots drops it while it lies after now.
            if (auto earlier = parseDate(fields[2], fields[3], fields[4], fields[5], year - 1,
                                         timeZone))
                date = earlier;
        }
        if (reboot)
            entries.reboots.append(*date);
        else
            entries.shutdowns.append(*date);
    }
    return entries;
}

QList<QDateTime> unexpectedReboots(const Entries &entries, const QDateTime &now)
{
    QList<QDateTime> found;
    for (const QDateTime &reboot : entries.reboots) {
        const qint64 age = reboot.msecsTo(now);
        if (age < 0 || age > lookBack * 1000)
            continue;
        // Times have minute precision, so a reboot at 10:00 pairs with a shutdown at 09:58
        // (exactly 120 seconds) but not with one at 09:57.
        const bool paired = std::any_of(entries.shutdowns.cbegin(), entries.shutdowns.cend(),
                                        [&](const QDateTime &shutdown) {
                                            return std::llabs(shutdown.msecsTo(reboot)) <= pairing * 1000;
                                        });
        if (!paired)
            found.append(reboot);
    }
    return found;
}

} // namespace korvane::RebootHistory
