/*
 * These tests cover the rule catalogue and how AutopilotState is turned into JSON and kept on
 * disk. The first group checks the defaults, the visible rules and strict decoding in memory. The
 * file tests then save into a temporary folder and read back in two ways: read returns exactly
 * what is stored or nothing, while load always gives a usable state by adding missing default
 * rules. A file that can't be decoded is left alone by both and is moved aside only when a new
 * state is saved.
 */
#include "core/fixes/AutopilotRules.h"

#include "platform/DateCoding.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Reduces rules to their ids in list order, so a comparison checks the order as well as the
// content.
QStringList ids(const QList<AutopilotRule> &rules)
{
    QStringList result;
    for (const AutopilotRule &rule : rules)
        result.append(rule.id);
    return result;
}

// The order is alphabetical by id. A new catalogue entry has to be added here at its sorted place,
// and the count of 7 below raised.
const QStringList catalogueOrder{
    "agents.long-idle-sessions", "browser.discard",      "creative.adobe",
    "editor.busy-window",        "editor.language-server", "leftovers.orphan-mcp",
    "models.ollama",
};

// Text that doesn't parse, or isn't an object, becomes an empty object here and is refused for its
// missing rules. Keep the rejected documents below valid JSON, or they will pass without testing
// the fault they are meant to show.
std::optional<AutopilotState> decode(const char *json)
{
    return AutopilotState::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Each test gets its own temporary directory, removed again when the fixture is destroyed. The
// data folder inside it isn't created up front, so save has to create it.
class AutopilotFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString folderPath() const { return dir.path() + QStringLiteral("/data/Korvane"); }
    QString filePath() const { return folderPath() + QStringLiteral("/autopilot.json"); }

    // Creates the folder itself, since a test may put a file there before anything has been saved.
    // A failed ASSERT leaves only this helper, not the calling test.
    void writeRaw(const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(folderPath()));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readRaw() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    // Members are initialised in declaration order, so this must stay below dir, whose path it
    // uses. It has to name the same place as folderPath().
    ProductFolder folder{dir.path() + QStringLiteral("/data/Korvane")};
};

} // namespace

TEST(AutopilotRulesTest, CatalogueAndDefaults)
{
    EXPECT_EQ(AutopilotEngine::eligible().size(), 7);
    EXPECT_EQ(AutopilotEngine::eligible().value("agents.long-idle-sessions"),
              "Close AI coding sessions idle for 3+ hours (resume with claude --resume)");
    EXPECT_EQ(AutopilotEngine::eligible().value("editor.busy-window"),
              "Restart editor windows stuck for 30+ minutes that nobody has used for 3+ hours "
              "(never with an AI agent inside)");
    EXPECT_FALSE(AutopilotEngine::eligible().contains("agents.idle-sessions"));
    EXPECT_EQ(AutopilotEngine::cpuRules(), QSet<QString>{"editor.busy-window"});

    const auto &defaults = AutopilotEngine::defaultRules();
    EXPECT_EQ(ids(defaults), catalogueOrder);
    // Every default is off, with at most 6 runs a day, a cooldown of 1800 s and no approval date,
    // so nothing runs until someone enables it.
    for (const AutopilotRule &rule : defaults)
        EXPECT_EQ(rule, AutopilotRule(rule.id, false, 6, 1800.0, std::nullopt));
}

TEST(AutopilotRulesTest, VisibleRulesHideTheCompanionRuleWhileUnpublishedAndTheCreativeSuiteRule)
{
    // The creative suite rule is hidden in both calls; the flag only decides whether the browser
    // rule is shown. The expected list is cut down step by step, so the order of the remaining
    // rules is checked too.
    const auto &defaults = AutopilotEngine::defaultRules();
    QStringList shown = catalogueOrder;
    shown.removeAll("creative.adobe");
    EXPECT_EQ(ids(AutopilotEngine::visibleRules(defaults, true)), shown);
    shown.removeAll("browser.discard");
    EXPECT_EQ(ids(AutopilotEngine::visibleRules(defaults, false)), shown);
    EXPECT_TRUE(AutopilotEngine::visibleRules({}, false).isEmpty());
}

