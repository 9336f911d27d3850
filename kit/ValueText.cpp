/*
 * Sets up a KitLabel in the value font, then chooses how it takes up width.
 */
#include "kit/ValueText.h"

#include "kit/Theme.h"
#include "kit/Typo.h"

namespace korvane {

ValueText::ValueText(const QString &text, std::optional<ThemeColor> color, std::optional<int> width,
                     QWidget *parent)
    : KitLabel(text, Typo::value(), color.value_or(Theme::secondary()), Lines::one, parent)
{
    if (width) {
        setFixedWidth(*width);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    } else {
        // Without a column width the label stays at its size hint, neither stretching nor
        // shrinking in a layout.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
}

} // namespace korvane
