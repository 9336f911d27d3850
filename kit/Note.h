#pragma once

#include "kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace korvane {

class KitLabel;
class SymbolImage;

// A hint or warning: a symbol and a wrapping sentence, lined up on the first
// baseline, 8 apart. Without a colour both are secondary; with one, the
// symbol takes it and the text turns primary.
class Note : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 8;

    Note(const QString &symbol, const QString &text, std::optional<ThemeColor> color = std::nullopt,
         QWidget *parent = nullptr);

    static ThemeColor symbolColor(const std::optional<ThemeColor> &color);
    static ThemeColor textColor(const std::optional<ThemeColor> &color);

    // A reading changes what the note says in place.
    void setContent(const QString &symbol, const QString &text, std::optional<ThemeColor> color = std::nullopt);

    SymbolImage *symbolImage() const { return m_symbol; }
    KitLabel *textLabel() const { return m_text; }

private:
    SymbolImage *m_symbol;
    KitLabel *m_text;
};

} // namespace korvane
