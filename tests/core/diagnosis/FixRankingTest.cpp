/*
 * Checks how FixRanking describes, weighs and orders findings by the cost of fixing them. A Shape
 * holds the inputs that vary, make() turns it into a Finding, and the tests compare the results
 * with hand-computed ones. The first test pins the disruption number for each kind of fix. The
 * later tests rely on those numbers, because a score is the estimated bytes divided by the
 * disruption, and both ranked() and first() go by score. A changed weight can therefore fail
 * several tests at once.
 */
#include "core/diagnosis/FixRanking.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;

// Quitting has two values because a relaunch changes the traits, the disruption and the reason
// text.
enum class Act { none, terminate, quit, quitRelaunch, unload, discard, settings, companion };

// The defaults describe a confirmed stop of a leftover helper, which has disruption 3. Designated
// initializers such as {.act = Act::none} keep the other defaults, so changing one here shifts
// expected scores and orders further down.
struct Shape {
    Act act = Act::terminate;
    Pack pack = Pack::leftovers;
    QString detectorID = QStringLiteral("leftovers.orphan-mcp");
    bool confirm = true;
    // Copied into the fix, so it has no effect together with Act::none.
    bool restarts = false;
    bool agent = false;
};

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// that was added to Act but not handled here.
std::optional<FixAction> actionFor(Act act)
{
    switch (act) {
    case Act::none:
        return std::nullopt;
    case Act::terminate:
        return FixAction::Terminate{};
    case Act::quit:
        return FixAction::QuitApp{QStringLiteral("/opt/editor"), false};
    case Act::quitRelaunch:
        return FixAction::QuitApp{QStringLiteral("/opt/editor"), true};
    case Act::unload:
        return FixAction::OllamaUnload{{QStringLiteral("llama3")}};
    case Act::discard:
        return FixAction::BrowserDiscard{QStringLiteral("Google Chrome"), {7}};
    case Act::settings:
        return FixAction::EditorSettings{QStringLiteral("/home/u/.config/Code/User/settings.json")};
    case Act::companion:
        return FixAction::InstallCompanion{QStringLiteral("Google Chrome")};
    }
    // Reached only by a value outside the enumerators, which would otherwise run off the end of a
    // non-void function.
    return std::nullopt;
}

// Bytes and confidence form the estimate that the score starts from, while shape supplies what the
// disruption depends on. The title repeats the id, as no test here looks at it.
Finding make(const QString &id, uint64_t bytes, const Shape &shape = {},
             Confidence confidence = Confidence::measured)
{
    Finding f;
    f.id = id;
    f.detectorID = shape.detectorID;
    f.pack = shape.pack;
    f.title = id;
    f.estimate = Estimate{bytes, confidence};
    f.needsConfirmation = shape.confirm;
    if (shape.agent)
        f.agentsWorking = {QStringLiteral("Claude Code")};
    // With Act::none the fix stays empty, and the finding then scores 0 however large its estimate
    // is.
    if (const std::optional<FixAction> action = actionFor(shape.act))
        f.fix = Fix{QStringLiteral("Fix"), QString(), std::nullopt, *action,
                    MeasureScope::Processes{{}}, shape.restarts};
    return f;
}

// The ids in order, joined by spaces, so a failure shows the whole order.
std::string ids(const QList<Finding> &findings)
{
    QStringList result;
    for (const Finding &f : findings)
        result.append(f.id);
    return result.join(QLatin1Char(' ')).toStdString();
}

const QString staysStopped = QStringLiteral("Stays stopped until you start it again.");
const QString comesBack = QStringLiteral("Comes back by itself in a few seconds.");
const QString untouched = QStringLiteral("Nothing you're using is touched.");
const QString midTask = QStringLiteral("Stops an AI agent mid-task.");

} // namespace

