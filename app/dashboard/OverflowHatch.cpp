/*
 * Builds the stripes as one path of closed parallelograms, leaving colour and clipping to the
 * caller.
 */
#include "app/dashboard/OverflowHatch.h"

#include <QPolygonF>

namespace korvane::OverflowHatch {

QPainterPath path(const QRectF &rect)
{
    QPainterPath stripes;
    const qreal w = rect.width();
    const qreal h = rect.height();
    // Starts one height to the left so the top left corner is covered: at height 20 the first
    // stripe rises from x -20 to x 0.
    for (qreal x = -h; x < w; x += period) {
        stripes.addPolygon(QPolygonF({QPointF(x, h), QPointF(x + h, 0), QPointF(x + h + stripe, 0),
                                      QPointF(x + stripe, h)}));
        stripes.closeSubpath();
    }
    return stripes;
}

} // namespace korvane::OverflowHatch
