#include "kit/Card.h"

#include "kit/PaintBands.h"
#include "kit/Theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace korvane {

Card::Card(QWidget *content, int padding, QWidget *parent)
    : QWidget(parent), m_content(content), m_padding(padding)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke sits half its width inside the edge, so two cards stacked
    // with no gap keep two separate lines.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::line().resolve(palette()), 1));
    painter.setBrush(Theme::card().resolve(palette()));
    paintInBands(painter, event->region(), devicePixelRatioF(),
                 [&] { painter.drawRoundedRect(shape, cornerRadius, cornerRadius); });
}

} // namespace korvane
