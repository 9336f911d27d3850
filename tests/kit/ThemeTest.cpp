/*
 * Checks the colour and font rules: stored names for appearance and accent, the choice between
 * light and dark, colour tokens, and type sizes. Theme combines three inputs, namely the user's
 * appearance, the value reported by a scheme source and the platform palette, into one scheme, and
 * installs the matching palette application-wide. The first tests call the static functions for
 * those decisions; later ones drive a Theme object and count its signals. Since the application
 * palette is shared by the whole process, tests that install one hold a PaletteGuard.
 */
#include "KitTestSupport.h"

#include "kit/Appearance.h"
#include "kit/ColorSchemeSource.h"
#include "kit/KitLabel.h"
#include "kit/PortalColorScheme.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Stands in for the settings portal: reports what the test says, when it says.
class FakeSchemeSource : public ColorSchemeSource {
public:
    using ColorSchemeSource::ColorSchemeSource;
    // Only counts the call and reports nothing, so a test decides itself when the first value
    // arrives.
    void start() override { ++starts; }
    void report(int value) { Q_EMIT colorSchemeChanged(value); }
    int starts = 0;
};

// Plays the desktop's own palette, the fallback when the portal gives no preference.
QPalette lightPlatform()
{
    return Theme::palette(ColorScheme::light, Accent::lagoon);
}

QPalette darkPlatform()
{
    return Theme::palette(ColorScheme::dark, Accent::lagoon);
}

// Keeps the application's palette as it was before the test.
struct PaletteGuard {
    // Menu bar and menu palettes are kept per class by QApplication, apart from the general one,
    // so all three are saved.
    QPalette saved = QApplication::palette();
    QPalette savedBar = QApplication::palette("QMenuBar");
    QPalette savedMenu = QApplication::palette("QMenu");
    ~PaletteGuard()
    {
        // The general palette goes first: setting it without a class name overrides class palettes
        // set earlier, so the other order would lose the two restored ones.
        QApplication::setPalette(saved);
        QApplication::setPalette(savedBar, "QMenuBar");
        QApplication::setPalette(savedMenu, "QMenu");
    }
};

} // namespace

TEST(Appearance, StoredValuesRoundTripAndUnknownTextFallsBack)
{
    // These strings are what gets stored, and some differ from the enumerator: blue is "Cobalt",
    // violet "Iris", orange "Ember". Changing one would make a value saved earlier fall back to
    // the default.
    EXPECT_EQ(rawValue(Appearance::system), "System");
    EXPECT_EQ(rawValue(Appearance::light), "Light");
    EXPECT_EQ(rawValue(Appearance::dark), "Dark");
    EXPECT_EQ(rawValue(Accent::lagoon), "Lagoon");
    EXPECT_EQ(rawValue(Accent::blue), "Cobalt");
    EXPECT_EQ(rawValue(Accent::violet), "Iris");
    EXPECT_EQ(rawValue(Accent::orange), "Ember");
    for (Appearance a : allAppearances())
        EXPECT_EQ(appearanceFromRawValue(rawValue(a)), a);
    for (Accent a : allAccents())
        EXPECT_EQ(accentFromRawValue(rawValue(a)), a);

    // Case differences and case names are not stored values.
    for (const char *text : {"", "dark", "DARK", "system", "Sepia"})
        EXPECT_EQ(appearanceFromRawValue(QString::fromLatin1(text)), Appearance::system) << text;
    for (const char *text : {"", "blue", "cobalt", "violet", "orange", "LAGOON", "Teal"})
        EXPECT_EQ(accentFromRawValue(QString::fromLatin1(text)), Accent::lagoon) << text;
}

