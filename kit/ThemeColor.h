#pragma once

#include <QColor>
#include <QPalette>

#include <optional>
#include <variant>

namespace korvane {

// A colour that is resolved when it is drawn, against the palette of the
// widget that draws it: either a fixed colour or one of the theme's tokens.
// Views keep these instead of QColors so a switch between light and dark (or
// another accent) recolours them without being rebuilt.
class ThemeColor {
public:
    enum class Token {
        accent,    // the accent tint in force (the palette's highlight)
        primary,   // foreground levels
        secondary,
        tertiary,
        healthy,   // status colours
        warning,
        critical,
        card,      // surfaces
        canvas,
        fill,
        line,
    };

    ThemeColor(Token token) : m_value(token) {}      // NOLINT: implicit on purpose
    ThemeColor(const QColor &color) : m_value(color) {} // NOLINT
    ThemeColor(Qt::GlobalColor color) : m_value(QColor(color)) {} // NOLINT

    QColor resolve(const QPalette &palette) const;
    // Against the application's palette.
    QColor resolve() const;

    bool isToken() const { return std::holds_alternative<Token>(m_value); }
    // The token, when this is one.
    std::optional<Token> token() const
    {
        return isToken() ? std::optional<Token>(std::get<Token>(m_value)) : std::nullopt;
    }

    friend bool operator==(const ThemeColor &, const ThemeColor &) = default;

private:
    std::variant<Token, QColor> m_value;
};

} // namespace korvane
