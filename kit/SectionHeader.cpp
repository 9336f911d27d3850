/*
 * Puts the text column in the flexible part of a baseline-aligned stack, so the trailing widget,
 * when given, keeps to the far end after the spacer.
 */
#include "kit/SectionHeader.h"

#include "kit/HStack.h"
#include "kit/TextColumn.h"
#include "kit/Typo.h"

namespace korvane {

SectionHeader::SectionHeader(const QString &title, const QString &detail, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_trailing(trailing)
{
    auto *stack = new HStack(VerticalAlignment::firstTextBaseline, 12, this);
    m_text = new TextColumn(title, Typo::section(), detail, this);
    stack->addFlexible(m_text);
    stack->addSpacer(12);
    if (trailing)
        stack->addFixed(trailing);
}

} // namespace korvane
