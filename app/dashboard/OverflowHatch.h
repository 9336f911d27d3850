#pragma once

#include <QPainterPath>
#include <QRectF>

namespace korvane {

// Diagonal stripes for memory that spilled over to disk: 3 wide, every 7,
// rising to the right at 45 degrees, covering the rectangle (and a little
// past its ends, for the caller's clip to trim).
namespace OverflowHatch {

inline constexpr qreal stripe = 3;
inline constexpr qreal period = 7;

// In the rectangle's own coordinates, from its width and height.
QPainterPath path(const QRectF &rect);

} // namespace OverflowHatch
} // namespace korvane
