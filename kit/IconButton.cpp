/*
 * Draws a square symbol-only button and tracks whether the pointer is over it. The enter and leave
 * handlers set one hover flag and ask for a repaint; paintEvent then lays down the highlight, the
 * symbol from Icons and, with focus, the ring, later steps over earlier ones. Colours are resolved
 * from the palette at each paint, so none is stored.
 */
#include "kit/IconButton.h"

#include "kit/FocusRing.h"
#include "kit/Icons.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QPainter>

namespace korvane {

IconButton::IconButton(const QString &symbol, const QString &label, const std::optional<QString> &help,
                       std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setFixedSize(box, box);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    setToolTip(toolTipText(label, help));
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QString IconButton::toolTipText(const QString &label, const std::optional<QString> &help)
{
    // Only absent help falls back to the label; help that is present but empty is kept and gives
    // an empty text.
    return help.value_or(label);
}

void IconButton::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool IconButton::hitButton(const QPoint &pos) const
{
    // The whole box, transparent corners included.
    return rect().contains(pos);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hover) {
        QColor highlight = Theme::primary().resolve(palette());
        // Scales the colour's own alpha instead of replacing it: 0.5 becomes 0.04.
        highlight.setAlphaF(float(highlight.alphaF() * hoverOpacity));
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlight);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const int side = Typo::symbolPixels(symbolSize);
    const QPixmap picture = Icons::pixmap(m_symbol, side, Theme::secondary().resolve(palette()), devicePixelRatioF());
    painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), picture);
    if (hasFocus()) {
        drawFocusRing(&painter, QRectF(rect()), 6, palette());
    }
}

} // namespace korvane