TEST(Theme, SchemeFollowsTheChoiceOrTheDesktop)
{
    // No value means that nothing is forced; effectiveScheme then takes the desktop's scheme, its
    // second argument.
    EXPECT_EQ(Theme::scheme(Appearance::system), std::nullopt);
    EXPECT_EQ(Theme::scheme(Appearance::light), ColorScheme::light);
    EXPECT_EQ(Theme::scheme(Appearance::dark), ColorScheme::dark);

    EXPECT_EQ(Theme::effectiveScheme(Appearance::system, ColorScheme::dark), ColorScheme::dark);
    EXPECT_EQ(Theme::effectiveScheme(Appearance::light, ColorScheme::dark), ColorScheme::light);
    EXPECT_EQ(Theme::effectiveScheme(Appearance::dark, ColorScheme::light), ColorScheme::dark);
}

TEST(Theme, DesktopSchemeFromPortalElsePaletteLightness)
{
    struct Case {
        std::optional<quint32> portal;
        QPalette platform;
        ColorScheme expected;
    };
    // Where the portal has a preference it is paired with the opposite palette, so the expected
    // result can only come from the portal. With 0 or no value, both palettes are tried and each
    // decides for itself.
    const Case cases[] = {
        {1u, lightPlatform(), ColorScheme::dark},        // portal prefers dark
        {2u, darkPlatform(), ColorScheme::light},        // portal prefers light
        {0u, darkPlatform(), ColorScheme::dark},         // no preference: palette decides
        {0u, lightPlatform(), ColorScheme::light},
        {std::nullopt, darkPlatform(), ColorScheme::dark}, // no portal
        {std::nullopt, lightPlatform(), ColorScheme::light},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Theme::systemScheme(c.portal, c.platform), c.expected)
            << (c.portal ? int(*c.portal) : -1);
}

TEST(Theme, PortalRepliesAreUnwrappedAndCheckedForRange)
{
    EXPECT_EQ(PortalColorScheme::valueFrom(QVariant::fromValue(quint32(1))), 1u);
    // ReadOne wraps the value once, the older Read twice.
    const QVariant once = QVariant::fromValue(QDBusVariant(QVariant::fromValue(quint32(2))));
    EXPECT_EQ(PortalColorScheme::valueFrom(once), 2u);
    // Unwrapping has to repeat until a plain value is left: this one holds a QDBusVariant that
    // holds another, which holds 2.
    EXPECT_EQ(PortalColorScheme::valueFrom(QVariant::fromValue(QDBusVariant(once))), 2u);
    // A number outside the known values, a negative one, a text and an empty variant all give no
    // value, so the palette decides instead of a bad reply.
    EXPECT_EQ(PortalColorScheme::valueFrom(QVariant::fromValue(quint32(7))), std::nullopt);
    EXPECT_EQ(PortalColorScheme::valueFrom(QVariant::fromValue(-1)), std::nullopt);
    EXPECT_EQ(PortalColorScheme::valueFrom(QVariant(QStringLiteral("dark"))), std::nullopt);
    EXPECT_EQ(PortalColorScheme::valueFrom(QVariant()), std::nullopt);
}

TEST(Theme, TokensResolveForTheDrawingPalette)
{
    const QPalette light = Theme::palette(ColorScheme::light, Accent::lagoon);
    const QPalette dark = Theme::palette(ColorScheme::dark, Accent::lagoon);
    EXPECT_FALSE(Theme::isDark(light));
    EXPECT_TRUE(Theme::isDark(dark));

    EXPECT_EQ(Theme::card().resolve(light), QColor(Qt::white));
    const QColor darkCard = Theme::card().resolve(dark);
    // The mask removes the top byte, which rgb() always fills as opaque. The real alpha is checked
    // on its own in the next line.
    EXPECT_EQ(darkCard.rgb() & 0xffffff, 0xffffffu);
    // Tolerances are needed because a colour stores its channels as integers and does not give
    // back the exact fraction.
    EXPECT_NEAR(darkCard.alphaF(), 0.055, 0.005);
    EXPECT_NEAR(Theme::canvas().resolve(light).redF(), 0.955, 0.005);
    EXPECT_EQ(Theme::canvas().resolve(dark), dark.color(QPalette::Window));
    // Fill is the primary colour at 6 %.
    const QColor fill = Theme::fill().resolve(dark);
    EXPECT_EQ(fill.rgb(), dark.color(QPalette::WindowText).rgb());
    EXPECT_NEAR(fill.alphaF(), 0.06, 0.005);
    // Secondary is fainter than primary, tertiary fainter still.
    EXPECT_LT(Theme::secondary().resolve(light).alphaF(), Theme::primary().resolve(light).alphaF());
    // The levels differ in opacity, so they are compared by alpha and not by colour value.
    EXPECT_LT(Theme::tertiary().resolve(light).alphaF(), Theme::secondary().resolve(light).alphaF());
    // A fixed colour stays what it is.
    EXPECT_EQ(ThemeColor(QColor(1, 2, 3)).resolve(dark), QColor(1, 2, 3));
}

