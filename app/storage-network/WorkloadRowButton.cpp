#include "app/storage-network/WorkloadRowButton.h"

#include "kit/FocusRing.h"
#include "kit/Theme.h"

#include <QLayout>
#include <QPainter>

namespace korvane {

WorkloadRowButton::WorkloadRowButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize WorkloadRowButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize();
}

QSize WorkloadRowButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize();
}

bool WorkloadRowButton::hasHeightForWidth() const
{
    return layout() && layout()->hasHeightForWidth();
}

int WorkloadRowButton::heightForWidth(int width) const
{
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void WorkloadRowButton::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WorkloadRowButton::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool WorkloadRowButton::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void WorkloadRowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hover || isDown()) {
        QColor highlight = Theme::primary().resolve(palette());
        highlight.setAlphaF(float(highlight.alphaF() * hoverOpacity * (isDown() ? 2 : 1)));
        painter.fillRect(rect(), highlight);
    }
    if (hasFocus())
        drawFocusRing(&painter, QRectF(rect()).adjusted(2, 2, -2, -2), 6, palette());
}

} // namespace korvane