TEST(AutopilotRulesTest, JsonFormAndRoundTrip)
{
    // The quarter second and the 600.5 s cooldown are there to show that fractions survive. The
    // second rule has an id outside the catalogue and no approval date.
    AutopilotState state({AutopilotRule("models.ollama", true, 3, 600.5, now.addMSecs(250)),
                          AutopilotRule("old.kind", false, 6, 1800.0)});
    state.paused = true;
    state.fires.insert("models.ollama", {now.addSecs(-7200), now});
    state.approvedCommands = {"/usr/bin/a\t--x", "/usr/bin/b\t"};

    const QJsonObject json = state.toJson();
    const QJsonObject first = json.value("rules").toArray().at(0).toObject();
    // Dates are written as seconds from the reference epoch in DateCoding, not from 1970, so that
    // offset is subtracted from the Unix time. The 250 ms appear as 0.25, which a double holds
    // exactly.
    EXPECT_DOUBLE_EQ(first.value("approvedAt").toDouble(),
                     double(now.toSecsSinceEpoch() - DateCoding::referenceEpochOffset) + 0.25);
    EXPECT_DOUBLE_EQ(json.value("fires").toObject().value("models.ollama").toArray().at(1).toDouble(),
                     double(now.toSecsSinceEpoch() - DateCoding::referenceEpochOffset));
    // A rule without an approval date has no key for it.
    EXPECT_FALSE(json.value("rules").toArray().at(1).toObject().contains("approvedAt"));

    EXPECT_EQ(AutopilotState::fromJson(json), state);
    // Empty collections are still written.
    const QStringList keys = AutopilotState(QList<AutopilotRule>{}).toJson().keys();
    EXPECT_EQ(QSet<QString>(keys.cbegin(), keys.cend()),
              (QSet<QString>{"rules", "paused", "fires", "approvedCommands"}));
}

TEST(AutopilotRulesTest, ReadingRules)
{
    const std::optional<AutopilotState> minimal = decode(R"({"rules": []})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, AutopilotState(QList<AutopilotRule>{}));

    // Null in an optional field reads the same as leaving it out, and unknown keys such as "extra"
    // and "version" are ignored. Only "rules" may not be null, as the rejected list shows.
    const auto nulls = decode(
        R"({"rules": [{"id": "models.ollama", "enabled": true, "maxPerDay": 2, "cooldown": 60,
                       "approvedAt": null, "extra": 1}],
            "paused": null, "fires": null, "approvedCommands": null, "version": 9})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, AutopilotState({AutopilotRule("models.ollama", true, 2, 60.0)}));

    // Anything missing or of the wrong type rejects the whole document.
    const char *rejected[] = {
        R"({})",
        R"({"rules": null})",
        R"({"rules": {}})",
        R"({"rules": [{"enabled": true, "maxPerDay": 2, "cooldown": 60}]})",
        R"({"rules": [{"id": "a", "maxPerDay": 2, "cooldown": 60}]})",
        R"({"rules": [{"id": "a", "enabled": 1, "maxPerDay": 2, "cooldown": 60}]})",
        R"({"rules": [{"id": "a", "enabled": true, "maxPerDay": 2.5, "cooldown": 60}]})",
        R"({"rules": [{"id": "a", "enabled": true, "maxPerDay": 2, "cooldown": "60"}]})",
        R"({"rules": [{"id": "a", "enabled": true, "maxPerDay": 2, "cooldown": 60, "approvedAt": "x"}]})",
        R"({"rules": [], "paused": "no"})",
        R"({"rules": [], "fires": []})",
        R"({"rules": [], "fires": {"a": [1, "2"]}})",
        R"({"rules": [], "approvedCommands": ["a", 2]})",
    };
    // Decoding is all or nothing: one bad element, such as the "2" among the fires, refuses the
    // document instead of being skipped. Numbers aren't accepted as booleans, and 2.5 isn't
    // accepted as a count.
    for (const char *json : rejected)
        EXPECT_FALSE(decode(json)) << json;
}

