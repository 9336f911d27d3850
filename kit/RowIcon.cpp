/*
 * Converts the 15-point size to pixels for SymbolImage and falls back to the accent tint.
 */
#include "kit/RowIcon.h"

#include "kit/Theme.h"
#include "kit/Typo.h"

namespace korvane {

RowIcon::RowIcon(const QString &symbol, std::optional<ThemeColor> color, QWidget *parent)
    : SymbolImage(symbol, Typo::symbolPixels(symbolSize), color.value_or(Theme::accent()), QSize(box, box), parent)
{
}

} // namespace korvane
