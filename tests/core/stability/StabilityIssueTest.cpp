/*
 * Pins down how stability issues are identified and how soon a notice about the same issue may go
 * out again. The first tests take kinds through their text and JSON forms and check ids and
 * equality. The rest hand lists of issues to IssueNotices::due, mostly in sequence on one object,
 * and look both at what it returns and at the entry it keeps under each id. Times are offsets from
 * one constant moment passed in by the test, so no result depends on the real clock.
 */
#include "core/stability/StabilityIssue.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Goes through milliseconds so that fractions of a second survive. Negative seconds give a moment
// before t0, which the "clock went back" case uses.
QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// The three texts are constant, so two issues built here can differ only in kind, severity and
// subject. Leaving the subject out is not the same as passing an empty one.
StabilityIssue issue(StabilityKind kind, bool severe, std::optional<QString> subject = std::nullopt)
{
    return StabilityIssue(kind, severe, QStringLiteral("h"), QStringLiteral("d"), QStringLiteral("a"),
                          std::move(subject));
}

// Keeps order and repeats, so comparing the result also checks the order of the notices and how
// many there are.
QStringList ids(const std::vector<StabilityIssue> &issues)
{
    QStringList out;
    for (const auto &i : issues)
        out << i.id();
    return out;
}

TEST(StabilityKindTest, TextFormsRoundTripInDeclaredOrder)
{
    // Adding, renaming or moving a kind must change this list too. The same texts begin every
    // issue id and are what the JSON form holds.
    const QStringList expected = {"heat",          "cpuSaturated", "lowDisk", "repeatedRestarts",
                                  "lidClosedWork", "growth",       "budget",  "stuckWindow"};
    QStringList names;
    for (StabilityKind kind : allStabilityKinds) {
        names << rawValue(kind);
        EXPECT_EQ(stabilityKind(rawValue(kind)), kind);
        EXPECT_EQ(stabilityKindFromJson(toJson(kind)), kind);
    }
    EXPECT_EQ(names, expected);
    for (const QString &bad : {QStringLiteral("Heat"), QStringLiteral(""), QStringLiteral("heat ")})
        EXPECT_FALSE(stabilityKind(bad).has_value()) << bad.toStdString();
    // 3 would be a valid position in the list of kinds, yet it is refused: only text is read as a
    // kind.
    EXPECT_FALSE(stabilityKindFromJson(QJsonValue(3)).has_value());
}

TEST(StabilityIssueTest, IdentifierAndEquality)
{
    EXPECT_EQ(issue(StabilityKind::heat, true).id(), "heat");
    EXPECT_EQ(issue(StabilityKind::budget, false, "Safari").id(), "budget:Safari");
    // A subject may hold colons itself, so only the first colon of an id separates the kind from
    // the subject.
    EXPECT_EQ(issue(StabilityKind::growth, false, "process:42:1000:5").id(), "growth:process:42:1000:5");

    EXPECT_EQ(issue(StabilityKind::heat, true), issue(StabilityKind::heat, true));
    EXPECT_NE(issue(StabilityKind::heat, true), issue(StabilityKind::heat, false));
    EXPECT_NE(issue(StabilityKind::budget, false), issue(StabilityKind::budget, false, "Safari"));
    EXPECT_NE(issue(StabilityKind::budget, false, ""), issue(StabilityKind::budget, false));
}

TEST(IssueNoticesTest, Cooldown)
{
    // Restarts and growth wait a day whether severe or not. The other kinds tried here wait 1200
    // seconds when severe and 3600 when not.
    struct Case { StabilityKind kind; bool severe; double seconds; };
    const Case cases[] = {
        {StabilityKind::repeatedRestarts, false, 86400}, {StabilityKind::repeatedRestarts, true, 86400},
        {StabilityKind::growth, false, 86400},           {StabilityKind::growth, true, 86400},
        {StabilityKind::heat, true, 1200},               {StabilityKind::lowDisk, false, 3600},
        {StabilityKind::stuckWindow, true, 1200},        {StabilityKind::budget, false, 3600},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IssueNotices::cooldown(issue(c.kind, c.severe)), c.seconds) << rawValue(c.kind).toStdString();
}

