/*
 * Yields the actual colour on request: a fixed colour ignores the palette, while a token is looked
 * up in it through Theme::resolve().
 */
#include "kit/ThemeColor.h"

#include "kit/Theme.h"

#include <QGuiApplication>

namespace korvane {

QColor ThemeColor::resolve(const QPalette &palette) const
{
    if (const auto *fixed = std::get_if<QColor>(&m_value))
        return *fixed;
    return Theme::resolve(std::get<Token>(m_value), palette);
}

QColor ThemeColor::resolve() const
{
    return resolve(QGuiApplication::palette());
}

} // namespace korvane
