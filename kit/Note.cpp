/*
 * Lays out a symbol beside a wrapping text and can change both in place. The constructor and
 * setContent() take their colours from the same two functions, so an updated note looks like a
 * newly built one.
 */
#include "kit/Note.h"

#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

namespace korvane {

ThemeColor Note::symbolColor(const std::optional<ThemeColor> &color)
{
    return color.value_or(Theme::secondary());
}

ThemeColor Note::textColor(const std::optional<ThemeColor> &color)
{
    return color ? Theme::primary() : Theme::secondary();
}

Note::Note(const QString &symbol, const QString &text, std::optional<ThemeColor> color, QWidget *parent)
    : QWidget(parent)
{
    auto *stack = new HStack(VerticalAlignment::firstTextBaseline, spacing, this);
    // The symbol's box is a square sized from the callout size, although the text itself is set in
    // the detail font.
    const int side = Typo::symbolPixels(Typo::calloutSize);
    m_symbol = new SymbolImage(symbol, side, symbolColor(color), QSize(side, side), this);
    m_symbol->setFont(Typo::detail());
    stack->addFixed(m_symbol);
    m_text = new KitLabel(text, Typo::detail(), textColor(color), KitLabel::Lines::wrap, this);
    stack->addFlexible(m_text);
}

// Leaving the colour out returns symbol and text to secondary, whatever they had before.
void Note::setContent(const QString &symbol, const QString &text, std::optional<ThemeColor> color)
{
    m_symbol->setSymbol(symbol);
    m_symbol->setColor(symbolColor(color));
    m_text->setText(text);
    m_text->setColor(textColor(color));
}

} // namespace korvane
