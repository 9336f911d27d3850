#include "kit/BusyRow.h"

#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Spinner.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

namespace korvane {

BusyRow::BusyRow(const QString &text, QWidget *trailing, QWidget *parent) : QWidget(parent)
{
    auto *stack = new HStack(VerticalAlignment::center, 12, this);
    stack->setMinimumHeight(minimumHeight);
    m_spinner = new Spinner(this);
    stack->addFixed(m_spinner);
    m_label = new KitLabel(text, Typo::body(), Theme::primary(), KitLabel::Lines::wrap, this);
    stack->addFlexible(m_label);
    stack->addSpacer(12);
    if (trailing)
        stack->addFixed(trailing);
}

} // namespace korvane
