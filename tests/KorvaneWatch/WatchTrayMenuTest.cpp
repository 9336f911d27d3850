/*
 * Checks how forecasts, issues, samples, holds and restarts turn into the tray icon's state and
 * into the ordered lines of its menu. Menu tests start from a prepared PanelSources; where they
 * edit it and ask for the lines again, the later expectations build on the earlier edits. Lines
 * are compared as a list of titles when order matters, or looked up by the beginning of a title
 * when only one of them is in question.
 */
#include "KorvaneWatch/WatchTrayMenu.h"
#include "PanelFixtures.h"
#include "core/sampling/Display.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using namespace korvane::WatchTrayMenu;

namespace {

QStringList titles(const QList<Line> &lines)
{
    QStringList result;
    for (const Line &line : lines)
        result.append(line.separator ? QStringLiteral("---") : line.title);
    return result;
}

// Gives the first line whose title begins with the text, or null. The pointer leads into the list
// passed in, so with a temporary list it may only be compared with nullptr, not followed.
const Line *find(const QList<Line> &lines, const QString &start)
{
    for (const Line &line : lines) {
        if (line.title.startsWith(start))
            return &line;
    }
    return nullptr;
}

// Sets the cause as a field after construction, so a test picks it freely; the second time given
// lies 60 seconds before the boot.
UnexpectedRestart restart(const QDateTime &boot, RestartCause cause)
{
    UnexpectedRestart r(boot, boot.addSecs(-60), std::nullopt, false, false, 0);
    r.cause = cause;
    return r;
}

} // namespace

