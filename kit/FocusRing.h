#pragma once

#include <QPalette>
#include <QRectF>

class QPainter;

namespace korvane {

// The kit's keyboard-focus ring: a soft accent outline just inside a
// control's bounds, so custom-drawn controls show where focus is.
void drawFocusRing(QPainter *painter, const QRectF &bounds, qreal radius, const QPalette &palette);

} // namespace korvane