TEST_F(AutopilotFileTest, SavedStateRoundTripsWithDefaultRulesMerged)
{
    // One rule is unknown to the catalogue and comes first, and the other differs from its
    // default, so a merge that reordered, dropped or reset stored rules would show.
    AutopilotState state({AutopilotRule("old.kind", true, 1, 5.0),
                          AutopilotRule("models.ollama", true, 2, 60.0, now)});
    state.fires.insert("models.ollama", {now.addMSecs(-1500)});
    state.approvedCommands = {"/usr/bin/node\tserver.js"};
    ASSERT_TRUE(state.save(folder, now));

    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    // No permission bit may be left for group or others, on the folder or on the file, because the
    // file lists the commands the user has approved.
    EXPECT_FALSE(QFileInfo(folderPath()).permissions() & others);
    EXPECT_FALSE(QFileInfo(filePath()).permissions() & others);
    const QByteArray bytes = readRaw();
    EXPECT_FALSE(bytes.contains('\n')) << "compact form";

    // The watcher sees exactly what was saved.
    EXPECT_EQ(AutopilotState::read(folder), state);

    // The application keeps stored rules (unknown ids included) in place and
    // appends the missing defaults, switched off, in catalogue order.
    const AutopilotState loaded = AutopilotState::load(folder);
    // The two stored rules stay in front and the six defaults other than models.ollama follow,
    // making eight.
    QList<AutopilotRule> expected = state.rules;
    for (const AutopilotRule &rule : AutopilotEngine::defaultRules()) {
        if (rule.id != "models.ollama")
            expected.append(rule);
    }
    EXPECT_EQ(loaded.rules, expected);
    EXPECT_EQ(loaded.fires, state.fires);
    EXPECT_EQ(loaded.approvedCommands, state.approvedCommands);

    // The unknown rule survives the next save too.
    ASSERT_TRUE(loaded.save(folder, now));
    // The merged state already holds all the defaults, so loading it again must not append them a
    // second time.
    EXPECT_EQ(AutopilotState::load(folder), loaded);
}

TEST_F(AutopilotFileTest, MissingOrRejectedFileGivesDefaultsAndNoWatcherState)
{
    const AutopilotState defaults(AutopilotEngine::defaultRules());
    // Nothing has been written yet. The missing file gives no state from read but the defaults
    // from load.
    EXPECT_FALSE(AutopilotState::read(folder));
    EXPECT_EQ(AutopilotState::load(folder), defaults);

    // One input isn't JSON, one is an object without rules and one is an array. All three must be
    // treated like a missing file.
    const QByteArray cases[] = {"not json", R"({"paused": true})", R"([1, 2])"};
    for (const QByteArray &bytes : cases) {
        writeRaw(bytes);
        EXPECT_FALSE(AutopilotState::read(folder)) << bytes.constData();
        EXPECT_EQ(AutopilotState::load(folder), defaults) << bytes.constData();
        // Reading never moves or changes the file.
        EXPECT_EQ(readRaw(), bytes);
    }

    // Only {"rules": []} stored: all seven defaults are appended.
    writeRaw(R"({"rules": []})");
    EXPECT_EQ(AutopilotState::load(folder), defaults);
}

TEST_F(AutopilotFileTest, SaveSetsAsideAFileItCannotRead)
{
    // This is valid JSON but lacks the rules, so it counts as unreadable and save may not simply
    // overwrite it.
    const QByteArray foreign = R"({"paused": true, "note": "not a state"})";
    writeRaw(foreign);
    const AutopilotState state(AutopilotEngine::defaultRules());
    ASSERT_TRUE(state.save(folder, now));
    EXPECT_EQ(AutopilotState::read(folder), state);

    // The name ends in a part this test doesn't fix, so the copy is found by pattern. Exactly one
    // must exist, and it must hold the earlier bytes unchanged.
    const QStringList aside =
        QDir(folderPath()).entryList({QStringLiteral("autopilot.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folderPath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), foreign);
}