TEST(Theme, AccentColoursAndPalette)
{
    // Lagoon is the same colour in both schemes.
    EXPECT_EQ(Theme::accentColor(Accent::lagoon, ColorScheme::light), QColor::fromRgbF(0.04f, 0.57f, 0.58f));
    EXPECT_EQ(Theme::accentColor(Accent::lagoon, ColorScheme::dark), QColor::fromRgbF(0.04f, 0.57f, 0.58f));
    EXPECT_EQ(Theme::accentColor(Accent::orange, ColorScheme::dark),
              Theme::warning().resolve(Theme::palette(ColorScheme::dark, Accent::lagoon)));
    for (Accent accent : allAccents()) {
        const QPalette p = Theme::palette(ColorScheme::light, accent);
        // The accent token is read out of the palette, so the palette has to carry the chosen
        // accent for widgets to draw it.
        EXPECT_EQ(Theme::accent().resolve(p), Theme::accentColor(accent, ColorScheme::light));
    }
    // The four accents are told apart.
    QSet<QRgb> seen;
    for (Accent accent : allAccents())
        seen.insert(Theme::accentColor(accent, ColorScheme::light).rgb());
    // The set drops duplicates, so a size of 4 needs four accents with four different colours.
    EXPECT_EQ(seen.size(), 4);
}

TEST(Theme, ChangesInstallThePaletteAndSignalOnce)
{
    // Declared before the theme so that it is destroyed after it, and the old palettes are
    // restored last.
    PaletteGuard guard;
    // A desktop theme's own light palettes for the menu bar and menus.
    QApplication::setPalette(lightPlatform(), "QMenuBar");
    // A class palette wins over the general one for its widgets. If the theme replaced only the
    // general palette, menus would stay light in a dark window.
    QApplication::setPalette(lightPlatform(), "QMenu");
    Theme theme;
    theme.setPlatformPalette(lightPlatform());
    theme.install();
    EXPECT_FALSE(Theme::isDark(QApplication::palette()));

    int changed = 0;
    // Connected after install(), so only the changes made below are counted.
    QObject::connect(&theme, &Theme::changed, [&] { ++changed; });
    theme.setAppearance(Appearance::dark);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(Theme::isDark(QApplication::palette()));
    // The menu bar and its menus follow the scheme too.
    QMenuBar bar;
    QMenu menu;
    EXPECT_TRUE(Theme::isDark(bar.palette()));
    EXPECT_TRUE(Theme::isDark(menu.palette()));

    // Same choice again: nothing changes, nothing is said.
    theme.setAppearance(Appearance::dark);
    EXPECT_EQ(changed, 1);

    theme.setAccent(Accent::violet);
    EXPECT_EQ(changed, 2);
    // The accent changed while the scheme stayed dark, so the colour must be violet's dark
    // variant.
    EXPECT_EQ(Theme::accent().resolve(QApplication::palette()), Theme::accentColor(Accent::violet, ColorScheme::dark));
}

