// The status icon's look and the quick panel's deciding rules.
#include "kit/Theme.h"
#include <QWidget> // the controller keeps guarded pointers to widgets

#include "app/shell/TrayController.h"
#include "app/shell/AppTrayIcon.h"
#include "app/shell/MenuPanelRules.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// Table-driven checks of the status icon and quick panel rules: each case feeds plain values to a
// static function and compares the result with the expected one. Small builders fill in fixed text
// so that only the risk, the state or the fix varies between cases. The exception to plain inputs
// is the appearance test, which changes the shared theme and has to put it back before it ends.
MemoryForecast forecast(MemoryRisk risk)
{
    MemoryForecast f;
    f.risk = risk;
    f.headline = QStringLiteral("Swap may run out");
    return f;
}

TEST(AppTrayIcon, FirstMatchingConditionDecidesTheLook)
{
    // Two different headlines show where the text came from: the critical and warning rows expect
    // the forecast's own, the other rows the one passed in.
    const QString headline = QStringLiteral("All calm");
    const QString ours = QStringLiteral("Korvane \u00b7 All calm");
    const QString theirs = QStringLiteral("Korvane \u00b7 Swap may run out");
    struct Case {
        const char *name;
        bool paused;
        std::optional<MemoryRisk> risk;
        bool alerts;
        bool muted;
        AppTrayIcon::Look look;
    };
    // Several rows meet more than one condition, which is what pins the order. Paused with a
    // critical risk and alerts gives the pause symbol, critical with alerts gives the shield
    // rather than the bell, and a muted alert falls through to the waveform.
    const Case cases[] = {
        {"paused beats critical", true, MemoryRisk::critical, true, false, {"pause.circle", std::nullopt, ours}},
        {"critical", false, MemoryRisk::critical, true, false,
         {"exclamationmark.shield.fill", Theme::critical(), theirs}},
        {"warning", false, MemoryRisk::warning, false, false, {"exclamationmark.shield.fill", Theme::warning(), theirs}},
        {"watch with alerts", false, MemoryRisk::watch, true, false, {"bell.badge", std::nullopt, ours}},
        {"watch", false, MemoryRisk::watch, false, false, {"waveform.path.ecg", std::nullopt, ours}},
        {"alerts while muted", false, std::nullopt, true, true, {"waveform.path.ecg", std::nullopt, ours}},
        {"no forecast, alerts", false, std::nullopt, true, false, {"bell.badge", std::nullopt, ours}},
        {"calm", false, MemoryRisk::calm, false, false, {"waveform.path.ecg", std::nullopt, ours}},
    };
    for (const Case &c : cases) {
        // An empty risk becomes no forecast at all, not a calm one. The explicit optional gives
        // both branches of the conditional a common type.
        const std::optional<MemoryForecast> f = c.risk ? std::optional(forecast(*c.risk)) : std::nullopt;
        EXPECT_EQ(AppTrayIcon::look(c.paused, f, c.alerts, c.muted, headline), c.look) << c.name;
    }
    EXPECT_EQ(AppTrayIcon::accessibleName(), QStringLiteral("Korvane tray panel"));
}

// The badge cases expect the separately passed "Label", so this headline turning up in a badge
// would fail them.
MachineDiagnosis diagnosis(MachineState state)
{
    return MachineDiagnosis(state, QStringLiteral("Headline"), QStringLiteral("Detail"), std::nullopt, std::nullopt, 0,
                            false);
}

