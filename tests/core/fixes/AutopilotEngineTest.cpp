/*
 * These tests cover how AutopilotEngine picks the fixes it may run unattended. Findings, a
 * pressure history and an AutopilotState go into decide, which lets a finding through only if it
 * passes the checks on pause, rule, size, pressure, confirmation, approval, daily limit and
 * cooldown. recordManualApproval and recordFire write the approved commands and past fires that
 * decide later reads from that same state. Time is always passed in, so the limits can be tested
 * to the second.
 */
#include "core/fixes/AutopilotEngine.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Only the age and the pressure vary between samples; the rest is fixed filler. The arguments are
// positional, so a change to the Sample constructor has to be carried over here.
Sample sampleAt(double secondsAgo, Pressure pressure)
{
    return Sample(now.addMSecs(qint64(-secondsAgo * 1000)), std::nullopt, std::nullopt, pressure,
                  16384 * MiB, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  Sample::thermalNormal, 0, 0, 0.0, std::nullopt, std::nullopt);
}

// This history just meets the rule for sustained pressure: three samples, oldest first, spanning
// 120 s. It mixes warning and critical because both levels count.
QList<Sample> underPressure()
{
    return {sampleAt(120, Pressure::warning), sampleAt(60, Pressure::critical),
            sampleAt(0, Pressure::warning)};
}

// Every target has the same id, process number and path, so only the command can make one approved
// and another not.
Target target(const QString &command)
{
    return Target(QStringLiteral("500:1:0"), 500, 1, 0, 1000, QStringLiteral("/usr/bin/x"),
                  QStringLiteral("x"), 0, command);
}

// The kind serves as both id and detectorID; decide matches it against the rule ids. Without an
// action the finding has no fix at all, which is a separate case from a fix that stops nothing.
Finding finding(const QString &kind, uint64_t bytes, std::optional<FixAction> action)
{
    Finding f;
    f.id = kind;
    f.detectorID = kind;
    f.estimate = Estimate{bytes, Confidence::measured};
    if (action)
        f.fix = Fix{QStringLiteral("Fix"), QString(), std::nullopt, *action,
                    MeasureScope(MeasureScope::Processes{}), false};
    return f;
}

const FixAction unload = FixAction(FixAction::OllamaUnload{{QStringLiteral("llama")}});
// A tab separates the executable from its arguments. It is part of the text that gets compared
// with the approved commands, and it is there even when no arguments follow, as in
// "/usr/bin/other\t".
const QString nodeCommand = QStringLiteral("/usr/bin/node\tserver.js");

// The default rules come switched off, so each one is enabled here. One command is approved in
// advance so that a Terminate fix can pass.
AutopilotState enabledState()
{
    AutopilotState state(AutopilotEngine::defaultRules());
    for (AutopilotRule &rule : state.rules)
        rule.enabled = true;
    state.approvedCommands = {nodeCommand};
    return state;
}

// Only one finding is offered, so a result of size 1 means it was chosen and an empty result means
// some check held it back.
bool chosen(const Finding &f, const AutopilotState &state, const QList<Sample> &history,
            bool emergency = false)
{
    return AutopilotEngine::decide({f}, history, state, now, emergency).size() == 1;
}

} // namespace

