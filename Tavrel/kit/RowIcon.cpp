/*
 * Fixes the symbol and box size of a row's icon, falling back to the accent colour.
 */
#include "Tavrel/kit/RowIcon.h"

#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

namespace korvane {

RowIcon::RowIcon(const QString &symbol, std::optional<ThemeColor> color, QWidget *parent)
    : SymbolImage(symbol, Typo::symbolPixels(symbolSize), color.value_or(Theme::accent()), QSize(box, box), parent)
{
}

} // namespace korvane
