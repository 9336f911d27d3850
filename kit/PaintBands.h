#pragma once

#include <QPainter>
#include <QRegion>

#include <algorithm>

namespace korvane {

// Paints a shape that covers a tall area in short horizontal bands of the
// region being repainted. Qt's raster engine hands a fill or stroke of many
// lines to its worker threads and waits for them, which wakes them all for a
// repaint of a few rows of a long list; a band of this many device pixel rows
// is too short for that, and the bands join into the same picture as one draw.
inline constexpr int paintBandRows = 20;

template <typename Draw>
void paintInBands(QPainter &painter, const QRegion &region, qreal devicePixelRatio, Draw draw)
{
    const int band = std::max(1, int(paintBandRows / devicePixelRatio));
    for (const QRect &area : region) {
        for (int top = area.top(); top <= area.bottom(); top += band) {
            painter.setClipRect(QRect(area.left(), top, area.width(), std::min(band, area.bottom() + 1 - top)));
            draw();
        }
    }
    painter.setClipping(false);
}

} // namespace korvane
