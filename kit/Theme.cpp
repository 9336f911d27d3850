/*
 * Turns colour tokens into colours and builds the application palette from the chosen appearance,
 * the accent and the desktop's scheme. The static functions compute from their arguments; the
 * instance holds the choices, the last portal value and the platform palette. Its setters and the
 * portal reports pass through update(), which compares the state before and after, reapplies the
 * palette if install() has been called, and then emits the signals. Widgets painting with tokens
 * pick up the result through their own palettes.
 */
#include "kit/Theme.h"

#include "kit/ColorSchemeSource.h"

#include <QApplication>

namespace korvane {

namespace {

// Multiplies the opacity the colour already has instead of replacing it, so text that is already
// faded fades further.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// Window and text colours of the two schemes. The light window is the
// canvas grey; the dark one a neutral near-black that cards lift off.
const QColor lightWindow = QColor::fromRgbF(0.955f, 0.955f, 0.955f);
const QColor lightText = QColor(0x1d, 0x1d, 0x1f);
const QColor darkWindow = QColor(0x1e, 0x1e, 0x20);
const QColor darkText = QColor(0xe9, 0xe9, 0xeb);

// Desktop themes give the menu bar and menus palettes of their own (a light
// desktop's menu bar); those follow the chosen scheme like the rest of the
// window.
void applyPalette(const QPalette &palette)
{
    // The general palette has to come first: setting it overrides palettes set for single classes,
    // so the menu ones must follow.
    QApplication::setPalette(palette);
    for (const char *menus : {"QMenuBar", "QMenu"})
        QApplication::setPalette(palette, menus);
}

} // namespace

Theme::Theme(QObject *parent) : QObject(parent)
{
    // Captured at construction, before install() replaces the application's palette; read later,
    // it could return this theme's own colours and no longer tell the desktop's scheme.
    if (qApp)
        m_platformPalette = QGuiApplication::palette();
}

Theme::~Theme() = default;

Theme &Theme::shared()
{
    // The first call should come after the application object exists. The instance is made once,
    // and without qApp it has no parent and keeps a default platform palette.
    static Theme *theme = new Theme(qApp);
    return *theme;
}

bool Theme::isDark(const QPalette &palette)
{
    // The theme's own windows lie far from the threshold: about 0.12 for the dark one and 0.955
    // for the light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor Theme::statusColor(ThemeColor::Token token, ColorScheme scheme)
{
    const bool dark = scheme == ColorScheme::dark;
    switch (token) {
    case ThemeColor::Token::healthy: return dark ? QColor(0x3c, 0xc8, 0x67) : QColor(0x2a, 0x9d, 0x4b);
    case ThemeColor::Token::warning: return dark ? QColor(0xff, 0x9f, 0x2e) : QColor(0xe0, 0x7a, 0x00);
    case ThemeColor::Token::critical: return dark ? QColor(0xff, 0x5a, 0x52) : QColor(0xe0, 0x34, 0x38);
    // Tokens that are not a status give an invalid colour; resolve() passes only the three handled
    // here.
    default: return {};
    }
}

QColor Theme::resolve(ThemeColor::Token token, const QPalette &palette)
{
    const bool dark = isDark(palette);
    const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
    // Reads the palette's current group, which QWidget::palette() sets to Disabled for a disabled
    // widget. Primary text then arrives at 0.34 opacity in the dark scheme, and secondary at 0.58
    // of that, about 0.2.
    const QColor text = palette.color(QPalette::WindowText);
    switch (token) {
    // The tint comes from the palette, not from m_accent, so it is the theme's accent only where a
    // palette built by palette() is in force.
    case ThemeColor::Token::accent: return palette.color(QPalette::Highlight);
    case ThemeColor::Token::primary: return text;
    case ThemeColor::Token::secondary: return withAlpha(text, dark ? 0.58 : 0.62);
    case ThemeColor::Token::tertiary: return withAlpha(text, dark ? 0.34 : 0.36);
    case ThemeColor::Token::healthy:
    case ThemeColor::Token::warning:
    case ThemeColor::Token::critical: return statusColor(token, scheme);
    case ThemeColor::Token::card: return dark ? QColor::fromRgbF(1, 1, 1, 0.055f) : QColor(Qt::white);
    // In light the canvas is the fixed grey, whatever window colour the palette has; in dark it
    // follows the palette.
    case ThemeColor::Token::canvas: return dark ? palette.color(QPalette::Window) : lightWindow;
    case ThemeColor::Token::fill: return withAlpha(text, 0.06);
    case ThemeColor::Token::line: return withAlpha(text, dark ? 0.14 : 0.12);
    }
    return text;
}

std::optional<ColorScheme> Theme::scheme(Appearance appearance)
{
    switch (appearance) {
    case Appearance::system: return std::nullopt;
    case Appearance::light: return ColorScheme::light;
    case Appearance::dark: return ColorScheme::dark;
    }
    return std::nullopt;
}

QColor Theme::accentColor(Accent accent, ColorScheme scheme)
{
    const bool dark = scheme == ColorScheme::dark;
    switch (accent) {
    case Accent::lagoon: return QColor::fromRgbF(0.04f, 0.57f, 0.58f);
    case Accent::blue: return dark ? QColor(0x3d, 0x8f, 0xff) : QColor(0x1a, 0x6f, 0xe0);
    case Accent::violet: return dark ? QColor(0xb4, 0x73, 0xf0) : QColor(0x8e, 0x44, 0xcf);
    case Accent::orange: return statusColor(ThemeColor::Token::warning, scheme);
    }
    return QColor::fromRgbF(0.04f, 0.57f, 0.58f);
}

ColorScheme Theme::systemScheme(std::optional<quint32> portalValue, const QPalette &platformPalette)
{
    // An empty optional equals neither number, so no report, like any value other than 1 or 2,
    // falls through to the platform palette.
    if (portalValue == 1u)
        return ColorScheme::dark;
    if (portalValue == 2u)
        return ColorScheme::light;
    return isDark(platformPalette) ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme Theme::effectiveScheme(Appearance appearance, ColorScheme system)
{
    return scheme(appearance).value_or(system);
}

QPalette Theme::palette(ColorScheme scheme, Accent accent)
{
    const bool dark = scheme == ColorScheme::dark;
    const QColor window = dark ? darkWindow : lightWindow;
    const QColor text = dark ? darkText : lightText;
    const QColor base = dark ? QColor(0x28, 0x28, 0x2a) : QColor(Qt::white);
    const QColor button = dark ? QColor(0x34, 0x34, 0x37) : QColor(0xfc, 0xfc, 0xfc);
    const QColor tint = accentColor(accent, scheme);

    // Derives the bevel shades (light, mid, dark, shadow) from the button.
    QPalette p(button, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(0x2e, 0x2e, 0x31) : QColor(0xf6, 0xf6, 0xf7));
    p.setColor(QPalette::ToolTipBase, dark ? QColor(0x3a, 0x3a, 0x3d) : QColor(0xfe, 0xfe, 0xf6));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, withAlpha(text, dark ? 0.58 : 0.62));
    p.setColor(QPalette::Highlight, tint);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, tint);
    p.setColor(QPalette::LinkVisited, tint);

    const QColor disabledText = withAlpha(text, dark ? 0.34 : 0.36);
    // The calls above without a group write every group, so these overrides for Disabled must come
    // after them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(tint, 0.5));
    return p;
}

ColorScheme Theme::systemScheme() const
{
    return systemScheme(m_portalValue, m_platformPalette);
}

void Theme::update(const std::function<void()> &change)
{
    // Both schemes are read before the change because either can move alone. With the appearance
    // set to dark, a desktop going from dark to light emits only systemSchemeChanged(); choosing
    // light on a desktop that is already light emits nothing.
    const ColorScheme schemeBefore = colorScheme();
    const ColorScheme systemBefore = systemScheme();
    const Accent accentBefore = m_accent;
    change();
    if (schemeBefore != colorScheme() || accentBefore != m_accent) {
        // The palette goes in before the signal, so slots that read the application's palette see
        // the new colours.
        if (m_installed)
            applyPalette(currentPalette());
        Q_EMIT changed();
    }
    if (systemBefore != systemScheme())
        Q_EMIT systemSchemeChanged();
}

void Theme::setAppearance(Appearance appearance)
{
    update([&] { m_appearance = appearance; });
}

void Theme::setAccent(Accent accent)
{
    update([&] { m_accent = accent; });
}

void Theme::setPlatformPalette(const QPalette &palette)
{
    update([&] { m_platformPalette = palette; });
}

void Theme::onPortalValue(int value)
{
    update([&] {
        // A negative value means no preference and brings back the platform palette's lightness;
        // testing it first also keeps it from wrapping to a large unsigned number.
        if (value < 0)
            m_portalValue.reset();
        else
            m_portalValue = quint32(value);
    });
}

void Theme::follow(ColorSchemeSource *source)
{
    if (m_source)
        delete m_source.data();
    m_source = source;
    if (!source)
        return;
    source->setParent(this);
    connect(source, &ColorSchemeSource::colorSchemeChanged, this, &Theme::onPortalValue);
    // Started only after connecting, so a value reported during start() is not lost.
    source->start();
}

void Theme::install()
{
    m_installed = true;
    applyPalette(currentPalette());
}

} // namespace korvane