// The rows also settle which reason wins when several traits hold: an agent at work outranks
// quitting an app, quitting outranks idleness, and idleness outranks coming back. Staying stopped
// is what remains.
TEST(FixRanking, TraitsDisruptionAndReasonOfEveryKindOfFix)
{
    struct Case {
        const char *name;
        Shape shape;
        FixTraits traits;
        // An agent at work adds 12: a quit with relaunch goes from 7 to 19, a quit for good from 9
        // to 21, and a finding with no other trait from 4 to 16.
        int disruption;
        QString reason;
    };
    // Stopping a process in the leftovers pack counts as a background helper for the orphan-mcp id
    // but not for this one, so the detector id matters as well as the pack.
    const QString idle = QStringLiteral("agents.idle-sessions");
    // In these rows watchedIdle is set exactly when no confirmation is needed. Terminate comes
    // back only with the restarts flag, whereas a relaunching quit, a model unload and a tab
    // discard come back without it. The last row sets restarts too, but has no fix to carry it, so
    // comesBack stays false.
    const Case cases[] = {
        {"quit with relaunch, unconfirmed", {Act::quitRelaunch, Pack::apps, "apps.x", false},
         {.closesApp = true, .comesBack = true, .watchedIdle = true}, 7,
         QStringLiteral("Quits the app and reopens it.")},
        {"quit with relaunch, agent at work", {Act::quitRelaunch, Pack::apps, "apps.x", false, false, true},
         {.closesApp = true, .comesBack = true, .watchedIdle = true, .agentMidTask = true}, 19, midTask},
        {"quit without relaunch", {Act::quit, Pack::apps, "apps.x", true},
         {.closesApp = true}, 9, QStringLiteral("Quits the app.")},
        {"quit without relaunch, agent at work", {Act::quit, Pack::apps, "apps.x", true, false, true},
         {.closesApp = true, .agentMidTask = true}, 21, midTask},
        {"idle agent session", {Act::terminate, Pack::leftovers, idle, true}, {}, 4, staysStopped},
        {"long-idle session that restarts",
         {Act::terminate, Pack::leftovers, "agents.long-idle-sessions", true, true},
         {.comesBack = true}, 3, comesBack},
        {"leftover helper", {Act::terminate, Pack::leftovers, "leftovers.orphan-mcp", true},
         {.backgroundHelper = true}, 3, staysStopped},
        {"creative helper that restarts", {Act::terminate, Pack::creative, "creative.helpers", true, true},
         {.comesBack = true, .backgroundHelper = true}, 2, comesBack},
        {"code-intelligence server", {Act::terminate, Pack::editor, "editor.language-server", true},
         {.backgroundHelper = true}, 3, staysStopped},
        {"editor window stop", {Act::terminate, Pack::editor, "editor.busy-window", true}, {}, 4,
         staysStopped},
        {"app stop, unconfirmed", {Act::terminate, Pack::apps, "apps.x", false},
         {.watchedIdle = true}, 1, untouched},
        {"model unload, confirmed", {Act::unload, Pack::models, "models.ollama", true},
         {.comesBack = true, .backgroundHelper = true}, 2, comesBack},
        {"model unload, unconfirmed", {Act::unload, Pack::models, "models.ollama", false},
         {.comesBack = true, .watchedIdle = true, .backgroundHelper = true}, 1, untouched},
        {"tab discard, confirmed", {Act::discard, Pack::browser, "browser.tabs", true},
         {.comesBack = true, .backgroundHelper = true}, 2, comesBack},
        {"editor settings", {Act::settings, Pack::editor, "editor.watcher", true},
         {.backgroundHelper = true}, 3, staysStopped},
        {"companion that restarts", {Act::companion, Pack::browser, "browser.companion", true, true},
         {.comesBack = true, .backgroundHelper = true}, 2, comesBack},
        {"no fix, unconfirmed", {Act::none, Pack::apps, "apps.x", false}, {.watchedIdle = true}, 1,
         untouched},
        {"no fix, confirmed, agent at work", {Act::none, Pack::leftovers, "leftovers.x", true, true, true},
         {.agentMidTask = true}, 16, midTask},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Finding f = make(QStringLiteral("f"), GiB, c.shape);
        EXPECT_EQ(FixRanking::traits(f), c.traits);
        EXPECT_EQ(FixRanking::disruption(FixRanking::traits(f)), c.disruption);
        EXPECT_EQ(FixRanking::reason(f).toStdString(), c.reason.toStdString());
    }
}

TEST(FixRanking, ScoreIsBytesPerDisruptionAndZeroWithoutAPromise)
{
    EXPECT_DOUBLE_EQ(FixRanking::score(900, 9), 100.0);
    // A disruption of 0 divides as if it were 1.
    EXPECT_DOUBLE_EQ(FixRanking::score(900, 0), 900.0);
    // The default helper has disruption 3, so 300 MiB / 3 gives 100 MiB.
    EXPECT_DOUBLE_EQ(FixRanking::score(make("a", 300 * MiB, {.act = Act::terminate})),
                     double(100 * MiB));
    EXPECT_EQ(FixRanking::score(make("b", 4 * GiB, {.act = Act::none})), 0.0);
    EXPECT_EQ(FixRanking::score(make("c", 4 * GiB, {.act = Act::terminate}, Confidence::possible)),
              0.0);
}

