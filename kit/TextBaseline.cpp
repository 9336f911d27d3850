/*
 * Finds the first and last text baselines of a widget, both measured from its top, asking the
 * widget itself when it implements TextBaseline and estimating from its font otherwise.
 */
#include "kit/TextBaseline.h"

#include <QFontMetrics>
#include <QWidget>

namespace korvane {

TextBaseline::~TextBaseline() = default;

namespace {
int centredLineBaseline(const QWidget *widget, int height)
{
    const QFontMetrics metrics(widget->font());
    return (height - metrics.height()) / 2 + metrics.ascent();
}
} // namespace

int TextBaseline::firstBaseline(const QWidget *widget, int height)
{
    if (const auto *text = dynamic_cast<const TextBaseline *>(widget))
        return text->firstBaseline();
    return centredLineBaseline(widget, height);
}

int TextBaseline::lastBaseline(const QWidget *widget, int height)
{
    // Converts from the bottom to the top: 6 up from the bottom of a height of 40 gives 34.
    if (const auto *text = dynamic_cast<const TextBaseline *>(widget))
        return height - text->lastBaselineFromBottom();
    return centredLineBaseline(widget, height);
}

} // namespace korvane
