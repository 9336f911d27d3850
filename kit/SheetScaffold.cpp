/*
 * Stacks a sheet's title row, body and footer row in one column with equal insets on all sides.
 * Everything is built in the constructor, and content and footer may each be null.
 */
#include "kit/SheetScaffold.h"

#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace korvane {

SheetScaffold::SheetScaffold(const std::optional<QString> &icon, const std::optional<ThemeColor> &iconColor,
                             const QString &title, int width, QWidget *content, QWidget *footer,
                             QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(16);

    auto *titleRow = new QWidget(this);
    auto *titleStack = new HStack(VerticalAlignment::firstTextBaseline, 12, titleRow);
    if (icon) {
        const int side = Typo::symbolPixels(Typo::title2Size);
        m_icon = new SymbolImage(*icon, side, iconColor.value_or(Theme::accent()), QSize(side, side), titleRow);
        m_icon->setFont(Typo::title());
        titleStack->addFixed(m_icon);
    }
    m_title = new KitLabel(title, Typo::title(), Theme::primary(), KitLabel::Lines::wrap, titleRow);
    titleStack->addFlexible(m_title);
    column->addWidget(titleRow);

    if (content)
        column->addWidget(content);

    // This row is added even without a footer, so the gap of 20 and the bottom inset still follow
    // the body.
    auto *footerRow = new QWidget(this);
    auto *footerLayout = new QHBoxLayout(footerRow);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(8);
    if (footer)
        footerLayout->addWidget(footer, 1, Qt::AlignVCenter);
    // 4 more above the buttons: 20 between the body and the footer.
    column->addSpacing(4);
    column->addWidget(footerRow);

    // Only the width is fixed: the title wraps within what the two side insets leave, and the
    // height is left to the column.
    setFixedWidth(width);
}

} // namespace korvane