// The tray icon takes the desktop's scheme, whatever appearance the user
// chose for Korvane's own windows.
TEST(AppTrayIcon, TrayIconFollowsTheDesktopNotTheWindowAppearance)
{
    // The theme is shared by the whole process, so its appearance and palette are saved here and
    // restored after the loop. The loop uses EXPECT, which carries on after a failure, so the
    // restore is still reached.
    Theme &theme = Theme::shared();
    const Appearance appearance = theme.appearance();
    const QPalette platform = QGuiApplication::palette();
    struct Case {
        ColorScheme desktop;
        Appearance chosen;
    };
    const AppTrayIcon::Look warning{QStringLiteral("exclamationmark.shield.fill"), Theme::warning(), QString()};
    // The first two cases set desktop and window against each other: a light desktop with dark
    // windows must give a light tray look. The third leaves the windows on the system setting.
    for (const Case c : {Case{ColorScheme::light, Appearance::dark}, Case{ColorScheme::dark, Appearance::light},
                         Case{ColorScheme::dark, Appearance::system}}) {
        theme.setPlatformPalette(Theme::palette(c.desktop, Accent::lagoon));
        theme.setAppearance(c.chosen);
        const TrayIcon::Look look = TrayController::trayLook(warning);
        EXPECT_EQ(look.desktop, c.desktop);
        EXPECT_EQ(look.status, ThemeColor::Token::warning);
        EXPECT_EQ(look.symbol, warning.symbol);
    }
    theme.setAppearance(appearance);
    theme.setPlatformPalette(platform);
}

TEST(MenuPanelRules, BadgeChecksPauseBeforeTheMachineState)
{
    struct Case {
        const char *name;
        bool paused;
        std::optional<MachineDiagnosis> diagnosis;
        MenuPanelRules::Badge badge;
    };
    // The paused row carries a struggling machine, which would give the critical colour if the
    // state were checked first. A missing diagnosis and an unknown state both read as "Reading",
    // ignoring the label.
    const Case cases[] = {
        {"paused", true, diagnosis(MachineState::struggling), {"Paused", Theme::secondary()}},
        {"no diagnosis", false, std::nullopt, {"Reading", Theme::secondary()}},
        {"unknown", false, diagnosis(MachineState::unknown), {"Reading", Theme::secondary()}},
        {"comfortable", false, diagnosis(MachineState::comfortable), {"Label", Theme::healthy()}},
        {"strained", false, diagnosis(MachineState::strained), {"Label", Theme::warning()}},
        {"struggling", false, diagnosis(MachineState::struggling), {"Label", Theme::critical()}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MenuPanelRules::badge(c.paused, c.diagnosis, QStringLiteral("Label")), c.badge) << c.name;
}

TEST(MenuPanelRules, OnlyFindingsWithAFixAndBytesCountAsFixable)
{
    // Only the presence of the fix and the byte count vary. Fix is filled by position, so these
    // values must follow the order of its fields.
    auto finding = [](const char *id, bool fix, uint64_t bytes) {
        Finding f;
        f.id = QString::fromUtf8(id);
        f.estimate.bytes = bytes;
        if (fix)
            f.fix = Fix{QStringLiteral("Quit"), QString(), std::nullopt,
                        FixAction(FixAction::QuitApp{QStringLiteral("/opt/x")}),
                        MeasureScope(MeasureScope::Processes{}), false};
        return f;
    };
    // Finding b fails for want of a fix and c for zero bytes, while d passes with a single byte,
    // the smallest count above zero.
    const QList<Finding> findings{finding("a", true, 10), finding("b", false, 10), finding("c", true, 0),
                                  finding("d", true, 1)};
    const QList<Finding> fixable = MenuPanelRules::fixable(findings);
    // Fatal on a wrong size, because the lines below index both elements. They also check that the
    // input order is kept.
    ASSERT_EQ(fixable.size(), 2);
    EXPECT_EQ(fixable[0].id, QStringLiteral("a"));
    EXPECT_EQ(fixable[1].id, QStringLiteral("d"));
    EXPECT_EQ(MenuPanelRules::reviewTitle(1), QStringLiteral("Fix it"));
    EXPECT_EQ(MenuPanelRules::reviewTitle(4), QStringLiteral("Review 4 fixes"));
    // Watch and warning are checked as a pair to fix the point at which the alarm begins.
    EXPECT_FALSE(MenuPanelRules::alarm(forecast(MemoryRisk::watch)));
    EXPECT_TRUE(MenuPanelRules::alarm(forecast(MemoryRisk::warning)));
    EXPECT_EQ(MenuPanelRules::packSymbol(Pack::browser), QStringLiteral("safari"));
    EXPECT_EQ(MenuPanelRules::packSymbol(Pack::editor), QStringLiteral("chevron.left.forwardslash.chevron.right"));
}

} // namespace
} // namespace korvane::test
