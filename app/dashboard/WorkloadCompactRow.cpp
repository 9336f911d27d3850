/*
 * Draws one workload as a clickable row: icon, name, memory, a bar relative to a given maximum,
 * and a line of detail. The constructor lays out the parts and update() refills them; both use the
 * same static helpers, so the two agree. The button itself paints only its hover or press shade
 * and the focus ring, and leaves the rest to its child widgets.
 */
#include "app/dashboard/WorkloadCompactRow.h"

#include "kit/FocusRing.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/RowIcon.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/sampling/Display.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

constexpr qreal hoverOpacity = 0.06;
constexpr qreal hoverRadius = 6;

} // namespace

WorkloadCompactRow::WorkloadCompactRow(const Workload &group, uint64_t maximum, QWidget *parent)
    : QAbstractButton(parent)
{
    // The text column takes all the width left, so the bars share one length.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_icon = new RowIcon(group.icon);
    m_icon->setFont(Typo::rowTitle());
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *column = new QWidget;
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    auto *top = new QWidget;
    auto *line = new HStack(VerticalAlignment::firstTextBaseline, 6, top);
    m_name = new KitLabel(group.name, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
    m_memory = new KitLabel(memoryText(group), Typo::value(), Theme::primary(), KitLabel::Lines::one);
    line->addFlexible(m_name);
    line->addSpacer(8);
    line->addFixed(m_memory);
    stack->addWidget(top);
    m_meter = new Meter(fraction(group.memory(), maximum), std::nullopt, 4);
    stack->addWidget(m_meter);
    m_detail = new KitLabel(detail(group), Typo::tabularDigits(Typo::caption()), Theme::secondary(),
                            KitLabel::Lines::one);
    stack->addWidget(m_detail);
    row->addWidget(column, 1, Qt::AlignVCenter);

    // Mouse events pass through the children to the button itself. The loop comes after the layout
    // is filled because findChildren() finds only widgets that already exist.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Sets what the parts above don't cover: m_workloadName and the accessible name.
    update(group, maximum);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WorkloadCompactRow::update(const Workload &group, uint64_t maximum)
{
    m_workloadName = group.name;
    m_icon->setSymbol(group.icon);
    const auto set = [](KitLabel *label, const QString &text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(m_name, group.name);
    set(m_memory, memoryText(group));
    set(m_detail, detail(group));
    m_meter->setFraction(fraction(group.memory(), maximum));
    setAccessibleName(group.name + QStringLiteral(", ") + memoryText(group) + QStringLiteral(", ") + detail(group));
}

double WorkloadCompactRow::fraction(uint64_t memory, uint64_t maximum)
{
    // A maximum of 0 is taken as 1, so a memory of 0 gives 0 instead of an undefined quotient. 3
    // GiB against 4 GiB gives 0.75, and more than the maximum is capped at 1.
    const double whole = maximum == 0 ? 1.0 : double(maximum);
    return std::min(double(memory) / whole, 1.0);
}

QString WorkloadCompactRow::detail(const Workload &group)
{
    const qsizetype count = group.processes.size();
    // Only a count of exactly 1 takes the singular: 0 gives "0 processes", 1 gives "1 process".
    return QString::number(count) + QStringLiteral(" process") + (count == 1 ? QString() : QStringLiteral("es"))
         + QStringLiteral(" \u00b7 ") + Display::percent(group.cpu()) + QStringLiteral(" CPU");
}

QString WorkloadCompactRow::memoryText(const Workload &group)
{
    return group.hasMemory() ? Display::bytes(group.memory()) : Display::absent;
}

void WorkloadCompactRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A row of 100 by 40 gives an area from -0.5 to 100.5 across and from 0.5 to 39.5 down.
    const QRectF area = QRectF(rect()).adjusted(-0.5, 0.5, 0.5, -0.5);
    if (m_hover || isDown()) {
        // Pressing doubles the opacity from 0.06 to 0.12. isDown() is tested apart from the hover,
        // so a press from the keyboard is shaded too.
        QColor shade = Theme::primary().resolve(palette());
        shade.setAlphaF(isDown() ? hoverOpacity * 2 : hoverOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(area, hoverRadius, hoverRadius);
    }
    if (hasFocus())
        drawFocusRing(&painter, rect(), hoverRadius, palette());
}

void WorkloadCompactRow::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WorkloadCompactRow::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace korvane
