/*
 * A button drawn as a flat list line, sized by whatever layout a subclass puts in it. Enter, leave
 * and move events only ask for a repaint; paintEvent() then works out from the pointer's real
 * position whether to highlight, so no hover state is stored that could go stale.
 */
#include "app/storage-network/WorkloadRowButton.h"

#include "kit/FocusRing.h"
#include "kit/Theme.h"

#include <QApplication>
#include <QCursor>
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
    // Without a layout the size is invalid, which Qt reads as no preference.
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
    update();
    QAbstractButton::enterEvent(event);
}

void WorkloadRowButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

void WorkloadRowButton::moveEvent(QMoveEvent *event)
{
    // A line that moved under a resting pointer (or from under it) has had
    // no enter or leave: its highlight follows where it is now drawn.
    QAbstractButton::moveEvent(event);
    update();
}

bool WorkloadRowButton::pointedAt() const
{
    if (!isVisible())
        return false;
    const QPoint pointer = QCursor::pos();
    if (!rect().contains(mapFromGlobal(pointer)))
        return false;
    // Something else may cover the line at that point; only the line itself or one of its children
    // counts.
    const QWidget *under = QApplication::widgetAt(pointer);
    return under && (under == this || isAncestorOf(under));
}

bool WorkloadRowButton::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void WorkloadRowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A press by keyboard highlights the line too, wherever the pointer is.
    if (isDown() || pointedAt()) {
        QColor highlight = Theme::primary().resolve(palette());
        // For an opaque colour the alpha is 0.05 under the pointer and 0.1 while pressed.
        highlight.setAlphaF(float(highlight.alphaF() * hoverOpacity * (isDown() ? 2 : 1)));
        painter.fillRect(rect(), highlight);
    }
    if (hasFocus())
        drawFocusRing(&painter, QRectF(rect()).adjusted(2, 2, -2, -2), 6, palette());
}

} // namespace korvane
