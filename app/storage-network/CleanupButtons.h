#pragma once

#include <QString>

class QPushButton;

namespace korvane {

// The bordered button looks of the storage page: prominent in the accent
// colour, plain bordered, and prominent in the critical colour for a move
// to the Trash. Each is a new button with its accessible name set.
namespace CleanupButtons {

QPushButton *primary(const QString &text);
QPushButton *secondary(const QString &text);
QPushButton *destructive(const QString &text);

} // namespace CleanupButtons
} // namespace korvane