TEST(IssueNoticesTest, FirstCallSaysEverythingOncePerIdentifier)
{
    IssueNotices notices;
    const std::vector<StabilityIssue> list = {
        issue(StabilityKind::heat, false),
        issue(StabilityKind::budget, false, "Safari"),
        issue(StabilityKind::budget, false, "Mail"),
        issue(StabilityKind::heat, false),          // repeat of the first: not due
        issue(StabilityKind::lowDisk, false),
        issue(StabilityKind::lowDisk, true),        // escalates within the same call: due
    };
    // Six issues go in and five come out, in list order. The second heat finds the entry the first
    // one just made, with zero seconds passed, while the severe lowDisk passes the calm one before
    // it.
    EXPECT_EQ(ids(notices.due(list, t0)),
              QStringList({"heat", "budget:Safari", "budget:Mail", "lowDisk", "lowDisk"}));
    for (const char *id : {"heat", "budget:Safari", "budget:Mail", "lowDisk"}) {
        EXPECT_TRUE(notices.said(id));
        EXPECT_EQ(notices.last().value(id).date, t0);
    }
    // One entry is kept per id, so the severe notice has replaced the calm one from the same call.
    EXPECT_TRUE(notices.last().value("lowDisk").severe);
    // The lookup takes the whole id: two budget subjects were said, but an issue without a subject
    // was not.
    EXPECT_FALSE(notices.said("budget"));
}

// Each case: a first notice at 0, then the same identifier again later.
TEST(IssueNoticesTest, RepeatsAfterTheIntervalThatAppliesNow)
{
    // The severity of the later issue picks the interval, not that of the stored notice: severe at
    // 0 and calm at 1200 stays quiet because 3600 now applies. Going from calm to severe skips the
    // wait, even the day for growth. The end of an interval counts as due, so 3599 is quiet and
    // 3600 is not. With the clock set back, the time passed is negative and nothing is due.
    struct Case {
        const char *name;
        StabilityKind kind;
        bool firstSevere;
        bool laterSevere;
        double later;
        bool due;
    };
    const Case cases[] = {
        {"calm before an hour", StabilityKind::heat, false, false, 3599, false},
        {"calm at an hour", StabilityKind::heat, false, false, 3600, true},
        {"escalation at once", StabilityKind::heat, false, true, 1, true},
        {"severe before 20 min", StabilityKind::heat, true, true, 1199, false},
        {"severe at 20 min", StabilityKind::heat, true, true, 1200, true},
        {"calmed down, 20 min", StabilityKind::heat, true, false, 1200, false},
        {"calmed down, an hour", StabilityKind::heat, true, false, 3600, true},
        {"restarts, an hour", StabilityKind::repeatedRestarts, true, true, 3600, false},
        {"restarts, a day", StabilityKind::repeatedRestarts, false, false, 86400, true},
        {"growth before a day", StabilityKind::growth, true, true, 86399, false},
        {"growth escalates", StabilityKind::growth, false, true, 10, true},
        {"clock went back", StabilityKind::heat, false, false, -5000, false},
    };
    for (const Case &c : cases) {
        // Each case needs its own object, since most cases share the id "heat" and would meet the
        // entry left by the one before.
        IssueNotices notices;
        ASSERT_EQ(notices.due(std::vector{issue(c.kind, c.firstSevere)}, t0).size(), 1u);
        const auto again = notices.due(std::vector{issue(c.kind, c.laterSevere)}, at(c.later));
        EXPECT_EQ(again.size(), c.due ? 1u : 0u) << c.name;
        // Only a notice that went out moves the entry.
        const IssueNotices::Notice expected = c.due ? IssueNotices::Notice{c.laterSevere, at(c.later)}
                                                    : IssueNotices::Notice{c.firstSevere, t0};
        EXPECT_EQ(notices.last().value(rawValue(c.kind)), expected) << c.name;
    }
}

// The escalation at 1 second moves the entry, so the 1200 seconds count from there: at 1200 only
// 1199 have passed, and at 1201 the notice is due. Counting from t0 would let it out one second
// early.
TEST(IssueNoticesTest, EscalationRestartsTheShorterInterval)
{
    IssueNotices notices;
    notices.due(std::vector{issue(StabilityKind::heat, false)}, t0);
    EXPECT_EQ(notices.due(std::vector{issue(StabilityKind::heat, true)}, at(1)).size(), 1u);
    EXPECT_TRUE(notices.due(std::vector{issue(StabilityKind::heat, true)}, at(1200)).empty());
    EXPECT_EQ(notices.due(std::vector{issue(StabilityKind::heat, true)}, at(1201)).size(), 1u);
}

TEST(IssueNoticesTest, SubjectsArePacedIndependently)
{
    IssueNotices notices;
    notices.due(std::vector{issue(StabilityKind::budget, false, "Safari")}, t0);
    const auto later = notices.due(std::vector{issue(StabilityKind::budget, false, "Safari"),
                                               issue(StabilityKind::budget, false, "Mail")},
                                   at(60));
    // Safari was said 60 seconds ago and must wait 3600, but Mail has an id of its own with no
    // entry yet.
    EXPECT_EQ(ids(later), QStringList({"budget:Mail"}));

    // markSaid writes the entry directly, here replacing the calm one that due stored for Mail at
    // 60 seconds.
    notices.markSaid(issue(StabilityKind::budget, true, "Mail"), at(100));
    EXPECT_EQ(notices.last().value("budget:Mail"), (IssueNotices::Notice{true, at(100)}));
}

} // namespace
} // namespace korvane
