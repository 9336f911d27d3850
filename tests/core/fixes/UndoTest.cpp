/*
 * Checks how quitting an app becomes an offer to reopen it, from planning through the time limit
 * to storage as JSON. Planning takes a finding built by findingWith plus lookup callbacks for the
 * bundle ID and the app name. The offer takes a receipt that carries an undo, the current time and
 * two callbacks that tell whether the app runs and whether it exists. The tests supply these
 * callbacks and fixed dates themselves, so the results depend on neither installed apps nor the
 * time of day.
 */
#include "core/fixes/Undo.h"

#include "core/fixes/Receipt.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

const QDateTime fixedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QString bundle = QStringLiteral("/Applications/Sample Editor.app");

// Without an action the finding has no fix at all. The measured scope is always the sample bundle,
// even if the action names another path, so a planned undo with a different path must have taken
// it from the action.
Finding findingWith(std::optional<FixAction> action)
{
    Finding f;
    f.id = QStringLiteral("apps.heavy");
    f.detectorID = f.id;
    f.title = QStringLiteral("Quit Sample Editor");
    if (action)
        f.fix = Fix{QStringLiteral("Quit"), QStringLiteral("Quits it."), std::nullopt, *action,
                    MeasureScope::Bundle{bundle}, false};
    return f;
}

TEST(Undo, OnlyAQuitWithoutRelaunchIsPlanned)
{
    // Records the paths the lookup receives, to prove that it is asked once and with the path from
    // the action.
    QStringList asked;
    const auto lookup = [&](const QString &path) -> std::optional<QString> {
        asked << path;
        return QStringLiteral("com.sample.editor");
    };

    // The name comes from the last path component without its ".app" ending: "/Applications/Sample
    // Editor.app" gives "Sample Editor".
    const auto planned = Undo::plan(findingWith(FixAction::QuitApp{bundle, false}), lookup);
    ASSERT_TRUE(planned);
    EXPECT_EQ(*planned, Undo(Undo::ReopenApp{QStringLiteral("com.sample.editor"), bundle,
                                             QStringLiteral("Sample Editor")}));
    EXPECT_EQ(planned->label(), QStringLiteral("Reopen Sample Editor"));
    EXPECT_EQ(asked, QStringList{bundle});

    // An app that the fix relaunches comes back by itself, so there is nothing to reopen.
    EXPECT_FALSE(Undo::plan(findingWith(FixAction::QuitApp{bundle, true}), lookup));
    EXPECT_FALSE(Undo::plan(findingWith(FixAction::Terminate{}), lookup));
    EXPECT_FALSE(Undo::plan(findingWith(std::nullopt), lookup));

    // A missing bundle ID does not prevent the undo; the path is enough, and the ID stays absent.
    const auto noID = Undo::plan(findingWith(FixAction::QuitApp{QStringLiteral("/Applications/Sample.app"), false}),
                                 [](const QString &) { return std::optional<QString>(); });
    ASSERT_TRUE(noID);
    EXPECT_EQ(noID->label(), QStringLiteral("Reopen Sample"));
    EXPECT_EQ(noID->as<Undo::ReopenApp>()->bundleID, std::nullopt);

    // An app known by its launcher's name is reopened under that name, not
    // its folder's (an AppImage's mount folder); an empty answer falls back.
    const auto mounted = findingWith(FixAction::QuitApp{QStringLiteral("/tmp/.mount_Heavyq1w2e3"), false});
    // The name callback changes what the user reads, while the path to reopen remains the mount
    // folder.
    const auto named = Undo::plan(mounted, lookup, [](const QString &) { return QStringLiteral("Heavy Notes"); });
    ASSERT_TRUE(named);
    EXPECT_EQ(named->label(), QStringLiteral("Reopen Heavy Notes"));
    EXPECT_EQ(named->as<Undo::ReopenApp>()->bundlePath, QStringLiteral("/tmp/.mount_Heavyq1w2e3"));
    const auto unnamed = Undo::plan(findingWith(FixAction::QuitApp{bundle, false}), lookup,
                                    [](const QString &) { return QString(); });
    EXPECT_EQ(unnamed->label(), QStringLiteral("Reopen Sample Editor"));
}