TEST(FixRanking, RankedIsATotalOrder)
{
    EXPECT_TRUE(FixRanking::ranked({}).isEmpty());
    EXPECT_FALSE(FixRanking::first({}).has_value());

    // Disruption 9, so 1 GiB scores about 114 MiB and lands between the scores of 300 MiB and 100
    // MiB.
    const Shape quitForGood{.act = Act::quit, .pack = Pack::apps, .detectorID = "apps.x"};
    // Disruption 1, because no confirmation is needed, so the score equals the estimate.
    const Shape idleStop{.act = Act::terminate, .pack = Pack::apps, .detectorID = "apps.x",
                         .confirm = false};
    const Shape helper{}; // disruption 3
    const QList<Finding> findings = {
        make("no-fix-small", 3 * GiB, {.act = Act::none}),
        make("quit-1GiB", GiB, quitForGood),                                    // 1 GiB / 9
        make("possible-huge", 8 * GiB, idleStop, Confidence::possible),
        make("idle-300MiB", 300 * MiB, idleStop),                               // 300 MiB / 1
        make("helper-300MiB", 300 * MiB, helper),                               // 300 MiB / 3
        make("idle-100MiB", 100 * MiB, idleStop),                               // 100 MiB / 1
        make("no-fix-big", 5 * GiB, {.act = Act::none}),
        make("idle-100MiB-later", 100 * MiB, idleStop),
    };
    // Equal scores of 100 MiB: the lower disruption first, then the input
    // position; fix-less and merely possible findings score 0 and sink,
    // ordered among themselves by disruption and then estimate.
    EXPECT_EQ(ids(FixRanking::ranked(findings)),
              "idle-300MiB quit-1GiB idle-100MiB idle-100MiB-later helper-300MiB possible-huge "
              "no-fix-big no-fix-small");

    // Only the input position of otherwise equal findings depends on the input.
    const QList<Finding> reversed(findings.rbegin(), findings.rend());
    // The two idle-100MiB findings tie on score, disruption and estimate, so they are the only
    // pair to swap.
    EXPECT_EQ(ids(FixRanking::ranked(reversed)),
              "idle-300MiB quit-1GiB idle-100MiB-later idle-100MiB helper-300MiB possible-huge "
              "no-fix-big no-fix-small");
}

TEST(FixRanking, FirstNeedsAFixAPromiseAndAtLeast150MiB)
{
    const Shape idleStop{.act = Act::terminate, .pack = Pack::apps, .detectorID = "apps.x",
                         .confirm = false};
    const Shape stop{.act = Act::terminate, .pack = Pack::apps, .detectorID = "apps.x"}; // 4

    // The top-ranked finding is too small; the next one with a fix wins.
    const QList<Finding> skipSmall = {make("small", 100 * MiB, idleStop),
                                      make("no-fix", 4 * GiB, {.act = Act::none, .confirm = false}),
                                      make("possible", 4 * GiB, idleStop, Confidence::possible),
                                      make("large", 200 * MiB, stop)};
    // small scores 100 MiB / 1 and large 200 MiB / 4 = 50 MiB, so the finding that first() has to
    // pass over really does rank on top.
    EXPECT_EQ(FixRanking::ranked(skipSmall).first().id.toStdString(), "small");
    ASSERT_TRUE(FixRanking::first(skipSmall).has_value());
    EXPECT_EQ(FixRanking::first(skipSmall)->id.toStdString(), "large");

    struct Edge {
        uint64_t bytes;
        bool qualifies;
    };
    // 157286400 is 150 * 1024 * 1024: the limit itself qualifies and one byte less does not. It
    // applies to the estimate and not to the score, since large was chosen above with a score of
    // only 50 MiB.
    for (const Edge edge : {Edge{157286400, true}, Edge{157286399, false}}) {
        SCOPED_TRACE(edge.bytes);
        const std::optional<Finding> chosen = FixRanking::first({make("edge", edge.bytes, idleStop)});
        EXPECT_EQ(chosen.has_value(), edge.qualifies);
    }
    // Both are far above the limit, so size cannot be the reason that nothing is chosen.
    EXPECT_FALSE(FixRanking::first({make("no-fix", 4 * GiB, {.act = Act::none}),
                                    make("possible", 4 * GiB, idleStop, Confidence::possible)})
                     .has_value());
}
