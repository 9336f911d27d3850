/*
 * Paints a rounded pill holding a coloured dot and one line of text, and computes the sizes a
 * layout needs for it. The size hints, the elision and the painting share one font and the same
 * padding, dot and gap constants, so a change to the horizontal arrangement must be made in all of
 * them. Setters return early when nothing changed.
 */
#include "kit/StatusBadge.h"

#include "kit/KitAccessibility.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QFontMetrics>
#include <QPainter>

namespace korvane {

const QFont &StatusBadge::font()
{
    static const QFont font = [] {
        QFont f = Typo::caption();
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

StatusBadge::StatusBadge(const QString &text, ThemeColor color, QWidget *parent)
    : QWidget(parent), m_text(text), m_color(std::move(color))
{
    // Maximum lets a layout squeeze the badge down towards minimumSizeHint(), but not stretch it
    // past its text.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    KitAccessibility::combine(this, text);
}

void StatusBadge::setText(const QString &text)
{
    // The same text again (every reading sets it) neither relays out nor repaints.
    if (text == m_text)
        return;
    m_text = text;
    KitAccessibility::combine(this, text);
    // The size hint depends on the text, so the layout must ask for it again; a change of colour
    // needs only a repaint.
    updateGeometry();
    update();
}

void StatusBadge::setColor(const ThemeColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The extra 1 gives the text a spare pixel. An advance of 40 gives a width of 69, and
    // shownText() then finds 69 - 28 = 41 of room and cuts nothing.
    return {horizontalPadding + dot + gap + metrics.horizontalAdvance(m_text) + 1 + horizontalPadding,
            verticalPadding + metrics.height() + verticalPadding};
}

QSize StatusBadge::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {horizontalPadding + dot + gap + metrics.horizontalAdvance(QStringLiteral("…")) + horizontalPadding,
            sizeHint().height()};
}

QString StatusBadge::shownText() const
{
    const int room = width() - 2 * horizontalPadding - dot - gap;
    // Below 28 across the room would be negative, so it is held at zero.
    return QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, std::max(0, room));
}

void StatusBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill(rect());
    const qreal radius = pill.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::fill().resolve(palette()));
    painter.drawRoundedRect(pill, radius, radius);

    painter.setBrush(m_color.resolve(palette()));
    painter.drawEllipse(QRectF(horizontalPadding, (height() - dot) / 2.0, dot, dot));

    painter.setFont(font());
    painter.setPen(Theme::primary().resolve(palette()));
    const QRect textArea(horizontalPadding + dot + gap, 0, width() - 2 * horizontalPadding - dot - gap, height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace korvane
