/*
 * Lays out a spinner, a wrapping text and an optional trailing widget in one row.
 */
#include "Tavrel/kit/BusyRow.h"

#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Spinner.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

namespace korvane {

BusyRow::BusyRow(const QString &text, QWidget *trailing, QWidget *parent) : QWidget(parent)
{
    auto *stack = new HStack(VerticalAlignment::center, 12, this);
    stack->setMinimumHeight(minimumHeight);
    m_spinner = new Spinner(this);
    stack->addFixed(m_spinner);
    m_label = new KitLabel(text, Typo::body(), Theme::primary(), KitLabel::Lines::wrap, this);
    stack->addFlexible(m_label);
    // The spacer is added even without a trailing widget, so the text keeps the same 12 pixel gap
    // on its right.
    stack->addSpacer(12);
    if (trailing)
        stack->addFixed(trailing);
}

} // namespace korvane
