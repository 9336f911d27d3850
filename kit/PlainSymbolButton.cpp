/*
 * A fixed-size button that paints a symbol in its centre, dimmed while pressed, with a ring around
 * the box when focused.
 */
#include "kit/PlainSymbolButton.h"

#include "kit/FocusRing.h"
#include "kit/Icons.h"
#include "kit/Theme.h"

#include <QPainter>

namespace korvane {

PlainSymbolButton::PlainSymbolButton(const QString &symbol, int pixelSize, ThemeColor color, QSize box,
                                     const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_pixelSize(pixelSize), m_color(std::move(color)), m_box(box)
{
    setFixedSize(box);
    // Tab reaches the button, but a click doesn't take the focus away from where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
}

void PlainSymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = m_color.resolve(palette());
    // Scales the colour's own alpha, so one at 0.5 goes to 0.35 while pressed.
    if (isDown())
        color.setAlphaF(color.alphaF() * 0.7f);
    const QPixmap picture = Icons::pixmap(m_symbol, m_pixelSize, color, devicePixelRatioF());
    // Centred in the box: a symbol of 16 in a box of 28 starts at 6.
    painter.drawPixmap(QRect((width() - m_pixelSize) / 2, (height() - m_pixelSize) / 2, m_pixelSize, m_pixelSize),
                       picture);
    if (hasFocus()) {
        drawFocusRing(&painter, QRectF(rect()), 5, palette());
    }
}

} // namespace korvane