TEST(Undo, OfferedForHalfAnHourWhileTheAppIsGone)
{
    struct Case {
        const char *label;
        // Age of the receipt at the moment of asking. A negative age means the receipt is dated
        // later than the current time.
        int ageSeconds;
        bool running;
        bool exists;
        bool hasUndo;
        bool undone;
        bool offered;
    };
    // Both ends of the window count: 0 and 1800 seconds are offered, 1801 and -5 are not. The
    // 60-second cases lie well inside it, so each of them is refused for its one changed
    // condition.
    const QList<Case> cases = {
        {"just fixed", 0, false, true, true, false, true},
        {"1800 seconds old", 1800, false, true, true, false, true},
        {"1801 seconds old", 1801, false, true, true, false, false},
        {"dated 5 seconds in the future", -5, false, true, true, false, false},
        {"started again by the user", 60, true, true, true, false, false},
        {"bundle deleted", 60, false, false, true, false, false},
        {"already undone", 60, false, true, true, true, false},
        {"nothing to undo", 60, false, true, false, false, false},
    };
    const Undo undo(Undo::ReopenApp{std::nullopt, bundle, QStringLiteral("Sample Editor")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, because markUndone changes the receipt.
        Receipt receipt(findingWith(FixAction::QuitApp{bundle, false}), Measurement{}, false, fixedAt,
                        c.hasUndo ? std::optional(undo) : std::nullopt);
        if (c.undone)
            receipt.markUndone(fixedAt.addSecs(10));
        QStringList checked;
        const auto offer = UndoOffer::available(
            receipt, fixedAt.addSecs(c.ageSeconds),
            [&](const QString &path) { checked << path; return c.running; },
            [&](const QString &path) { checked << path; return c.exists; });
        // The offer must hand back the receipt's own undo unchanged, here one without a bundle ID.
        EXPECT_EQ(offer, c.offered ? std::optional(undo) : std::nullopt);
        // Both callbacks write to the same list. The loop checks the paths but not the number of
        // calls, so a refusal that asks neither callback passes too.
        for (const QString &path : checked)
            EXPECT_EQ(path, bundle);
    }
}

TEST(Undo, Json)
{
    const Undo full(Undo::ReopenApp{QStringLiteral("com.sample.editor"), bundle, QStringLiteral("Sample Editor")});
    const QJsonObject json = full.toJson();
    // The single key names the kind of undo, and its fields sit in the object below it.
    EXPECT_EQ(json.keys(), QStringList{QStringLiteral("reopenApp")});
    const auto back = Undo::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);

    // An unknown key beside the known one is ignored, and a missing bundle ID reads as absent
    // rather than as an error.
    const auto withoutID = Undo::fromJson(QJsonObject{
        {QStringLiteral("reopenApp"),
         QJsonObject{{QStringLiteral("bundlePath"), bundle}, {QStringLiteral("name"), QStringLiteral("S")}}},
        {QStringLiteral("somethingElse"), 1}});
    ASSERT_TRUE(withoutID);
    EXPECT_EQ(withoutID->as<Undo::ReopenApp>()->bundleID, std::nullopt);
    // An absent ID is left out when writing, not stored as null.
    EXPECT_FALSE(Undo(Undo::ReopenApp{std::nullopt, bundle, QStringLiteral("S")})
                     .toJson()
                     .value(QStringLiteral("reopenApp"))
                     .toObject()
                     .contains(QStringLiteral("bundleID")));

    // Unknown keys do not count as a case, so this object holds zero of them and is rejected with
    // the text below.
    const auto noCase = Undo::fromJson(QJsonObject{{QStringLiteral("relaunch"), QJsonObject{}}});
    ASSERT_FALSE(noCase);
    EXPECT_EQ(noCase.error(), QStringLiteral("Invalid number of keys found, expected one."));
    // The bundle path is required: a name alone gives nothing to reopen.
    EXPECT_FALSE(Undo::fromJson(QJsonObject{
        {QStringLiteral("reopenApp"), QJsonObject{{QStringLiteral("name"), QStringLiteral("S")}}}}));
}

} // namespace
