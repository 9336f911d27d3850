/*
 * Draws a one pixel line that stretches across its parent and is hidden from accessibility.
 */
#include "Tavrel/kit/Divider.h"

#include "Tavrel/kit/KitAccessibility.h"
#include "Tavrel/kit/Theme.h"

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
    // Resolving the colour at each paint lets it follow palette changes.
    painter.fillRect(rect(), Theme::line().resolve(palette()));
}

} // namespace korvane
