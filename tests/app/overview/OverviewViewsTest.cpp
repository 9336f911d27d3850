// The Your Computer page and its cards, the Autopilot page and the setup
// checklist, built offscreen from fixture states.
#include "app/fixflow/FixFlowFixtures.h"
#include "support/TestSupport.h"

#include "kit/ActionButtonStyle.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "app/overview/AutopilotView.h"
#include "app/overview/FindingRow.h"
#include "app/overview/ShieldStatus.h"
#include "app/overview/StabilityCard.h"
#include "app/overview/StuckWindowCard.h"
#include "app/overview/OverviewView.h"
#include "core/diagnosis/FixRanking.h"
#include "core/fixes/AutopilotEngine.h"
#include "core/sampling/Display.h"

#include <QKeySequence>

#include <gtest/gtest.h>

#include <memory>

namespace korvane::test {
namespace {

// A diagnosis with fixed figures; the 2 MiB is the rate that the page shows as "2 MiB/s". The
// label is not a constructor argument and is set afterwards.
MachineDiagnosis diagnosis(MachineState state, bool restart = false)
{
    MachineDiagnosis d(state, QStringLiteral("Memory is tight"), QStringLiteral("Swap is growing."), GiB, 2.0 * MiB,
                       GiB, restart);
    d.label = QStringLiteral("Tight");
    return d;
}

// Headline and detail are the same for every risk, so a test that sees the headline knows the
// forecast is speaking and not the warnings line.
MemoryForecast forecast(MemoryRisk risk, bool diskLimitsSwap = false)
{
    MemoryForecast f;
    f.risk = risk;
    f.headline = QStringLiteral("Memory runs out in about 5 minutes");
    f.detail = QStringLiteral("Swap grows by 40 MiB a second.");
    f.diskLimitsSwap = diskLimitsSwap;
    return f;
}

// The page holds its own copy of the state. Changing the test's state later does not reach a page
// already built, refreshed or not, so the tests build a new one after each change.
std::unique_ptr<OverviewView> page(const OverviewView::State &state, OverviewView::Actions actions = {})
{
    return std::make_unique<OverviewView>(OverviewView::Source{[state] { return state; }, std::move(actions)});
}

TEST(OverviewPage, BeforeTheFirstDiagnosis)
{
    // No diagnosis, no sample and no scans: figures show a placeholder and the findings say
    // "Checking…".
    OverviewView::State state;
    state.memoryLabel = QStringLiteral("Reading\u2026");
    auto view = page(state);
    const QStringList texts = textsOf(view.get());
    for (const QString &t : {QStringLiteral("Reading your computer\u2026"), QStringLiteral("This takes a few seconds."),
                             QStringLiteral("Memory"), QStringLiteral("Memory pressure"), QStringLiteral("Unavailable"),
                             QStringLiteral("Reading back from disk"), Display::absent,
                             QStringLiteral("What's using your memory"), QStringLiteral("Checking\u2026"),
                             QStringLiteral("Warnings are off.")})
        EXPECT_TRUE(texts.contains(t)) << t.toStdString();
    // No header says there is nothing to fix above a check still running.
    EXPECT_FALSE(texts.contains(QStringLiteral("Nothing to fix")));
    // Parts with nothing to tell are left out altogether instead of showing a zero.
    EXPECT_FALSE(texts.contains(QStringLiteral("Yours to close")));
    EXPECT_FALSE(texts.contains(QStringLiteral("So far")));
    EXPECT_EQ(OverviewView::stateSymbol(std::nullopt), QStringLiteral("circle.dotted"));

    // Still no findings, but now readings have been made, so the empty list is a result and may
    // say that nothing is wrong.
    state.scans = 2;
    EXPECT_TRUE(shows(page(state).get(), QStringLiteral("Nothing is wasting memory")));
    EXPECT_TRUE(shows(page(state).get(), QStringLiteral("Nothing to fix")));
}

TEST(OverviewPage, UrgencyMovesTheShieldAndDecidesTheRescueButton)
{
    // One byte apart, on both sides of the size that earns a rescue button: 256 MiB gets the offer
    // in the first case below, one byte less gets none in the second.
    const Finding big = stopFinding(QStringLiteral("big"), {target(QStringLiteral("node"), 10, 256 * MiB)});
    const Finding small = stopFinding(QStringLiteral("small"), {target(QStringLiteral("node"), 11, 256 * MiB - 1)});
    struct Case {
        std::optional<MemoryRisk> risk;
        QList<Finding> findings;
        bool urgent;
        bool urgentRescue;
        bool bigRescue;
    };
    // A watch risk is not urgent. A warning is, but without findings there is nothing to free and
    // no button. At critical the same big finding moves from the calm offer to the urgent one, so
    // the two never hold together in these cases.
    const QList<Case> cases{
        {MemoryRisk::watch, {big}, false, false, true},
        {std::nullopt, {small}, false, false, false},
        {MemoryRisk::warning, {}, true, false, false},
        {MemoryRisk::critical, {big}, true, true, false},
    };
    for (const Case &c : cases) {
        OverviewView::State s;
        s.diagnosis = diagnosis(MachineState::strained);
        if (c.risk)
            s.forecast = forecast(*c.risk);
        s.findings = c.findings;
        // The shield has its own forecast and findings beside the page's. Both have to be set
        // alike, or the shield would contradict the page around it.
        s.shield.forecast = s.forecast;
        s.shield.findings = c.findings;
        EXPECT_EQ(OverviewView::urgent(s), c.urgent);
        EXPECT_EQ(OverviewView::urgentRescue(s), c.urgentRescue);
        EXPECT_EQ(OverviewView::bigRescueOffered(s), c.bigRescue);
        EXPECT_EQ(OverviewView::outlineWidth(s), c.urgent ? 1.5 : 0.0);
        // The shield sits above the verdict while urgent, below it otherwise.
        const QStringList texts = textsOf(page(s).get());
        // The position in the list of texts stands for the position on the page.
        const qsizetype shield = texts.indexOf(QStringLiteral("Out-of-memory protection"));
        const qsizetype verdict = texts.indexOf(QStringLiteral("Memory is tight"));
        EXPECT_EQ(shield < verdict, c.urgent);
        const QString freeNow = QStringLiteral("Free ") + Display::bytes(256 * MiB) + QStringLiteral(" now");
        // Counted, not just looked for: the shield and the verdict could both offer this rescue,
        // and the user should see it once.
        EXPECT_EQ(ViewParts::buttonTitles(page(s).get()).count(freeNow), (c.bigRescue || c.urgentRescue) ? 1 : 0);
    }
}

TEST(OverviewPage, VerdictTextsAndTheLedgerLine)
{
    OverviewView::State s;
    // Each figure feeds one expected text: the restart flag gives "A restart would help now", the
    // 2 GiB by hand give "Yours to close" with its amount, and the ledger's single receipt gives
    // "1 GiB freed in 1 fix".
    s.diagnosis = diagnosis(MachineState::struggling, true);
    s.diagnosis->byHand = 2 * GiB;
    s.diagnosis->summary = QStringLiteral("Korvane can free 1 GiB.");
    // The pressure is read from a sample; without one the page says "Unavailable", as before the
    // first diagnosis.
    s.sample = plainSample(QDateTime::currentDateTimeUtc());
    s.sample->pressure = Pressure::critical;
    s.ledger = ledgerOf({receipt(QStringLiteral("a"), GiB)});
    auto view = page(s);
    const QStringList texts = textsOf(view.get());
    for (const QString &t : {QStringLiteral("Korvane can free 1 GiB."), QStringLiteral("Yours to close"),
                             QStringLiteral("2 GiB"), QStringLiteral("Critical"), QStringLiteral("2 MiB/s"),
                             QStringLiteral("A restart would help now"), QStringLiteral("1 GiB freed in 1 fix"),
                             QStringLiteral("So far")})
        EXPECT_TRUE(texts.contains(t)) << t.toStdString();
    EXPECT_EQ(OverviewView::stateSymbol(s.diagnosis), QStringLiteral("flame.fill"));

    // A fix that freed nothing still counts as a fix: 1 GiB and 0 make "1 GiB freed in 2 fixes".
    // When the total is 0 there is no line at all.
    RecoveryLedger two = ledgerOf({receipt(QStringLiteral("a"), GiB), receipt(QStringLiteral("b"), 0)});
    EXPECT_EQ(OverviewView::ledgerLine(two), QStringLiteral("1 GiB freed in 2 fixes"));
    RecoveryLedger none = ledgerOf({receipt(QStringLiteral("b"), 0)});
    EXPECT_FALSE(OverviewView::ledgerLine(none));

    // The note under the button follows the state: a fix in progress has to finish first, a
    // finding that needs approval says so, and with neither the note promises that nothing in use
    // is closed.
    OverviewView::State fixing = s;
    fixing.fixing = true;
    EXPECT_EQ(OverviewView::rescueNote(fixing), QStringLiteral("Finishing the fix in progress first\u2026"));
    fixing.fixing = false;
    fixing.rescuable = {stopFinding(QStringLiteral("x"), {target(QStringLiteral("n"), 1)}, true)};
    EXPECT_EQ(OverviewView::rescueNote(fixing), QStringLiteral("You approve each one first."));
    fixing.rescuable = {};
    EXPECT_EQ(OverviewView::rescueNote(fixing), QStringLiteral("Nothing you're using is closed."));
}

TEST(OverviewPage, FindingsSectionListsByHandFirstAndLeavesStuckWindowsOut)
{
    Finding stuck = stopFinding(QStringLiteral("stuck"), {target(QStringLiteral("code"), 30)});
    // The detector's ID is what makes a finding a stuck window; its title, targets and fix are
    // like those of the others.
    stuck.detectorID = QStringLiteral("editor.busy-window");
    const Finding a = stopFinding(QStringLiteral("a"), {target(QStringLiteral("node"), 31, 600 * MiB)});
    const Finding b = stopFinding(QStringLiteral("b"), {target(QStringLiteral("vite"), 32, 300 * MiB)});
    // On both sides of the limit for rows closed by hand: 511 MiB is left out, 512 MiB is listed.
    const Finding tooSmall = manualFinding(QStringLiteral("small"), 511 * MiB, {QStringLiteral("Close it.")});
    const Finding manual = manualFinding(QStringLiteral("manual"), 512 * MiB, {QStringLiteral("Close it.")});

    EXPECT_EQ(OverviewView::actionable({stuck, a}), QList<Finding>{a});
    EXPECT_EQ(OverviewView::byHand({tooSmall, manual}), QList<Finding>{manual});
    // With a single finding there is nothing to put first and nothing to do all at once, so the
    // badge and "Fix everything safe" both need at least two.
    EXPECT_FALSE(OverviewView::firstID({a}));
    EXPECT_FALSE(OverviewView::offersFixEverything({a}));
    EXPECT_TRUE(OverviewView::offersFixEverything({a, b}));
    // The first ID is asked of a list already ranked, and has to name the same finding that the
    // ranking itself puts first.
    EXPECT_EQ(OverviewView::firstID(FixRanking::ranked({a, b})), FixRanking::first({a, b})->id);

    OverviewView::State s;
    s.scans = 3;
    // Deliberately out of order, with the larger "a" after "b" and a stuck window in front: the
    // page has to sort them into their places itself.
    s.findings = {stuck, manual, b, a, tooSmall};
    const QStringList texts = textsOf(page(s).get());
    EXPECT_TRUE(texts.contains(QStringLiteral("What's using your memory")));
    EXPECT_LT(texts.indexOf(QStringLiteral("Title of manual")), texts.indexOf(QStringLiteral("Title of a")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Title of small")));
    // The stuck window has its own card, above the findings.
    EXPECT_EQ(texts.count(QStringLiteral("Title of stuck")), 1);
    EXPECT_LT(texts.indexOf(QStringLiteral("Title of stuck")), texts.indexOf(QStringLiteral("What's using your memory")));
    // The badge marks one row only, however many findings are listed.
    EXPECT_EQ(texts.count(QStringLiteral("Do this first")), 1);
    // Two fixable findings remain once the stuck window and the rows closed by hand are set aside,
    // just enough for this button.
    EXPECT_TRUE(ViewParts::buttonTitles(page(s).get()).contains(QStringLiteral("Fix everything safe")));

    // By-hand rows alone: the rows card and then the empty state.
    s.findings = {manual};
    const QStringList alone = textsOf(page(s).get());
    EXPECT_TRUE(alone.contains(QStringLiteral("Nothing to fix")));
    EXPECT_LT(alone.indexOf(QStringLiteral("Title of manual")), alone.indexOf(QStringLiteral("Nothing is wasting memory")));
}

TEST(FindingRow, AmountStepsAndButton)
{
    // Without targets the estimate is zero, so the row speaks of less background work instead of
    // "0 bytes".
    Finding zero = stopFinding(QStringLiteral("zero"), {});
    zero.severity = Severity::important;
    zero.steps = {QStringLiteral("Open it."), QStringLiteral("Close it.")};
    EXPECT_EQ(FindingRow::amount(zero), QStringLiteral("Less background work"));
    EXPECT_EQ(FindingRow::amountColor(zero), Theme::warning());
    // Steps that merely go along with a fix start folded and unnumbered. In a row closed by hand
    // they are all the user has to go by, so they start open and are numbered.
    EXPECT_FALSE(FindingRow::initiallyExpanded(zero));
    EXPECT_EQ(FindingRow::stepLines(zero), zero.steps);

    Finding manual = manualFinding(QStringLiteral("m"), GiB, {QStringLiteral("Open it."), QStringLiteral("Close it.")});
    manual.severity = Severity::important;
    EXPECT_EQ(FindingRow::amount(manual), QStringLiteral("1 GiB"));
    // The severity is the same as above, yet the amount stays in the quiet colour: it is the
    // user's own to close and is not shown as an alarm.
    EXPECT_EQ(FindingRow::amountColor(manual), Theme::secondary());
    EXPECT_TRUE(FindingRow::initiallyExpanded(manual));
    EXPECT_EQ(FindingRow::stepLines(manual), (QStringList{QStringLiteral("1. Open it."), QStringLiteral("2. Close it.")}));

    FindingRow fixRow(zero, true, true, false, {});
    EXPECT_TRUE(shows(&fixRow, QStringLiteral("Do this first")));
    QPushButton *fix = buttonIn(&fixRow, QStringLiteral("Stop zero"));
    ASSERT_NE(fix, nullptr);
    // The button is disabled, not removed, so the row keeps its shape.
    EXPECT_FALSE(fix->isEnabled());
    FindingRow manualRow(manual, false, false, true, {});
    // A finding to close by hand has no fix, so the row must not offer a button for one.
    EXPECT_TRUE(ViewParts::buttonTitles(&manualRow).isEmpty());
    EXPECT_FALSE(shows(&manualRow, QStringLiteral("Do this first")));
    EXPECT_TRUE(FindingRow::badgeHelp(zero).startsWith(QStringLiteral("Most memory for the least disruption. ")));
}

TEST(ShieldStatus, StatusButtonAndLowDisk)
{
    using B = ShieldStatus::Button;
    const Finding big = stopFinding(QStringLiteral("big"), {target(QStringLiteral("node"), 10, GiB)});
    struct Case {
        std::optional<MemoryRisk> risk;
        bool shieldWarnings, allowed;
        QList<Finding> findings;
        QString symbol;
        ThemeColor tint;
        QString status;
        B button;
    };
    const QString check = QStringLiteral("checkmark.shield.fill"), alarm = QStringLiteral("exclamationmark.shield.fill");
    // The first case is calm with warnings on and needs no button. In the second, one of the two
    // warning switches is off, which is enough for "off". At critical or warning the forecast's
    // headline replaces the warnings line; the button frees memory if there is a finding and
    // warnings are on, and turns warnings on in the third case, where one switch is off and
    // nothing can be freed.
    const QList<Case> cases{
        {std::nullopt, true, true, {big}, check, Theme::healthy(), QStringLiteral("Warnings are on."), B::none},
        {MemoryRisk::watch, true, false, {big}, check, Theme::healthy(), QStringLiteral("Warnings are off."), B::turnOnWarnings},
        {MemoryRisk::critical, false, true, {}, alarm, Theme::critical(), QStringLiteral("Memory runs out in about 5 minutes"), B::turnOnWarnings},
        {MemoryRisk::warning, true, true, {big}, alarm, Theme::warning(), QStringLiteral("Memory runs out in about 5 minutes"), B::freeNow},
    };
    for (const Case &c : cases) {
        ShieldStatus::State s;
        if (c.risk)
            s.forecast = forecast(*c.risk);
        s.shieldWarnings = c.shieldWarnings;
        s.warningsAllowed = c.allowed;
        s.findings = c.findings;
        EXPECT_EQ(ShieldStatus::symbol(s), c.symbol);
        EXPECT_EQ(ShieldStatus::tint(s), c.tint);
        EXPECT_EQ(ShieldStatus::statusLine(s), c.status);
        EXPECT_EQ(ShieldStatus::button(s), c.button);
    }
    // The disk limits the swap but no free space was read, so the line carries the placeholder
    // where the figure would be.
    ShieldStatus::State disk;
    disk.forecast = forecast(MemoryRisk::warning, true);
    EXPECT_EQ(ShieldStatus::lowDiskLine(disk),
              QStringLiteral("Only ") + Display::absent + QStringLiteral(" free on your disk, so Linux can't add more swap."));
    disk.findings = {big};
    int shown = 0;
    // Only the first action is given, so the count shows that the button runs that one; the others
    // are empty.
    ShieldStatus view(disk, true, {[&] { ++shown; }, {}, {}, {}});
    QPushButton *free = buttonIn(&view, QStringLiteral("Free 1 GiB now"));
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(ActionButtonStyle::role(free), ButtonRole::primary);
    free->click();
    EXPECT_EQ(shown, 1);
}

TEST(StuckWindowCard, OneCardPerStuckWindowWithTheSettingsShortcut)
{
    // Builds a stuck window with just the parts that differ between cases: its app, whether it has
    // a fix, its steps and the agents at work in it.
    auto stuck = [](const QString &id, const QString &app, bool fix, QStringList steps, QStringList agents = {}) {
        Finding f = stopFinding(id, {target(QStringLiteral("code"), 40)});
        f.detectorID = QStringLiteral("editor.busy-window");
        f.appName = app;
        if (!fix)
            f.fix.reset();
        f.steps = steps;
        f.agentsWorking = agents;
        return f;
    };
    // The settings finding shares the app's name with the stuck windows of "Code"; that name is
    // what ties the two together.
    Finding settings = stopFinding(QStringLiteral("settings"), {});
    settings.detectorID = QStringLiteral("editor.settings");
    settings.appName = QStringLiteral("Code");
    settings.fix->label = QStringLiteral("Exclude build folders");
    Finding otherSettings = settings;
    otherSettings.appName = QStringLiteral("Cursor");

    // A settings finding adds a button to a stuck window's card and makes no card of its own.
    EXPECT_TRUE(StuckWindowCard::make({settings}, false, {}).isEmpty());
    const Finding one = stuck(QStringLiteral("w1"), QStringLiteral("Code"), true, {QStringLiteral("Save."), QStringLiteral("Restart.")});
    const Finding two = stuck(QStringLiteral("w2"), QStringLiteral("Code"), false, {QStringLiteral("Save.")}, {QStringLiteral("Claude")});
    const Finding bare = stuck(QStringLiteral("w3"), QStringLiteral("Code"), true, {});
    const Finding other = stuck(QStringLiteral("w4"), QStringLiteral("Cursor"), true, {QStringLiteral("Save.")});
    // The shortcut needs all of these: steps on the stuck window, a settings finding for the same
    // app, and a fix on that finding. Each of the three refusals here takes away one: "bare" has
    // no steps, "other" is another app, and "fixless" has no fix.
    EXPECT_TRUE(StuckWindowCard::shortcut(one, {one, settings}));
    EXPECT_FALSE(StuckWindowCard::shortcut(bare, {bare, settings}));
    EXPECT_FALSE(StuckWindowCard::shortcut(other, {other, settings}));
    Finding fixless = settings;
    fixless.fix.reset();
    EXPECT_FALSE(StuckWindowCard::shortcut(one, {one, fixless}));
    // This window has no fix and an agent is working in it, so its card does not press the user to
    // act.
    EXPECT_FALSE(StuckWindowCard::prominent(two));

    // Four findings, two cards. The other app's settings finding has the same button label, so a
    // match made without the app would show the button twice.
    const QList<QWidget *> cards = StuckWindowCard::make({one, two, settings, otherSettings}, false, {});
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(ViewParts::buttonTitles(cards[0]), (QStringList{QStringLiteral("Stop w1"), QStringLiteral("Exclude build folders")}));
    // Without a fix of its own, the second window's card still carries the settings shortcut.
    EXPECT_EQ(ViewParts::buttonTitles(cards[1]), QStringList{QStringLiteral("Exclude build folders")});
    EXPECT_TRUE(shows(cards[0], QStringLiteral("2")));
    // The cards were given no parent here, so the test has to delete them.
    qDeleteAll(cards);
}

TEST(StabilityCard, IssuesAndRecentRestarts)
{
    // With neither an issue nor a restart there is nothing to tell, and the answer is null instead
    // of an empty card. Callers have to check for it.
    EXPECT_EQ(StabilityCard::make({}, {}, false, {}), nullptr);
    EXPECT_EQ(StabilityCard::historyLabel(1), QStringLiteral("1 unexpected restart in the last 7 days"));
    EXPECT_EQ(StabilityCard::historyLabel(2), QStringLiteral("2 unexpected restarts in the last 7 days"));
    EXPECT_EQ(StabilityCard::symbol(StabilityKind::budget), QStringLiteral("gauge.with.dots.needle.67percent"));

    const StabilityIssue disk(StabilityKind::lowDisk, true, QStringLiteral("Disk almost full"), QStringLiteral("2 GiB left."),
                              QStringLiteral("Empty the trash."));
    // Counts how often the card asks for its hand-off control. The factory makes a new button at
    // each call, so a second call would mean a second button.
    int handoffs = 0;
    std::unique_ptr<QWidget> card(StabilityCard::make({disk}, {}, false, {[&]() -> QWidget * {
                                                                              ++handoffs;
                                                                              return new QPushButton(QStringLiteral("Hand off"));
                                                                          },
                                                                          {}}));
    EXPECT_EQ(handoffs, 1);
    EXPECT_TRUE(shows(card.get(), QStringLiteral("Empty the trash.")));
}

TEST(AutopilotPage, RulesReceiptsAndSwitches)
{
    // The view reads this state by reference, so changes made further down reach it at the next
    // refresh.
    AutopilotView::State state;
    state.autopilot = AutopilotState(AutopilotEngine::defaultRules());
    // A rule with an ID that has no title: it is still listed, under its bare ID. Its 90 seconds
    // read as "1 minute", because only whole minutes are told.
    state.autopilot.rules.append(AutopilotRule(QStringLiteral("old.rule"), true, 3, 90));
    // Fourteen receipts, twelve of them by Autopilot: the first and the last are marked as made by
    // hand, to show that they are skipped at both ends.
    for (int i = 0; i < 14; ++i)
        state.receipts.append(receipt(QStringLiteral("Fix %1").arg(i), MiB, i != 0 && i != 13, 1000 - i));
    QStringList switched;
    AutopilotView::Actions actions;
    actions.setRule = [&](const QString &id, bool on) { switched << id + (on ? QStringLiteral(" on") : QStringLiteral(" off")); };
    AutopilotView view({[&] { return state; }, actions});

    const QList<AutopilotRule> rules = AutopilotView::rules(state.autopilot);
    // The appended rule comes last, after the five default rules that the page lists.
    ASSERT_EQ(rules.size(), 6);
    EXPECT_EQ(rules[0].id, QStringLiteral("agents.long-idle-sessions"));
    EXPECT_EQ(AutopilotView::ruleDetail(rules[0]), QStringLiteral("Up to 6 times a day, at most every 30 minutes."));
    EXPECT_EQ(AutopilotView::ruleTitle(rules[5]), QStringLiteral("old.rule"));
    EXPECT_EQ(AutopilotView::ruleDetail(rules[5]), QStringLiteral("Up to 3 times a day, at most every 1 minute."));
    // These two rules must not be offered as switches on this page.
    for (const AutopilotRule &rule : rules) {
        EXPECT_NE(rule.id, QStringLiteral("browser.discard"));
        EXPECT_NE(rule.id, QStringLiteral("creative.adobe"));
    }

    const QList<ToggleRow *> toggles = view.findChildren<ToggleRow *>();
    // One switch for Autopilot as a whole comes first, then one for each of the six rules. So the
    // second switch belongs to the first rule.
    ASSERT_EQ(toggles.size(), 7);
    EXPECT_TRUE(toggles[0]->isOn());
    toggles[1]->setOn(true);
    // Setting the switch from code reports nothing, so the signal a user's click would send is
    // sent by hand. Exactly one entry is expected; if setting it reported too, there would be two.
    Q_EMIT toggles[1]->toggled(true);
    EXPECT_EQ(switched, QStringList{QStringLiteral("agents.long-idle-sessions on")});

    // At most five, taken from the end of the list: 13 was made by hand and is skipped, which
    // leaves 12, 11, 10, 9 and 8.
    const QList<Receipt> shown = AutopilotView::autopilotReceipts(state.receipts);
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown.first().title, QStringLiteral("Fix 12"));
    EXPECT_EQ(shown.last().title, QStringLiteral("Fix 8"));
    EXPECT_TRUE(shows(&view, QStringLiteral("Autopilot receipts")));

    // A receipt made by hand is not Autopilot's, so the whole section goes, heading included.
    state.receipts = {receipt(QStringLiteral("by hand"), MiB)};
    state.autopilot.paused = true;
    view.refreshNow();
    EXPECT_FALSE(shows(&view, QStringLiteral("Autopilot receipts")));
    // The first switch shows the opposite of paused. It is looked up again, since the refresh may
    // have made new switches.
    EXPECT_FALSE(view.findChildren<ToggleRow *>().first()->isOn());
}

TEST(SetupChecklist, ItemsCountAndHiding)
{
    SetupChecklist::State s;
    // One fix in the ledger completes one of the four items, and nothing else is set up yet.
    s.ledgerFixes = 1;
    auto items = SetupChecklist::items(s);
    EXPECT_EQ(SetupChecklist::title(items), QStringLiteral("Setup \u00b7 1 of 4"));

    struct Case {
        bool installed, enabled, registered, running, login;
        bool done;
    };
    // A watcher that is enabled and registered but not running is not done, even with opening at
    // login on; once it runs, login does not matter. Without an enabled watcher, opening at login
    // decides, whether or not one is installed.
    for (const Case &c : QList<Case>{{true, true, true, false, true, false},
                                     {true, true, true, true, false, true},
                                     {true, false, false, false, true, true},
                                     {true, false, false, false, false, false},
                                     {false, false, false, false, true, true}}) {
        SetupChecklist::State w;
        w.watcherInstalled = c.installed;
        w.watcherEnabled = c.enabled;
        w.watcherRegistered = c.registered;
        w.watcherRunning = c.running;
        w.loginEnabled = c.login;
        EXPECT_EQ(SetupChecklist::watcherDone(w), c.done);
    }

    int watched = 0, login = 0;
    SetupChecklist::Actions actions;
    actions.turnOnWatch = [&] { ++watched; };
    actions.openAtLogin = [&] { ++login; return true; };
    // With the watcher installed, its "Do it" turns the watcher on. If none were installed,
    // opening at login would be the way to get this item done.
    s.watcherInstalled = true;
    s.watcherEnabled = true;
    std::unique_ptr<QWidget> card(SetupChecklist::make(s, actions));
    ASSERT_NE(card, nullptr);
    // One of the four items is done through the ledger, so three buttons are left, and the
    // watcher's comes first.
    EXPECT_EQ(ViewParts::buttonTitles(card.get()).count(QStringLiteral("Do it")), 3);
    card->findChildren<QPushButton *>().first()->click();
    EXPECT_EQ(watched, 1);
    EXPECT_EQ(login, 0);

    // Two reasons for no card: the user hid it, even with items open, or every item is done.
    s.hidden = true;
    EXPECT_EQ(SetupChecklist::make(s, actions), nullptr);
    // The values go in by position, so a field added or moved in the state changes their meaning
    // here without an error.
    SetupChecklist::State all{false, 1, true, true, true, true, false, true, true};
    EXPECT_EQ(SetupChecklist::make(all, actions), nullptr);
}

TEST(ActionButtonStyle, ProminenceChangesOnlyTheLook)
{
    QPushButton button(QStringLiteral("Free 1 GiB now"));
    // Size and shortcut are set before the style, to show that restyling the button keeps both.
    ActionButtonStyle::setControlSize(&button, ControlSize::large);
    button.setShortcut(QKeySequence(Qt::Key_Return));
    actionButton(&button, true);
    const QSize prominent = button.sizeHint();
    EXPECT_EQ(ActionButtonStyle::role(&button), ButtonRole::primary);
    actionButton(&button, false);
    EXPECT_EQ(ActionButtonStyle::role(&button), ButtonRole::secondary);
    // The same size in both looks means that a button losing its prominence does not shift what
    // lies around it.
    EXPECT_EQ(button.sizeHint(), prominent);
    EXPECT_EQ(ActionButtonStyle::controlSize(&button), ControlSize::large);
    EXPECT_EQ(button.shortcut(), QKeySequence(Qt::Key_Return));
    const QPalette palette = Theme::palette(ColorScheme::light, Accent::lagoon);
    // Only the role differs between these two calls, so the difference in fill comes from it
    // alone.
    EXPECT_NE(ActionButtonStyle::fill(ButtonRole::primary, true, false, palette),
              ActionButtonStyle::fill(ButtonRole::secondary, true, false, palette));
    // A theme colour becomes an actual colour only against a palette, so both sides are resolved
    // with the same one.
    EXPECT_EQ(ActionButtonStyle::foreground(ButtonRole::caution, true, palette), Theme::critical().resolve(palette));
}

} // namespace
} // namespace korvane::test
