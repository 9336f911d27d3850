#include "kit/DetailLine.h"

#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

namespace korvane {

DetailLine::DetailLine(const QString &label, const QString &value, QWidget *parent) : QWidget(parent)
{
    static const QFont font = Typo::tabularDigits(Typo::detail());
    auto *stack = new HStack(VerticalAlignment::firstTextBaseline, spacing, this);
    m_label = new KitLabel(label, font, Theme::secondary(), KitLabel::Lines::wrap, this);
    m_label->setFixedWidth(labelWidth);
    stack->addFixed(m_label);
    m_value = new KitLabel(value, font, Theme::primary(), KitLabel::Lines::wrap, this);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addFlexible(m_value);
    stack->addSpacer(0);
}

} // namespace korvane
