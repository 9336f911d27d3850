/*
 * Paints a checkable button as a rounded track with a round knob, at the right when checked and at
 * the left otherwise. Checking, clicking and keys come from QAbstractButton; this code supplies
 * the setup and the drawing.
 */
#include "kit/Switch.h"

#include "kit/FocusRing.h"
#include "kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace korvane {

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;

    QColor on = Theme::accent().resolve(palette());
    QColor off = Theme::primary().resolve(palette());
    off.setAlphaF(Theme::isDark(palette()) ? 0.22f : 0.16f);
    QColor trackColor = isChecked() ? on : off;
    // Scales the opacity already chosen, so on and off stay distinct when disabled: a light off
    // track goes from 0.16 to 0.072.
    if (!isEnabled())
        trackColor.setAlphaF(trackColor.alphaF() * 0.45f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);

    const qreal knob = track.height() - 4;
    // At 32 by 18 the track spans x 1 to 31 and the knob is 12 across, so its left edge is at 17
    // when on and 3 when off.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    const QRectF knobRect(x, track.top() + 2, knob, knob);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.6));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);

    if (hasFocus())
        drawFocusRing(&painter, QRectF(rect()), radius + 1, palette());
}

} // namespace korvane
