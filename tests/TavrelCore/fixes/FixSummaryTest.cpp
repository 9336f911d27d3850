/*
 * Checks, through tables of cases, how a list of names becomes a sorted, counted and shortened
 * "Affects" line and how two flags select an onboarding stage, with the failing row's name or
 * flags printed on a mismatch.
 */
#include "TavrelCore/fixes/FixSummary.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

QStringList letters(int count)
{
    QStringList names;
    // Given in reverse so the line has to sort them.
    for (int i = count - 1; i >= 0; --i)
        names.append(QString(QChar(u'a' + i)));
    return names;
}

} // namespace

TEST(FixSummary, AffectsLine)
{
    struct Case {
        const char *name;
        QStringList names;
        int limit;
        std::optional<QString> line;
    };
    // Sorting is by character code, so "Node" comes before "node". The limit applies to distinct
    // names after repeats are merged: ten names with a limit of 8 leave 2 for the tail, and
    // exactly 8 leave no tail.
    const QList<Case> cases = {
        {"empty list", {}, 8, std::nullopt},
        {"repeats counted and sorted", {"node", "git", "node"}, 8, QStringLiteral("Affects: git, node \u00D72")},
        {"ten distinct names", letters(10), 8, QStringLiteral("Affects: a, b, c, d, e, f, g, h and 2 more")},
        {"exactly the limit", letters(8), 8, QStringLiteral("Affects: a, b, c, d, e, f, g, h")},
        {"case matters", {"node", "Node", "node"}, 8, QStringLiteral("Affects: Node, node \u00D72")},
        // The tail counts names that did not fit, not processes.
        {"tail counts entries", {"zsh", "node", "node", "node", "bun"}, 1,
         QStringLiteral("Affects: bun and 2 more")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FixSummary::affects(c.names, c.limit), c.line) << c.name;
}

TEST(FixSummary, OnboardingStage)
{
    using Stage = OnboardingFix::Stage;
    struct Case {
        bool requested;
        bool hasRun;
        Stage stage;
    };
    // With hasRun true the stage is running whatever requested says; requested decides only while
    // hasRun is false.
    const Case cases[] = {
        {true, true, Stage::running},
        {false, true, Stage::running},
        {true, false, Stage::preparing},
        {false, false, Stage::finished},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OnboardingFix::stage(c.requested, c.hasRun), c.stage) << c.requested << c.hasRun;
}