TEST(AutopilotEngineTest, PressureSustained)
{
    const Pressure w = Pressure::warning;
    struct Case {
        const char *name;
        QList<Sample> history;
        bool sustained;
    };
    // Together the rows pin down the rule. Samples up to 135 s old count, at least three are
    // needed, the oldest counted one must be at least 108 s old, and each must be warning or
    // critical. In the 136 s row the oldest sample is ignored, which leaves two samples spanning
    // only 60 s.
    const Case cases[] = {
        {"120, 60, 0 s old", underPressure(), true},
        {"oldest 100 s old", {sampleAt(100, w), sampleAt(60, w), sampleAt(0, w)}, false},
        {"exactly 108 and 135 s", {sampleAt(135, w), sampleAt(108, w), sampleAt(0, w)}, true},
        {"two samples", {sampleAt(120, w), sampleAt(0, w)}, false},
        {"136 s old ignored", {sampleAt(136, w), sampleAt(60, w), sampleAt(0, w)}, false},
        {"one unknown", {sampleAt(120, w), sampleAt(60, Pressure::unknown), sampleAt(0, w)}, false},
        {"one normal", {sampleAt(120, w), sampleAt(60, w), sampleAt(0, Pressure::normal)}, false},
        {"empty", {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AutopilotEngine::pressureSustained(c.history, now), c.sustained) << c.name;
}

TEST(AutopilotEngineTest, DecideGates)
{
    const FixAction stopNode = FixAction(FixAction::Terminate{{target(nodeCommand)}});
    // One of the two commands is approved. A fix runs as a whole, so a single unapproved target
    // has to block it.
    const FixAction stopOther =
        FixAction(FixAction::Terminate{{target(nodeCommand), target("/usr/bin/other\t")}});
    const FixAction quit = FixAction(FixAction::QuitApp{QStringLiteral("/opt/App"), false});
    // This is 100 × 1024 × 1024 bytes. The minimum itself passes and one byte less fails.
    const uint64_t minimum = 104'857'600;
    const QList<Sample> calm{sampleAt(120, Pressure::normal), sampleAt(60, Pressure::normal),
                             sampleAt(0, Pressure::normal)};

    struct Case {
        const char *name;
        Finding finding;
        bool pressure;
        bool emergency;
        bool expected;
    };
    // Apart from this flag the finding equals the one in the first row, so the flag alone explains
    // the refusal.
    Finding confirm = finding("models.ollama", minimum, unload);
    confirm.needsConfirmation = true;
    // Each refused row differs from a passing one in as little as possible. An emergency replaces
    // only the pressure check, not the minimum size. The busy-window rule is a CPU rule, so it
    // passes with 1 byte and calm samples, but its Terminate target still uses an approved
    // command.
    const Case cases[] = {
        {"memory rule under pressure", finding("models.ollama", minimum, unload), true, false, true},
        {"one byte below the minimum", finding("models.ollama", minimum - 1, unload), true, false, false},
        {"no sustained pressure", finding("models.ollama", minimum, unload), false, false, false},
        {"emergency stands in for pressure", finding("models.ollama", minimum, unload), false, true, true},
        {"emergency keeps the minimum", finding("models.ollama", minimum - 1, unload), false, true, false},
        {"cpu rule: no pressure, small", finding("editor.busy-window", 1, stopNode), false, false, true},
        {"needs confirmation", confirm, true, false, false},
        {"no fix", finding("models.ollama", minimum, std::nullopt), true, false, false},
        {"quit app never", finding("creative.adobe", minimum, quit), true, true, false},
        {"approved terminate", finding("leftovers.orphan-mcp", minimum, stopNode), true, false, true},
        {"one target unapproved", finding("leftovers.orphan-mcp", minimum, stopOther), true, false, false},
        {"kind outside the catalogue", finding("agents.close", minimum, unload), true, false, false},
        {"no rule for the kind", finding("editor.window", minimum, unload), true, false, false},
    };
    const AutopilotState state = enabledState();
    for (const Case &c : cases) {
        EXPECT_EQ(chosen(c.finding, state, c.pressure ? underPressure() : calm, c.emergency),
                  c.expected)
            << c.name;
    }
}

TEST(AutopilotEngineTest, RulesPauseAndOrder)
{
    const Finding ollama = finding("models.ollama", 200 * MiB, unload);
    const Finding browser = finding("browser.discard", 200 * MiB,
                                    FixAction(FixAction::BrowserDiscard{"chrome", {1, 2}}));

    AutopilotState state = enabledState();
    // Findings come back in the order given.
    const auto both = AutopilotEngine::decide({ollama, browser}, underPressure(), state, now, false);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].detectorID, "models.ollama");
    EXPECT_EQ(both[1].detectorID, "browser.discard");

    // Pause wins over everything else: the finding is refused even with sustained pressure and an
    // emergency together.
    state.paused = true;
    EXPECT_FALSE(chosen(ollama, state, underPressure(), true));

    // Where two rules share an id the first decides, either way.
    AutopilotState offFirst(
        {AutopilotRule("models.ollama", false, 6, 0), AutopilotRule("models.ollama", true, 6, 0)});
    // The disabled first entry settles it; the enabled duplicate after it isn't consulted as a
    // fallback.
    EXPECT_FALSE(chosen(ollama, offFirst, underPressure()));
    AutopilotState onFirst(
        {AutopilotRule("models.ollama", true, 6, 0), AutopilotRule("models.ollama", false, 6, 0)});
    EXPECT_TRUE(chosen(ollama, onFirst, underPressure()));

    // An enabled rule whose id the catalogue lacks never acts.
    AutopilotState unknown({AutopilotRule("models.other", true, 6, 0)});
    EXPECT_FALSE(chosen(finding("models.other", 200 * MiB, unload), unknown, underPressure()));
}

