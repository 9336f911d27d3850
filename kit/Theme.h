#pragma once

#include "kit/Appearance.h"
#include "kit/ThemeColor.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>

#include <functional>
#include <optional>

namespace korvane {

class ColorSchemeSource;

enum class ColorScheme { light, dark };

// The application's colours and the user's light/dark and accent choices.
// Colour tokens are ThemeColors, resolved against the palette of whoever
// draws them; the shared Theme builds that palette from the choices and the
// desktop's scheme, installs it on the application and says so with one
// signal, so every view re-resolves its colours at the next paint.
class Theme : public QObject {
    Q_OBJECT

public:
    explicit Theme(QObject *parent = nullptr);
    ~Theme() override;

    // The instance the application uses. Tests make their own.
    static Theme &shared();

    // Tokens.
    static ThemeColor healthy() { return ThemeColor::Token::healthy; }
    static ThemeColor warning() { return ThemeColor::Token::warning; }
    static ThemeColor critical() { return ThemeColor::Token::critical; }
    static ThemeColor card() { return ThemeColor::Token::card; }
    static ThemeColor canvas() { return ThemeColor::Token::canvas; }
    static ThemeColor fill() { return ThemeColor::Token::fill; }
    static ThemeColor line() { return ThemeColor::Token::line; }
    static ThemeColor accent() { return ThemeColor::Token::accent; }
    static ThemeColor primary() { return ThemeColor::Token::primary; }
    static ThemeColor secondary() { return ThemeColor::Token::secondary; }
    static ThemeColor tertiary() { return ThemeColor::Token::tertiary; }

    // A token's colour under a palette. A palette counts as dark when its
    // window colour is dark, so a window forced to light inside a dark
    // desktop gets the light values.
    static QColor resolve(ThemeColor::Token token, const QPalette &palette);
    static bool isDark(const QPalette &palette);

    // The scheme an appearance asks for; none for `system`.
    static std::optional<ColorScheme> scheme(Appearance appearance);
    // The accent's colour, in the shade that suits the scheme.
    static QColor accentColor(Accent accent, ColorScheme scheme);
    static QColor statusColor(ThemeColor::Token token, ColorScheme scheme);
    // The desktop's scheme: the settings portal's "color-scheme" (1 prefers
    // dark, 2 prefers light) when it states a preference, else the lightness
    // of the palette the platform gave us.
    static ColorScheme systemScheme(std::optional<quint32> portalValue,
                                    const QPalette &platformPalette);
    static ColorScheme effectiveScheme(Appearance appearance, ColorScheme system);
    // The complete palette for a scheme and accent.
    static QPalette palette(ColorScheme scheme, Accent accent);

    Appearance appearance() const { return m_appearance; }
    Accent accentChoice() const { return m_accent; }
    ColorScheme systemScheme() const;
    ColorScheme colorScheme() const { return effectiveScheme(m_appearance, systemScheme()); }
    QPalette currentPalette() const { return palette(colorScheme(), m_accent); }

    void setAppearance(Appearance appearance);
    void setAccent(Accent accent);
    // The platform's own palette, for the fallback when the portal states no
    // preference. Taken from the application when the Theme is created.
    void setPlatformPalette(const QPalette &palette);
    // Follows the desktop's scheme as the source reports it. The Theme takes
    // ownership of the source and starts it.
    void follow(ColorSchemeSource *source);
    // Installs the current palette on the application now, and from then on
    // after every change.
    void install();
    bool installed() const { return m_installed; }

Q_SIGNALS:
    // The effective scheme or the accent changed (after the palette is
    // installed, when the Theme is installed).
    void changed();
    // The desktop's own scheme changed, whatever the appearance chosen in
    // the application (the tray icons follow the desktop, not the window).
    void systemSchemeChanged();

private:
    void onPortalValue(int value);
    void update(const std::function<void()> &change);

    Appearance m_appearance = Appearance::system;
    Accent m_accent = Accent::lagoon;
    std::optional<quint32> m_portalValue;
    QPalette m_platformPalette;
    QPointer<ColorSchemeSource> m_source;
    bool m_installed = false;
};

} // namespace korvane
