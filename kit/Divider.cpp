#include "kit/Divider.h"

#include "kit/KitAccessibility.h"
#include "kit/Theme.h"

#include <QPainter>

namespace korvane {

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    KitAccessibility::hide(this);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::line().resolve(palette()));
}

} // namespace korvane
