/*
 * Draws a one-line label whose text, when too wide, loses its middle and keeps both ends.
 */
#include "kit/MiddleCutLabel.h"

#include <QPainter>

namespace korvane {

MiddleCutLabel::MiddleCutLabel(const QString &text, const QFont &font, ThemeColor color, QWidget *parent)
    : KitLabel(text, font, std::move(color), Lines::one, parent)
{
}

// The base's shownText() isn't virtual, so this one only hides it; paintEvent() is overridden as
// well so that the drawing uses the middle cut.
QString MiddleCutLabel::shownText() const
{
    // The margin counts on both sides, matching the area in paintEvent().
    return QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, contentsRect().width() - 2 * margin());
}

void MiddleCutLabel::paintEvent(QPaintEvent *)
{
    // As a one-line kit label draws itself, with the other cut.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    painter.drawText(area, int(horizontal | Qt::AlignVCenter | Qt::TextDontClip), shownText());
}

} // namespace korvane
