/*
 * Draws a ring of eight spokes whose dark head steps round one place per timer tick. The timer
 * runs from the show event to the hide event, so a hidden spinner wakes nothing. Each tick
 * advances m_step modulo the spoke count and asks for a repaint, and painting derives each spoke's
 * opacity from m_step alone.
 */
#include "kit/Spinner.h"

#include "kit/Theme.h"

#include <QPainter>
#include <QTimerEvent>

namespace korvane {

namespace {
constexpr int spokes = 8;
constexpr int frameMs = 90;
} // namespace

Spinner::Spinner(QWidget *parent) : QWidget(parent)
{
    setFixedSize(side, side);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(frameMs, this);
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::timerEvent(QTimerEvent *event)
{
    // Timers started by other code on this widget belong to the base class.
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_step = (m_step + 1) % spokes;
    update();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = Theme::primary().resolve(palette());
    const qreal outer = side / 2.0 - 1;
    for (int i = 0; i < spokes; ++i) {
        QColor color = base;
        // The newest spoke is darkest; the trail fades behind it.
        const int age = (m_step - i + spokes) % spokes;
        // Ages run from 0 to 7, so opacity falls from 0.85 to 0.22 and the oldest spoke still
        // shows.
        color.setAlphaF(float(0.85 - 0.09 * age));
        QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer));
        painter.restore();
    }
}

} // namespace korvane
