#include "KorvaneWatch/PanelStyle.h"

#include "kit/Theme.h"

#include <QFontDatabase>

#include <cmath>

namespace korvane::panel {

namespace Tint {

QColor accent()
{
    static const QColor color = QColor::fromRgbF(0.04f, 0.57f, 0.58f, 1.0f);
    return color;
}

QColor apps()
{
    return accent();
}

QColor compressed()
{
    return faded(accent(), 0.5);
}

QColor unevictable(const QPalette &palette)
{
    return faded(secondary(palette), 0.55);
}

QColor fill(const QPalette &palette)
{
    return faded(primary(palette), 0.06);
}

QColor primary(const QPalette &palette)
{
    return Theme::resolve(ThemeColor::Token::primary, palette);
}

QColor secondary(const QPalette &palette)
{
    return Theme::resolve(ThemeColor::Token::secondary, palette);
}

QColor tertiary(const QPalette &palette)
{
    return Theme::resolve(ThemeColor::Token::tertiary, palette);
}

QColor green(const QPalette &palette)
{
    return Theme::resolve(ThemeColor::Token::healthy, palette);
}

QColor yellow(const QPalette &palette)
{
    // The theme has no yellow of its own; this one reads on both schemes.
    return Theme::isDark(palette) ? QColor(0xff, 0xd6, 0x0a) : QColor(0xc4, 0x8f, 0x00);
}

QColor orange(const QPalette &palette)
{
    return Theme::resolve(ThemeColor::Token::warning, palette);
}

QColor red(const QPalette &palette)
{
    return Theme::resolve(ThemeColor::Token::critical, palette);
}

QColor systemAccent(const QPalette &palette)
{
    return Theme::resolve(ThemeColor::Token::accent, palette);
}

QColor faded(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace Tint

namespace PanelType {

QFont font(double points, QFont::Weight weight, bool monospacedDigits)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The sizes are logical pixels, as the design gives them, so the panel
    // reads the same whatever DPI the desktop reports.
    font.setPixelSize(int(std::lround(points)));
    font.setWeight(weight);
    // Qt 6.4 cannot ask for tabular figures; the desktop fonts draw digits
    // of equal width by default, which is what the flag asks for.
    Q_UNUSED(monospacedDigits);
    return font;
}

const QFont &headline()
{
    static const QFont font = PanelType::font(17, QFont::DemiBold);
    return font;
}

const QFont &section()
{
    static const QFont font = PanelType::font(11, QFont::DemiBold);
    return font;
}

const QFont &row()
{
    static const QFont font = PanelType::font(12, QFont::Medium);
    return font;
}

const QFont &value()
{
    static const QFont font = PanelType::font(12, QFont::Medium, true);
    return font;
}

const QFont &caption()
{
    static const QFont font = PanelType::font(10.5, QFont::Normal);
    return font;
}

} // namespace PanelType

QString diskHelp(bool low)
{
    if (low)
        return QStringLiteral("Your disk is nearly full, so Linux can't add swap. ")
               + QStringLiteral("Click to free space with Tidewell.");
    return QStringLiteral("Free disk space. Click to free space with Tidewell.");
}

} // namespace korvane::panel
