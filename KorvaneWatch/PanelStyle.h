#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <cstdint>

// The watcher panel's own palette, type scale and texts. They belong to the
// watcher alone: the main application's kit has its own.
namespace korvane::panel {

// The panel's colours. The teal accent is fixed; the others follow the light
// or dark palette they are drawn against.
namespace Tint {
QColor accent();
QColor apps();
QColor compressed();
// Memory the system keeps for itself: the secondary colour at 55 %.
QColor unevictable(const QPalette &palette);
// Neutral fill behind rings, tiles and placeholders: the primary colour at 6 %.
QColor fill(const QPalette &palette);

// Foreground levels and the status colours of the palette in force.
QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor green(const QPalette &palette);
QColor yellow(const QPalette &palette);
QColor orange(const QPalette &palette);
QColor red(const QPalette &palette);
QColor systemAccent(const QPalette &palette);
// The colour at a share of its own opacity.
QColor faded(QColor color, double opacity);
} // namespace Tint

// The panel's fonts (sizes in points).
namespace PanelType {
const QFont &headline();
const QFont &section();
const QFont &row();
// Numbers in rows, with digits of equal width.
const QFont &value();
const QFont &caption();
// The system font at a size and weight, digits of equal width when asked.
QFont font(double points, QFont::Weight weight, bool monospacedDigits = false);
} // namespace PanelType

// The help of the free-disk chip; `low` when the disk is too full for swap.
QString diskHelp(bool low);

} // namespace korvane::panel