TEST(AutopilotEngineTest, DailyLimitAndCooldown)
{
    const Finding ollama = finding("models.ollama", 200 * MiB, unload);
    struct Case {
        const char *name;
        int64_t maxPerDay;
        double cooldown;
        QList<double> firedSecondsAgo; // negative: after now
        bool expected;
    };
    // Fires count toward the limit only while less than 86,400 s old, so with a limit of 2 the
    // ages 86,400 and 4000 leave one and the rule may act. The cooldown runs from the latest date,
    // wherever it stands in the list. A fire dated 60 s ahead still blocks with a cooldown of 30
    // s, because that cooldown ends 90 s from now.
    const Case cases[] = {
        {"no fires", 6, 1800, {}, true},
        {"max 0 never fires", 0, 0, {}, false},
        {"limit reached", 2, 0, {5000, 4000}, false},
        {"a fire exactly a day old no longer counts", 2, 0, {86'400, 4000}, true},
        {"cooldown passed exactly", 6, 1800, {1800}, true},
        {"cooldown one second short", 6, 1800, {1799}, false},
        {"cooldown from the newest fire", 6, 1800, {5000, 1000}, false},
        {"newest fire recorded first (clock moved back)", 6, 1800, {1000, 5000}, false},
        {"fire after now blocks", 6, 1800, {-60}, false},
        {"fire after now counts toward the limit", 1, 0, {-60}, false},
        {"fire after now within cooldown of it", 6, 30, {-60}, false},
    };
    for (const Case &c : cases) {
        AutopilotState state({AutopilotRule("models.ollama", true, c.maxPerDay, c.cooldown)});
        // A negative age becomes a date after now, which is how the rows model a clock that was
        // set back.
        for (double ago : c.firedSecondsAgo)
            state.fires["models.ollama"].append(now.addMSecs(qint64(-ago * 1000)));
        EXPECT_EQ(chosen(ollama, state, underPressure()), c.expected) << c.name;
    }

    // Once the clock reaches the cooldown past a future-dated fire, it acts again.
    AutopilotState state({AutopilotRule("models.ollama", true, 6, 1800)});
    state.fires["models.ollama"] = {now.addSecs(60)};
    // The fire is at now + 60 and the cooldown lasts 1800 s, so now + 1860 is the first moment it
    // may act again. The history is empty, so the emergency flag is needed to pass the pressure
    // check.
    EXPECT_TRUE(AutopilotEngine::decide({ollama}, {}, state, now.addSecs(1860), true).size() == 1);
}

TEST(AutopilotEngineTest, ApprovedByHand)
{
    // The two commands differ only in the number after the window name, 4711 against 99. That
    // number is left out of the comparison, so an approval carries over to another host of the
    // same window.
    const QString host = QStringLiteral(
        "/opt/code/code\t--type=utility extension-host:node:my-app:4711 --inspect");
    const QString approvedHost = QStringLiteral(
        "/opt/code/code\t--type=utility extension-host:node:my-app:99 --inspect");
    struct Case {
        const char *name;
        std::optional<FixAction> action;
        QStringList approved;
        bool expected;
    };
    // Only a Terminate fix with targets can lack approval. An empty target list passes because no
    // command is left unapproved, and a finding without a fix passes here too, so decide has to
    // refuse that one by a separate check.
    const Case cases[] = {
        {"host number differs", FixAction(FixAction::Terminate{{target(host)}}), {approvedHost}, true},
        {"differs elsewhere",
         FixAction(FixAction::Terminate{{target(host)}}),
         {QString(approvedHost).replace("my-app", "my-apq")},
         false},
        {"nothing approved", FixAction(FixAction::Terminate{{target(host)}}), {}, false},
        {"no targets", FixAction(FixAction::Terminate{{}}), {}, true},
        {"unload needs none", unload, {}, true},
        {"discard needs none", FixAction(FixAction::BrowserDiscard{"chrome", {1}}), {}, true},
        {"no fix", std::nullopt, {}, true},
    };
    for (const Case &c : cases) {
        AutopilotState state;
        state.approvedCommands = c.approved;
        EXPECT_EQ(AutopilotEngine::approvedByHand(finding("editor.language-server", 0, c.action), state),
                  c.expected)
            << c.name;
    }
}

TEST(AutopilotEngineTest, RecordManualApproval)
{
    // Builds a finding that stops one process for each command, in the order given, so the tests
    // can control the order in which approvals are recorded.
    const auto stopping = [](QStringList commands, const QString &kind = "leftovers.orphan-mcp") {
        QList<Target> targets;
        for (const QString &command : commands)
            targets.append(target(command));
        return finding(kind, 0, FixAction(FixAction::Terminate{targets}));
    };

    AutopilotState state;
    AutopilotEngine::recordManualApproval(stopping({"A"}), state);
    AutopilotEngine::recordManualApproval(stopping({"B"}), state);
    AutopilotEngine::recordManualApproval(stopping({"A"}), state);
    // Approving A again moves it to the end instead of adding a second entry: the list goes A,
    // then A B, then B A. The end of the list is the newest, which decides what the cap drops.
    EXPECT_EQ(state.approvedCommands, (QStringList{"B", "A"}));

    // Repeats within one fix collapse; the fresh commands are the newest.
    AutopilotEngine::recordManualApproval(stopping({"C", "B", "C"}), state);
    // Starting from B A, the fix's commands C B C reduce to C B. The old B is taken out and both
    // go to the end, giving A C B.
    EXPECT_EQ(state.approvedCommands, (QStringList{"A", "C", "B"}));

    // Nothing recorded for per-window editor findings or fixes that stop nothing.
    const QStringList before = state.approvedCommands;
    AutopilotEngine::recordManualApproval(stopping({"D"}, "editor.window"), state);
    AutopilotEngine::recordManualApproval(finding("models.ollama", 0, unload), state);
    AutopilotEngine::recordManualApproval(finding("models.ollama", 0, std::nullopt), state);
    EXPECT_EQ(state.approvedCommands, before);

    // The cap drops the oldest.
    state.approvedCommands.clear();
    // The loop fills the list exactly to the cap, so one more command pushes out just "0". If
    // approvedCap changes, this count must change with it, or the check for "1" at the front
    // fails.
    for (int i = 0; i < 500; ++i)
        state.approvedCommands.append(QString::number(i));
    AutopilotEngine::recordManualApproval(stopping({"new"}), state);
    ASSERT_EQ(state.approvedCommands.size(), AutopilotState::approvedCap);
    EXPECT_EQ(state.approvedCommands.first(), "1");
    EXPECT_EQ(state.approvedCommands.last(), "new");
}

TEST(AutopilotEngineTest, RecordFireKeepsOnlyTheLastDayOfThatRule)
{
    AutopilotState state;
    // Of these two fires the one 30 h old is pruned and the one 2 h old stays, with the new fire
    // added at the end.
    state.fires["models.ollama"] = {now.addSecs(-30 * 3600), now.addSecs(-2 * 3600)};
    // This fire is just as old but belongs to another rule. It must survive, because recording a
    // fire prunes only the list of the rule that fired.
    state.fires["creative.adobe"] = {now.addSecs(-30 * 3600)};
    AutopilotEngine::recordFire("models.ollama", now, state);
    EXPECT_EQ(state.fires.value("models.ollama"), (QList<QDateTime>{now.addSecs(-2 * 3600), now}));
    EXPECT_EQ(state.fires.value("creative.adobe"), (QList<QDateTime>{now.addSecs(-30 * 3600)}));

    // A rule that has never fired has no list yet, and recording its first fire creates one.
    AutopilotEngine::recordFire("browser.discard", now, state);
    EXPECT_EQ(state.fires.value("browser.discard"), (QList<QDateTime>{now}));

    // A fire exactly a day before the new one is dropped.
    state.fires["editor.busy-window"] = {now.addSecs(-86'400)};
    // The cut-off is the same as for the daily limit, where a fire exactly 86,400 s old no longer
    // counts, so dropping it here can't change a decision made at this time.
    AutopilotEngine::recordFire("editor.busy-window", now, state);
    EXPECT_EQ(state.fires.value("editor.busy-window"), (QList<QDateTime>{now}));
}
