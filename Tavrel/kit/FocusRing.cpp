/*
 * Strokes a translucent accent-coloured rounded outline just inside the given bounds.
 */
#include "Tavrel/kit/FocusRing.h"

#include "Tavrel/kit/Theme.h"

#include <QPainter>

namespace korvane {

void drawFocusRing(QPainter *painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    QColor ring = Theme::accent().resolve(palette);
    ring.setAlphaF(0.6f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ring, 1.5));
    painter->setBrush(Qt::NoBrush);
    // The inset is half the 1.5 pen width, so the stroke's outer edge meets the bounds.
    painter->drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    painter->restore();
}

} // namespace korvane
