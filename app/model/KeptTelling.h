#pragma once

#include "platform/KeptCopy.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// How the application tells of the damaged files set aside before it started
// ("<file>.corrupt-<SECONDS>"): in one pass, a few by name and the rest in one
// sentence, and with one settings write that stays small however many copies
// lie in the folders.
namespace KeptTelling {

// Told one by one; the rest are summed up.
inline constexpr qsizetype toldByName = 5;
// Paths kept in the told list: the newest. A copy whose seconds are not after
// the newest told one counts as told, so the list never needs more.
inline constexpr qsizetype remembered = 200;

// The seconds in a kept copy's name; absent when it has none.
std::optional<qint64> seconds(const QString &keptAs);

// The kept copies in `folders` (plain files named "<file>.corrupt-<digits>"),
// oldest first.
QList<KeptCopy> find(const QStringList &folders);

struct Plan {
    // Not told before, oldest first.
    QList<KeptCopy> untold;
    // The told list to store: the newest `remembered` of what exists.
    QStringList told;
};
// `found`: every kept copy that exists now; `told`: the stored list.
Plan plan(const QList<KeptCopy> &found, const QStringList &told);

// The told list with `keptAs` added, newest `remembered` kept.
QStringList remember(const QStringList &told, const QStringList &keptAs);

// "3 more damaged files were set aside …": what is told of those not named.
QString more(qsizetype count);

} // namespace KeptTelling
} // namespace korvane