TEST(Theme, FollowsTheDesktopOnlyWhileSetToSystem)
{
    PaletteGuard guard;
    Theme theme;
    theme.setPlatformPalette(lightPlatform());
    auto *source = new FakeSchemeSource;
    theme.follow(source);
    theme.install();
    // Following the source and installing the theme together start it exactly once.
    EXPECT_EQ(source->starts, 1);
    int changed = 0, desktopChanged = 0;
    // Two signals are kept apart: changed is for the application's own look, systemSchemeChanged
    // for the desktop's. They move together only while the appearance is set to system.
    QObject::connect(&theme, &Theme::changed, [&] { ++changed; });
    QObject::connect(&theme, &Theme::systemSchemeChanged, [&] { ++desktopChanged; });

    source->report(1);
    EXPECT_EQ(theme.colorScheme(), ColorScheme::dark);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(desktopChanged, 1);
    EXPECT_TRUE(Theme::isDark(QApplication::palette()));

    // Forced light: cards stay white however the desktop changes, yet the
    // desktop's own changes are still told (the tray icons follow them).
    theme.setAppearance(Appearance::light);
    // Dark to forced light alters the application's look but says nothing about the desktop, so
    // only the first count grows.
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(desktopChanged, 1);
    // The desktop goes from dark to light and back, two changes, which takes desktopChanged from 1
    // to 3 while changed stays at 2.
    source->report(2);
    source->report(1);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(desktopChanged, 3);
    EXPECT_EQ(theme.systemScheme(), ColorScheme::dark);
    EXPECT_EQ(Theme::card().resolve(QApplication::palette()), QColor(Qt::white));

    // Back to the system; the portal going away falls back to the palette.
    theme.setAppearance(Appearance::system);
    // The last desktop value was remembered while light was forced, so dark returns without a new
    // report.
    EXPECT_EQ(theme.colorScheme(), ColorScheme::dark);
    // -1 is no preference value. The scheme then comes from the platform palette, which this test
    // made light.
    source->report(-1);
    EXPECT_EQ(theme.colorScheme(), ColorScheme::light);
}

TEST(Theme, LabelsRecolourWhenThePaletteChanges)
{
    QWidget window;
    window.setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
    auto *label = new KitLabel(QStringLiteral("Secondary"), Typo::detail(), Theme::secondary(),
                               KitLabel::Lines::wrap, &window);
    // The label writes its resolved token into its own palette. That copy would go stale if it
    // were not resolved again whenever the window's palette changes.
    const QColor lightText = label->palette().color(QPalette::WindowText);
    EXPECT_EQ(lightText, Theme::secondary().resolve(window.palette()));

    window.setPalette(Theme::palette(ColorScheme::dark, Accent::lagoon));
    const QColor darkText = label->palette().color(QPalette::WindowText);
    EXPECT_EQ(darkText, Theme::secondary().resolve(window.palette()));
    // rgb() leaves alpha out, so the base colour itself must differ between the schemes.
    EXPECT_NE(lightText.rgb(), darkText.rgb());
}

TEST(Typo, FiguresKeepDigitWidthsEqual)
{
    // Equal digit widths depend on the installed fonts. If even the application font cannot
    // provide them, the checks below, including the order of sizes, are skipped.
    if (!Typo::hasTabularDigits(Typo::tabularDigits(QGuiApplication::font())))
        GTEST_SKIP() << "no installed font has digits of equal width";
    // Digits of one width keep a figure from shifting sideways as its value changes.
    for (const QFont &font : {Typo::value(), Typo::metric(), Typo::figure()})
        EXPECT_TRUE(Typo::hasTabularDigits(font)) << font.family().toStdString();
    // The type scale keeps its order.
    EXPECT_GT(Typo::title().pointSizeF(), Typo::section().pointSizeF());
    EXPECT_GT(Typo::body().pointSizeF(), Typo::detail().pointSizeF());
    EXPECT_GT(Typo::detail().pointSizeF(), Typo::caption().pointSizeF());
}
