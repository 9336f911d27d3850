/*
 * Compares per-app memory footprints with the limits set for them, adds process footprints up into
 * apps, and stores the limits as JSON in settings. The comparison test writes its footprint maps
 * by hand, so its edges do not depend on how processes are grouped. The storage test works on a
 * settings store in a temporary directory, and each write is asserted before the load that relies
 * on it.
 */
#include "core/stability/MemoryBudgets.h"

#include "core/sampling/ProcessNaming.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr uint64_t GiB = 1024ull * 1024ull * 1024ull;

// All records share one pid, so the grouping expected below can only come from the path.
ProcessRecord process(const QString &path, std::optional<uint64_t> footprint)
{
    ProcessRecord p;
    p.pid = 500;
    p.path = path;
    p.footprint = footprint;
    return p;
}

TEST(MemoryBudgetsTest, OverBudgetEdges)
{
    struct Case {
        std::optional<uint64_t> total; // absent: the app is not running
        bool issue;
        bool severe;
    };
    // Both edges are exclusive. With an 8 GiB limit, exactly 8 GiB raises nothing and exactly 12
    // GiB, one and a half times the limit, is not yet severe; one byte more tips each.
    const Case cases[] = {
        {std::nullopt, false, false},
        {8 * GiB, false, false},
        {8 * GiB + 1, true, false},
        {12 * GiB, true, false},
        {12 * GiB + 1, true, true},
    };
    const QList<MemoryBudget> budgets = {{"Foo", 8 * GiB}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total.value_or(0));
        // Other has no budget, so its 64 GiB must not raise an issue, even in the case where Foo
        // is absent.
        QMap<QString, uint64_t> footprints{{"Other", 64 * GiB}};
        if (c.total)
            footprints.insert("Foo", *c.total);
        const auto issues = Budgets::overBudget(budgets, footprints);
        ASSERT_EQ(issues.size(), c.issue ? 1u : 0u);
        if (c.issue) {
            EXPECT_EQ(issues[0].severe, c.severe);
            EXPECT_EQ(issues[0].id(), "budget:Foo");
        }
    }

    // The map sorts Bar before Foo, yet Foo is expected first: issues follow the order of the
    // budget list.
    const auto issues = Budgets::overBudget({{"Foo", 8 * GiB}, {"Bar", 1 * GiB}},
                                            {{"Bar", 2 * GiB}, {"Foo", 12 * GiB}});
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], StabilityIssue(StabilityKind::budget, false, "Foo is over its 8 GiB budget",
                                        "Foo is using 12 GiB, 4 GiB over the budget you set.",
                                        "Open Korvane to see which windows or helpers are holding "
                                        "it, or close what you've finished with.",
                                        QStringLiteral("Foo")));
    EXPECT_EQ(issues[1].subject, "Bar");
    // Bar is 1 GiB over but at twice its limit, while Foo is 4 GiB over and not severe, so the
    // ratio decides and not the excess.
    EXPECT_TRUE(issues[1].severe);
}

TEST(MemoryBudgetsTest, AppFootprintsByOutermostApp)
{
    const QList<ProcessRecord> processes = {
        process("/Applications/Foo.app/Contents/MacOS/Foo", 1 * GiB),
        process("/Applications/Foo.app/Contents/Frameworks/Bar.app/Contents/MacOS/Bar", 2 * GiB),
        process("/Applications/Foo.app/Contents/MacOS/helper", std::nullopt),
        process("/Applications/Visual Studio Code.app", 3 * GiB),
        process("/opt/google/chrome/chrome", 4 * GiB),
        process("/opt/google/chrome/chrome_crashpad_handler", 1 * GiB),
        process("/usr/local/bin/node", 5 * GiB),
        process("", 6 * GiB),
    };
    const AppRoots &roots = *test::fixtureNamingContext().roots;
    // Foo is 1 + 2 GiB: the nested Bar.app counts towards the outer app, and the helper without a
    // figure adds nothing. Node and the empty path belong to no app and are left out.
    const QMap<QString, uint64_t> expected = {
        {"Foo", 3 * GiB}, {"Visual Studio Code", 3 * GiB}, {"Google Chrome", 5 * GiB}};
    EXPECT_EQ(Budgets::appFootprints(processes, roots), expected);
}

TEST(MemoryBudgetsTest, SettingsRoundTripAndMalformedValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::FakeClock clock;
    SettingsStore defaults("com.korvane.mac", dir.path(), clock);

    EXPECT_TRUE(Budgets::load(defaults).isEmpty());
    // The last limit is the largest signed 64-bit value, which a double could not hold exactly.
    // Zed before Alpha shows that the list order is kept.
    const QList<MemoryBudget> budgets = {{"Zed", 2 * GiB}, {"Alpha", 8 * GiB}, {"Big", ~0ull >> 1}};
    ASSERT_TRUE(Budgets::save(budgets, defaults));
    EXPECT_EQ(defaults.value(Budgets::key)->type(), SettingsValue::Type::data);
    EXPECT_EQ(Budgets::load(defaults), budgets);

    // Written by hand: member order and unknown keys don't matter.
    ASSERT_TRUE(defaults.setData(Budgets::key, R"([{"limit": 5, "note": "x", "app": "A"}])"));
    EXPECT_EQ(Budgets::load(defaults), QList<MemoryBudget>({{"A", 5}}));

    // One bad entry discards the whole list: the fourth value starts with a good entry and still
    // loads as empty.
    const QByteArray bad[] = {
        "not json",
        R"({"app": "A", "limit": 5})",
        R"([{"app": "A"}])",
        R"([{"app": "A", "limit": 5}, {"limit": 5}])",
        R"([{"app": "A", "limit": -1}])",
        R"([{"app": "A", "limit": 1.5}])",
        R"([{"app": "A", "limit": "5"}])",
        R"([{"app": 7, "limit": 5}])",
        R"([5])",
    };
    for (const QByteArray &value : bad) {
        ASSERT_TRUE(defaults.setData(Budgets::key, value));
        EXPECT_TRUE(Budgets::load(defaults).isEmpty()) << value.toStdString();
    }
    // The same JSON would load if stored as data; as text it is ignored.
    ASSERT_TRUE(defaults.setText(Budgets::key, R"([{"app": "A", "limit": 5}])"));
    EXPECT_TRUE(Budgets::load(defaults).isEmpty());
}

} // namespace
} // namespace korvane
