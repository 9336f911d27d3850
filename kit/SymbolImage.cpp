/*
 * Shows one icon, tinted with a theme colour, in the middle of a fixed box. The colour is resolved
 * at each paint, so a new palette takes effect without a setter call.
 */
#include "kit/SymbolImage.h"

#include "kit/Icons.h"
#include "kit/KitAccessibility.h"

#include <QPainter>

namespace korvane {

SymbolImage::SymbolImage(const QString &symbol, int pixelSize, ThemeColor color, QSize box,
                         QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_pixelSize(pixelSize), m_color(std::move(color)), m_box(box)
{
    setFixedSize(box);
    KitAccessibility::hide(this);
}

void SymbolImage::setSymbol(const QString &symbol)
{
    // A reading that keeps the symbol repaints nothing.
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolImage::setColor(const ThemeColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void SymbolImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap picture = Icons::pixmap(m_symbol, m_pixelSize, m_color.resolve(palette()), devicePixelRatioF());
    // The pixmap is requested for the screen's pixel ratio but placed in logical units: a 16
    // symbol in a 20 box starts at 2.
    const QRect target((width() - m_pixelSize) / 2, (height() - m_pixelSize) / 2, m_pixelSize, m_pixelSize);
    painter.drawPixmap(target, picture);
}

} // namespace korvane
