/*
 * Paints a rounded background behind an optional content widget that a layout keeps inset from the
 * edges. The colour is resolved from the palette at each paint, so setTint only stores the tint
 * and requests a repaint.
 */
#include "kit/Well.h"

#include "kit/PaintBands.h"
#include "kit/Theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace korvane {

Well::Well(QWidget *content, std::optional<ThemeColor> tint, QWidget *parent)
    : QWidget(parent), m_content(content), m_tint(std::move(tint))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Well::setTint(const std::optional<ThemeColor> &tint)
{
    if (m_tint == tint)
        return;
    m_tint = tint;
    update();
}

QColor Well::background(const std::optional<ThemeColor> &tint, const QPalette &palette)
{
    if (!tint)
        return Theme::fill().resolve(palette);
    QColor color = tint->resolve(palette);
    // Scales the tint's own alpha instead of replacing it, so a half-transparent tint ends at half
    // of tintOpacity.
    color.setAlphaF(float(color.alphaF() * tintOpacity));
    return color;
}

void Well::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background(m_tint, palette()));
    // The shape spans the whole widget even when only part is repainted, which keeps the corners
    // in place.
    const QRectF shape(rect());
    paintInBands(painter, event->region(), devicePixelRatioF(),
                 [&] { painter.drawRoundedRect(shape, cornerRadius, cornerRadius); });
}

} // namespace korvane
