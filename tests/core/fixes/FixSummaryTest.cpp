/*
 * Checks three pieces of text and state shown for a fix: the "Affects" line, the stage of
 * onboarding, and the names that line is built from. The first two tests walk a table of inputs
 * and expected results, and a mismatch is reported without ending the loop, so one run shows each
 * wrong row. The last test builds process records, turns them into targets and names them, then
 * passes such names on to the line itself, as the two calls are meant to be chained.
 */
#include "core/fixes/FixSummary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Gives single-letter names, so letters(3) is c, b, a and 0 is an empty list. Counts above 26
// would run past z.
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
        // No value means no line at all, which is not the same as an empty string.
        std::optional<QString> line;
    };
    // The limit applies after repeats are merged: zsh, three node and bun make three entries, so a
    // limit of 1 shows bun and leaves 2, though four processes stand behind them.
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
    // All four combinations: a run decides the stage by itself, and the request matters only
    // without one.
    const Case cases[] = {
        {true, true, Stage::running},
        {false, true, Stage::running},
        {true, false, Stage::preparing},
        {false, false, Stage::finished},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OnboardingFix::stage(c.requested, c.hasRun), c.stage) << c.requested << c.hasRun;
}

// Two servers of one name read apart in the line: by project folder when
// that differs, else by pid; a name no other process has stays as it is.
TEST(FixSummary, TargetNamesTellSameNamedProcessesApart)
{
    const QString home = QStringLiteral("/home/u");
    // One executable path for each server gives them equal names, leaving pid and folder to tell
    // them apart.
    const auto server = [&](int32_t pid, const QString &cwd) {
        ProcessRecord p = test::process(pid, 1, QStringLiteral("/usr/local/bin/devserver"));
        p.cwd = cwd;
        return p;
    };
    const ProcessRecord shop = server(4242, QStringLiteral("/home/u/src/shop-api"));
    const ProcessRecord blog = server(4343, QStringLiteral("/home/u/src/blog"));
    const ProcessRecord sameFolder = server(4444, QStringLiteral("/home/u/src/shop-api"));
    const ProcessRecord atHome = server(4545, home);
    ProcessRecord other = test::process(5000, 1, QStringLiteral("/usr/local/bin/watcher"));
    const QString name = Target(shop).name;
    const QString otherName = Target(other).name;
    // The rows below are built from both names and would prove nothing if these were equal.
    ASSERT_NE(name, otherName);

    const struct {
        const char *what;
        QList<ProcessRecord> targets;
        // A namesake here forces a suffix only if it is not a target too: shop and blog together
        // keep the plain name.
        QList<ProcessRecord> running;
        QStringList names;
    } cases[] = {
        {"alone", {shop, other}, {shop, other}, {name, otherName}},
        {"both are targets", {shop, blog}, {shop, blog}, {name, name}},
        {"another project", {shop}, {shop, blog}, {name + QStringLiteral(" \u00B7 shop-api")}},
        {"the same project", {shop}, {shop, sameFolder}, {name + QStringLiteral(" \u00B7 pid 4242")}},
        {"in the home folder", {atHome}, {atHome, blog}, {name + QStringLiteral(" \u00B7 pid 4545")}},
        {"not in the reading", {shop}, {blog}, {name + QStringLiteral(" \u00B7 pid 4242")}},
    };
    for (const auto &c : cases) {
        QList<Target> targets;
        for (const ProcessRecord &p : c.targets)
            targets.append(Target(p));
        EXPECT_EQ(FixSummary::targetNames(targets, c.running, home), c.names) << c.what;
    }
    EXPECT_EQ(FixSummary::affects(FixSummary::targetNames({Target(shop)}, {shop, blog}, home), 8),
              QStringLiteral("Affects: ") + name + QStringLiteral(" \u00B7 shop-api"));
}
