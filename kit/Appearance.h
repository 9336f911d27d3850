#pragma once

#include <QList>
#include <QString>

namespace korvane {

// The colour-scheme setting. The stored (raw) values are what the defaults hold.
enum class Appearance { system, light, dark };

// The accent-colour setting. The case names and the stored values differ on
// purpose: the stored values are the names the settings page shows.
enum class Accent { lagoon, blue, violet, orange };

// "System", "Light", "Dark".
QString rawValue(Appearance appearance);
// "Lagoon", "Cobalt", "Iris", "Ember".
QString rawValue(Accent accent);

// Unknown or empty text reads as `system` (exact, case-sensitive match).
Appearance appearanceFromRawValue(const QString &raw);
// Unknown or empty text reads as `lagoon` (exact, case-sensitive match).
Accent accentFromRawValue(const QString &raw);

// Every case in declaration order, for pickers.
const QList<Appearance> &allAppearances();
const QList<Accent> &allAccents();

} // namespace korvane
