#include "kit/DisclosureChevron.h"

#include "kit/FocusRing.h"
#include "kit/Icons.h"
#include "kit/KitAccessibility.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QAccessible>
#include <QPainter>

namespace korvane {

DisclosureChevron::DisclosureChevron(bool expanded, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_expanded(expanded), m_angle(angleFor(expanded))
{
    // Before anything announces the button, so its accessible interface is ours.
    KitAccessibility::setValue(this, accessibilityValue(expanded));
    setFixedSize(boxWidth, boxHeight);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    setToolTip(label);
    // A critically damped spring settles without overshoot; an ease-out curve
    // of the same length reads the same.
    m_turn.setDuration(turnMs);
    m_turn.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        apply(!m_expanded, true);
        Q_EMIT expandedChanged(m_expanded);
    });
}

QString DisclosureChevron::accessibilityValue(bool expanded)
{
    return expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed");
}

void DisclosureChevron::setExpanded(bool expanded)
{
    if (expanded == m_expanded && !m_turn.state())
        return;
    apply(expanded, false);
}

void DisclosureChevron::apply(bool expanded, bool animated)
{
    m_expanded = expanded;
    KitAccessibility::setValue(this, accessibilityValue(expanded));
    m_turn.stop();
    if (animated) {
        m_turn.setStartValue(m_angle);
        m_turn.setEndValue(angleFor(expanded));
        m_turn.start();
    } else {
        m_angle = angleFor(expanded);
        update();
    }
    QAccessibleValueChangeEvent event(this, accessibilityValue(expanded));
    QAccessible::updateAccessibility(&event);
}

bool DisclosureChevron::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void DisclosureChevron::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int side = Typo::symbolPixels(symbolSize);
    const QPixmap picture = Icons::pixmap(QStringLiteral("chevron.right"), side,
                                          Theme::secondary().resolve(palette()), devicePixelRatioF());
    painter.save();
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_angle);
    painter.drawPixmap(QRectF(-side / 2.0, -side / 2.0, side, side), picture, QRectF(picture.rect()));
    painter.restore();
    if (hasFocus()) {
        drawFocusRing(&painter, QRectF(rect()), 5, palette());
    }
}

} // namespace korvane
