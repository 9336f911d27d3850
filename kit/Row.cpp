/*
 * Fills one horizontal stack from the leading end: optional icon, flexible text column, spacer,
 * then the trailing widget if there is one.
 */
#include "kit/Row.h"

#include "kit/RowIcon.h"
#include "kit/TextColumn.h"
#include "kit/Typo.h"

namespace korvane {

Row::Row(const std::optional<QString> &icon, const std::optional<ThemeColor> &iconColor, const QString &title,
         const QString &detail, VerticalAlignment alignment, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_trailing(trailing)
{
    auto *stack = new HStack(alignment, 12, this);
    // A minimum rather than a fixed height, so taller text or controls are not squeezed into 28.
    stack->setMinimumHeight(minimumHeight);
    if (icon) {
        m_icon = new RowIcon(*icon, iconColor, this);
        m_icon->setFont(Typo::rowTitle());
        stack->addFixed(m_icon);
    }
    m_text = new TextColumn(title, Typo::rowTitle(), detail, this);
    stack->addFlexible(m_text);
    stack->addSpacer(12);
    if (trailing)
        stack->addFixed(trailing);
}

} // namespace korvane