TEST(WatchTrayIcon, OneStatePerPressureLevelRiskBeforeHeat)
{
    const StabilityIssue severeHeat(StabilityKind::heat, true, QStringLiteral("Overheating"), {}, {});
    const StabilityIssue mildHeat(StabilityKind::heat, false, QStringLiteral("Running warm"), {}, {});
    const StabilityIssue disk(StabilityKind::lowDisk, true, QStringLiteral("Disk full"), {}, {});
    struct Case {
        std::optional<MemoryForecast> forecast;
        std::vector<StabilityIssue> issues;
        IconState expected;
    };
    const QString dot = QStringLiteral(" \u00B7 ");
    const MemoryForecast warning = fixtureForecast(MemoryRisk::warning, 12, QStringLiteral("Freeze in 12 min"));
    const MemoryForecast critical = fixtureForecast(MemoryRisk::critical, 3, QStringLiteral("Freeze in 3 min"));
    // The rows fix the order of choice: a warning or critical forecast beats heat, and heat beats
    // the plain icon, which also stands for a watch forecast with a full disk. Orange goes with
    // the milder level and red with the severe one. In the fourth row mild heat is listed before
    // severe heat and is the one shown, so list order decides between two heat issues.
    const Case cases[] = {
        {std::nullopt, {}, {"waveform.path.ecg", IconColor::plain, "Korvane" + dot + "watching memory"}},
        {fixtureForecast(MemoryRisk::calm, {}), {}, {"waveform.path.ecg", IconColor::plain, "Korvane" + dot + "watching memory"}},
        {fixtureForecast(MemoryRisk::watch, 30), {disk}, {"waveform.path.ecg", IconColor::plain, "Korvane" + dot + "watching memory"}},
        {fixtureForecast(MemoryRisk::calm, {}), {disk, mildHeat, severeHeat},
         {"thermometer.high", IconColor::orange, "Korvane" + dot + "Running warm"}},
        {std::nullopt, {severeHeat}, {"thermometer.high", IconColor::red, "Korvane" + dot + "Overheating"}},
        {warning, {severeHeat}, {"exclamationmark.shield.fill", IconColor::orange, "Korvane" + dot + "Freeze in 12 min"}},
        {critical, {}, {"exclamationmark.shield.fill", IconColor::red, "Korvane" + dot + "Freeze in 3 min"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.tooltip.toStdString());
        EXPECT_EQ(iconState(c.forecast, c.issues), c.expected);
    }
}

TEST(WatchTrayMenu, CalmMachineLines)
{
    PanelSources s = calmSources();
    // An unknown pressure must read as unavailable, not as some level.
    s.history.last().pressure = Pressure::unknown;
    const QList<Line> lines = WatchTrayMenu::lines(s, false, false);
    const std::optional<MemoryVerdict> verdict = PanelRules::verdict(s.history, s.forecast);
    // The expected headline is read from the verdict below, so the test ends here without one.
    ASSERT_TRUE(verdict);
    EXPECT_EQ(titles(lines),
              (QStringList{verdict->headline,
                           QStringLiteral("Swap ") + Display::bytes(s.history.last().swap)
                               + QStringLiteral(" \u00B7 memory pressure unavailable"),
                           "---", "Open Korvane", "Mute warnings for an hour",
                           QStringLiteral("Korvane Watch uses ") + Display::bytes(48 * MiB) + QStringLiteral(" of private memory"), "---",
                           "Turn off Korvane Watch"}));
    EXPECT_FALSE(lines[0].enabled());
    const Line *quit = find(lines, "Turn off");
    EXPECT_EQ(quit->action, Action::quit);
    EXPECT_EQ(quit->tooltip,
              QStringLiteral("Korvane warns you itself while it is open. Turn Watch back on in Korvane › Preferences."));

    // Without swap set up the line says so instead of a zero.
    for (Sample &sample : s.history) {
        sample.swap = 0;
        sample.swapTotal = 0;
    }
    // value(1) gives a default line when the list is too short, so that case fails the comparison
    // instead of reading past the end.
    EXPECT_EQ(WatchTrayMenu::lines(s, false, false).value(1).title,
              QStringLiteral("No swap \u00B7 memory pressure unavailable"));

    // Before the first reading: the reading headline and no sample line.
    s.history.clear();
    s.forecast.reset();
    // With both flags true the list gains the Autopilot line and offers to unmute instead of mute.
    // The line about Watch's own memory goes along with the sample line.
    const QList<Line> early = WatchTrayMenu::lines(s, true, true);
    EXPECT_EQ(titles(early), (QStringList{"Reading your computer…", "---", "Open Korvane",
                                          "Autopilot will step in before a freeze", "Unmute warnings", "---",
                                          "Turn off Korvane Watch"}));
}

TEST(WatchTrayMenu, PressureLinesRescueAndIssues)
{
    const PanelSources s = pressureSources();
    const QList<Line> lines = WatchTrayMenu::lines(s, false, false);
    EXPECT_EQ(lines[0].title, s.forecast->headline);
    EXPECT_TRUE(lines[1].title.endsWith(QStringLiteral(" \u00B7 memory pressure elevated \u00B7 ~8 min left (estimate)")))
        << lines[1].title.toStdString();
    // U+FE0E after the sign asks for its text form instead of the emoji; it is part of the title,
    // so the search needs it too.
    const Line *heat = find(lines, QStringLiteral("\u26A0\uFE0E Your computer is overheating"));
    ASSERT_NE(heat, nullptr);
    EXPECT_EQ(heat->action, Action::openApp);
    EXPECT_EQ(heat->tooltip, QStringLiteral("It has been hot for 20 minutes. Close what you don't need."));
    int rescues = 0;
    for (const Line &line : lines)
        rescues += line.action == Action::rescue;
    // Three findings by title, then one that frees them all.
    EXPECT_EQ(rescues, 4);
    EXPECT_NE(find(lines, "Restart Ollama"), nullptr);
    EXPECT_EQ(find(lines, "Restart Slack"), nullptr);
    // The amounts add up to 4198 MiB (2048 + 900 + 700 + 300 + 250), so the line offers the whole
    // sum.
    EXPECT_NE(find(lines, QStringLiteral("Free ") + Display::bytes(2 * GiB + 900 * MiB + 700 * MiB + 300 * MiB + 250 * MiB)
                              + QStringLiteral(" now…")),
              nullptr);
}

TEST(WatchTrayMenu, HeldItemsMinutesLeftAndHoldOffers)
{
    PanelSources s = holdsSources();
    // Due 5 seconds before now, yet shown below with 1 min left: the minutes don't go below 1.
    s.holds.items.append(fixtureHeld(QStringLiteral("h3"), QStringLiteral("overdue"), GiB, s.now.addSecs(-5)));
    const QList<Line> lines = WatchTrayMenu::lines(s, false, false);
    const Line *first = find(lines, "Resume Claude");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title, QStringLiteral("Resume Claude Code · korvane (held, 1 min left)"));
    EXPECT_EQ(first->action, Action::resumeOne);
    // The id travels with the line, so choosing it can tell which hold is meant.
    EXPECT_EQ(first->data, QStringLiteral("h1"));
    EXPECT_EQ(find(lines, "Resume cargo")->title, QStringLiteral("Resume cargo build (held, 2 min left)"));
    EXPECT_EQ(find(lines, "Resume overdue")->title, QStringLiteral("Resume overdue (held, 1 min left)"));
    EXPECT_EQ(find(lines, "Resume all")->action, Action::resumeAll);

    // At most two offers, and no second separator after the held items.
    const qsizetype resumeAll = titles(lines).indexOf(QStringLiteral("Resume all"));
    // Read by position after Resume all, which proves that the offers follow it directly without a
    // separator.
    EXPECT_EQ(lines[resumeAll + 1].title,
              QStringLiteral("Hold Codex · website (") + Display::bytes(900 * MiB) + QStringLiteral("), working now, for 20 min"));
    EXPECT_EQ(lines[resumeAll + 1].data, QStringLiteral("c1"));
    EXPECT_TRUE(lines[resumeAll + 1].tooltip.endsWith(QStringLiteral(" Nothing is closed or lost.")));
    EXPECT_EQ(lines[resumeAll + 2].title,
              QStringLiteral("Hold pytest (") + Display::bytes(600 * MiB) + QStringLiteral(") for 20 min"));
    EXPECT_TRUE(lines[resumeAll + 2].tooltip.endsWith(
        QStringLiteral(" It runs in a terminal: afterwards, type fg there to bring it back.")));
    EXPECT_TRUE(lines[resumeAll + 3].separator);
    EXPECT_EQ(find(lines, "Hold Aider"), nullptr);

    // No held items: the offers get their own separator; a calm forecast offers nothing.
    s.holds.items.clear();
    QStringList t = titles(WatchTrayMenu::lines(s, false, false));
    const qsizetype offer = t.indexOf(QStringLiteral("Hold pytest (") + Display::bytes(600 * MiB) + QStringLiteral(") for 20 min"));
    // The offer found is the second of two, so the separator stands two places above it.
    EXPECT_EQ(t[offer - 2], QStringLiteral("---"));
    s.forecast = fixtureForecast(MemoryRisk::calm, std::nullopt);
    t = titles(WatchTrayMenu::lines(s, false, false));
    EXPECT_EQ(std::count_if(t.cbegin(), t.cend(), [](const QString &line) { return line.startsWith("Hold "); }), 0);
}

