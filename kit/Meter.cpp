/*
 * Paints a horizontal capsule bar filled in proportion to a fraction. The setters store a new
 * value and ask for a repaint only when it differs from the old one. The paint pass then gets the
 * fill's width from fillWidth() and resolves the colours against the current palette, so neither
 * is kept between repaints.
 */
#include "kit/Meter.h"

#include "kit/KitAccessibility.h"
#include "kit/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvane {

Meter::Meter(double fraction, std::optional<ThemeColor> color, int height, QWidget *parent)
    : QWidget(parent), m_fraction(fraction), m_color(std::move(color)), m_height(height)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    KitAccessibility::hide(this);
}

void Meter::setFraction(double fraction)
{
    if (m_fraction == fraction)
        return;
    m_fraction = fraction;
    update();
}

void Meter::setColor(std::optional<ThemeColor> color)
{
    if (m_color == color)
        return;
    m_color = std::move(color);
    update();
}

qreal Meter::fillWidth(double fraction, qreal width, qreal height)
{
    // Not greater than zero, and not a number, draw nothing.
    if (!(fraction > 0))
        return 0;
    if (fraction >= 1)
        return std::max(width, height);
    // Never narrower than the track is high, so both round ends fit: on a track 100 wide and 6
    // high, 0.02 gives 2 and is raised to 6, while 0.5 gives 50.
    return std::max(fraction * width, height);
}

void Meter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal h = height();
    const qreal radius = h / 2;
    painter.setBrush(Theme::fill().resolve(palette()));
    painter.drawRoundedRect(QRectF(0, 0, width(), h), radius, radius);

    const qreal fill = fillWidth(m_fraction, width(), h);
    if (fill <= 0)
        return;
    painter.setBrush(m_color.value_or(Theme::accent()).resolve(palette()));
    // The fill starts at the leading edge: right to left, a fill of 30 on a track of 100 begins at
    // x 70.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    painter.drawRoundedRect(QRectF(rightToLeft ? width() - fill : 0, 0, fill, h), radius, radius);
}

} // namespace korvane
