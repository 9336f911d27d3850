#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace korvane {

// Reads the system's reboot history in its line form,
//     reboot   time   Wed  Dec  16  10:00   [anything further]
//     shutdown time   Tue  Dec  15  23:12
// (fields split at runs of spaces; no year, no seconds), and picks the
// reboots that no shutdown preceded: the restarts a new stability log seeds.
namespace RebootHistory {

// Only reboots this recent become restarts.
inline constexpr qint64 lookBack = 604800; // 7 days
// A shutdown at most this far from a reboot, either side, pairs with it.
inline constexpr qint64 pairing = 120;
// A date more than this far ahead of now belongs to the previous year.
inline constexpr qint64 aheadTolerance = 86400;

struct Entries {
    // In output order.
    QList<QDateTime> reboots;
    QList<QDateTime> shutdowns;

    bool operator==(const Entries &) const = default;
};

// "EEE MMM d HH:mm yyyy" with English names, as local time in `timeZone`;
// absent when it doesn't parse. The weekday must be a weekday name but need
// not agree with the date.
std::optional<QDateTime> parseDate(const QString &weekday, const QString &month,
                                   const QString &day, const QString &time, int year,
                                   const QTimeZone &timeZone);

// The reboot and shutdown lines of `text`; every other line is skipped. A
// line is dated in the year of `now` (in `timeZone`), or the year before when
// that puts it more than a day ahead of `now`.
Entries parse(const QString &text, const QDateTime &now, const QTimeZone &timeZone);

// The reboots, in output order, of the last 7 days (not after `now`) with no
// shutdown within two minutes.
QList<QDateTime> unexpectedReboots(const Entries &entries, const QDateTime &now);

} // namespace RebootHistory
} // namespace korvane
