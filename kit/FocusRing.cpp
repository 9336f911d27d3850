#include "kit/FocusRing.h"

#include "kit/Theme.h"

#include <QPainter>

#include <algorithm>

namespace korvane {

void drawFocusRing(QPainter *painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    // Two tones, so the ring shows on any fill in either scheme: the accent
    // at the edge and the canvas colour just inside it (on an accent-filled
    // button the accent alone would vanish).
    const QColor ring = Theme::accent().resolve(palette);
    const QColor inner = Theme::resolve(ThemeColor::Token::canvas, palette);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(ring, 2));
    painter->drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius, radius);
    painter->setPen(QPen(inner, 1.25));
    painter->drawRoundedRect(bounds.adjusted(2.6, 2.6, -2.6, -2.6), std::max<qreal>(radius - 1.6, 0),
                             std::max<qreal>(radius - 1.6, 0));
    painter->restore();
}

} // namespace korvane