// Ages are counted back from s.now. A restart exactly 86400 seconds (one day) old is still shown
// and one 172800 seconds (two days) old is not, so the cutoff lies between them.
TEST(WatchTrayMenu, RestartLineOnlyWhenRecentKnownAndNotCovered)
{
    PanelSources s = calmSources();
    const QString line = QStringLiteral("Last unexpected restart: memory ran out");
    s.stability.restarts = {restart(s.now.addSecs(-86400), RestartCause::memory)};
    EXPECT_NE(find(WatchTrayMenu::lines(s, false, false), line), nullptr);

    s.stability.restarts = {restart(s.now.addSecs(-3600), RestartCause::kernelPanic)};
    EXPECT_NE(find(WatchTrayMenu::lines(s, false, false), "Last unexpected restart: Linux crashed (a kernel panic)"), nullptr);

    s.stability.restarts = {restart(s.now.addSecs(-3600), RestartCause::unknown)};
    EXPECT_EQ(find(WatchTrayMenu::lines(s, false, false), "Last unexpected restart"), nullptr);
    s.stability.restarts = {restart(s.now.addSecs(-172800), RestartCause::memory)};
    EXPECT_EQ(find(WatchTrayMenu::lines(s, false, false), "Last unexpected restart"), nullptr);
    s.stability.restarts = {restart(s.now.addSecs(-3600), RestartCause::memoryAndHeat)};
    // Restarts told as an issue need no second line. The same restart shows up again once the
    // issue is cleared below, so it was the issue that hid it and not the cause.
    s.issues = {StabilityIssue(StabilityKind::repeatedRestarts, true, QStringLiteral("Restarted 3 times"), {}, {})};
    EXPECT_EQ(find(WatchTrayMenu::lines(s, false, false), "Last unexpected restart"), nullptr);
    s.issues.clear();
    EXPECT_NE(find(WatchTrayMenu::lines(s, false, false),
                   "Last unexpected restart: memory ran out while the computer was overheating"),
              nullptr);
}
