/*
 * Paints a round colour choice whose mark follows m_current, kept beside the button's own checked
 * state. setCurrent() writes both and asks for a repaint. sizeHint() and paintEvent() work from
 * the same size constants, so the disc has its full diameter at the hinted size.
 */
#include "app/shell/AccentSwatch.h"

#include "kit/Icons.h"
#include "kit/Theme.h"

#include <QPainter>

namespace korvane {

AccentSwatch::AccentSwatch(Accent accent, bool current, QWidget *parent)
    : QAbstractButton(parent),
      m_accent(accent),
      m_current(current)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(rawValue(accent));
    setAccessibleName(rawValue(accent));
    setCheckable(true);
    setChecked(current);
}

void AccentSwatch::setCurrent(bool current)
{
    m_current = current;
    setChecked(current);
    // Asked for explicitly because setChecked() does nothing when the checked state is already the
    // wanted one, as it can be after a click.
    update();
}

QSize AccentSwatch::sizeHint() const
{
    // 20 + 2 * 2 + 2 * 1 gives 26; paintEvent() takes 3 off each side again, which leaves the disc
    // its 20.
    const int side = disc + 2 * padding + 2 * ringOutset;
    return {side, side};
}

void AccentSwatch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Theme::isDark(palette()) ? ColorScheme::dark : ColorScheme::light;
    const QColor color = Theme::accentColor(m_accent, scheme);
    const QRectF bounds = QRectF(rect());
    const QRectF discRect = bounds.adjusted(ringOutset + padding, ringOutset + padding, -(ringOutset + padding),
                                            -(ringOutset + padding));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(discRect);
    if (m_current) {
        // A pen is centred on its path, so half its width, 0.75, is taken off to keep the ring
        // inside the widget. The ring then covers 0 to 1.5 from the edge and the disc starts at 3.
        const qreal inset = ringWidth / 2;
        painter.setPen(QPen(color, ringWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(inset, inset, -inset, -inset));
        const QPixmap check = Icons::pixmap(QStringLiteral("checkmark"), 10, Qt::white, devicePixelRatioF());
        // The pixmap's size is in device pixels while the painter works in logical ones: 20 pixels
        // at a ratio of 2 are centred as 10.
        const QSizeF size = QSizeF(check.size()) / check.devicePixelRatio();
        painter.drawPixmap(QPointF(discRect.center().x() - size.width() / 2, discRect.center().y() - size.height() / 2),
                           check);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace korvane
