/*
 * Exercises the memory budget for agents from stored setting to notice text. AgentBudget holds a
 * switch and a limit in whole gigabytes; its helpers derive defaults and the permitted range from
 * physical memory, and load and save go through a SettingsStore. AgentBudgetNotices decides when
 * an overrun is announced, and it carries the time of the last notice and whether the previous
 * reading was over from one call to the next.
 */
#include "core/diagnosis/AgentBudget.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvane {
namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = MiB * 1024;
const QString domain = QStringLiteral("com.korvane.mac");

TEST(AgentBudgetTest, LimitIsAtLeastOneGigabyte)
{
    struct Case { qint64 given; qint64 stored; };
    // Zero and negative input become 1, so limit() is never zero: -5 is stored as 1 and gives 1
    // GiB.
    const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {8, 8}};
    for (const Case &c : cases) {
        const AgentBudget budget(true, c.given);
        EXPECT_EQ(budget.gigabytes, c.stored) << c.given;
        EXPECT_EQ(budget.limit(), uint64_t(c.stored) * GiB) << c.given;
    }
}

TEST(AgentBudgetTest, WholeGigabytesOfMemory)
{
    struct Case { uint64_t physical; qint64 installed; qint64 suggested; };
    // The installed size rounds to the nearest gigabyte and is at least 1. The suggestion is half
    // of that, rounded down, again at least 1: 3 gives 1, and 15 gives 7. The largest input must
    // round up to 2^34 gigabytes; adding half a gigabyte before dividing would overflow and give a
    // tiny number.
    const Case cases[] = {
        {8 * GiB, 8, 4},
        {16 * GiB, 16, 8},
        {18 * GiB, 18, 9},
        {36 * GiB, 36, 18},
        {6 * GiB, 6, 3},
        {3 * GiB, 3, 1},
        {16 * GiB - 512 * MiB, 16, 8},    // rounds to the nearest gigabyte
        {16 * GiB - 512 * MiB - 1, 15, 7},
        {GiB + 512 * MiB, 2, 1},
        {GiB, 1, 1},
        {0, 1, 1},
        {std::numeric_limits<uint64_t>::max(), 17179869184, 8589934592}, // no wrap-around
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AgentBudget::installedGigabytes(c.physical), c.installed) << c.physical;
        EXPECT_EQ(AgentBudget::suggested(c.physical), c.suggested) << c.physical;
        EXPECT_EQ(AgentBudget::range(c.physical), (AgentBudget::Range{1, c.installed})) << c.physical;
    }
}

TEST(AgentBudgetTest, Over)
{
    struct Case { bool enabled; uint64_t total; std::optional<uint64_t> over; };
    // The excess is reported when the switch is on and the total is strictly above the limit: 20
    // GiB against 8 GiB gives 12 GiB, and exactly 8 GiB gives nothing.
    const Case cases[] = {
        {true, 8 * GiB, std::nullopt},
        {true, 8 * GiB + 1, 1},
        {true, 0, std::nullopt},
        {true, 20 * GiB, 12 * GiB},
        {false, 20 * GiB, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentBudget(c.enabled, 8).over(c.total), c.over) << c.enabled << " " << c.total;
}

TEST(AgentBudgetTest, LoadCorrectsTheStoredLimit)
{
    struct Case {
        const char *name;
        std::optional<SettingsValue> enabled;
        std::optional<SettingsValue> gigabytes;
        AgentBudget expected;
    };
    // Each case loads with 16 GiB of memory, so 1 to 16 is accepted and 8 is the suggestion. A
    // number outside the range falls back to 8 and isn't clamped: 64 gives 8, not 16. A value of
    // the wrong type is ignored for its own key, while the other key still counts.
    const Case cases[] = {
        {"nothing stored", {}, {}, AgentBudget(false, 8)},
        {"above the installed memory", {}, SettingsValue::integer(64), AgentBudget(false, 8)},
        {"all of the memory", SettingsValue::boolean(true), SettingsValue::integer(16),
         AgentBudget(true, 16)},
        {"the least", SettingsValue::boolean(true), SettingsValue::integer(1), AgentBudget(true, 1)},
        {"zero", SettingsValue::boolean(false), SettingsValue::integer(0), AgentBudget(false, 8)},
        {"negative", {}, SettingsValue::integer(-3), AgentBudget(false, 8)},
        {"a limit stored as text", SettingsValue::boolean(true), SettingsValue::text("12"),
         AgentBudget(true, 8)},
        {"a switch stored as a number", SettingsValue::integer(1), SettingsValue::integer(12),
         AgentBudget(false, 12)},
    };
    for (const Case &c : cases) {
        // A new folder for each case keeps one case's settings out of the next.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        SettingsStore defaults(domain, folder.path());
        if (c.enabled) {
            ASSERT_TRUE(defaults.setValue(AgentBudget::enabledKey, *c.enabled)) << c.name;
        }
        if (c.gigabytes) {
            ASSERT_TRUE(defaults.setValue(AgentBudget::gigabytesKey, *c.gigabytes)) << c.name;
        }
        EXPECT_EQ(AgentBudget::load(defaults, 16 * GiB), c.expected) << c.name;
    }
}

TEST(AgentBudgetTest, SaveKeepsTypedValuesForTheNextLoad)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SettingsStore defaults(domain, folder.path());
    ASSERT_TRUE(AgentBudget(true, 12).save(defaults));
    // The keys are spelled out here, so renaming a constant in a way that would orphan stored
    // settings fails the test.
    EXPECT_EQ(defaults.boolValue(QStringLiteral("agentBudgetEnabled")), true);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("agentBudgetGigabytes")), 12);

    // Another program's store on the same folder sees it.
    const SettingsStore other(domain, folder.path());
    EXPECT_EQ(AgentBudget::load(other, 16 * GiB), AgentBudget(true, 12));
}

TEST(AgentBudgetNoticesTest, Pacing)
{
    struct Step { double minutes; bool over; bool due; };
    struct Case {
        const char *name;
        std::optional<double> restored; // minutes of a notice from an earlier run
        std::vector<Step> steps;
    };
    // While the total stays over, notices are an hour apart. After a spell within the limit, a new
    // overrun may notify once ten minutes have passed since the last notice. In the second case
    // the new overrun starts at minute 9, too early; minute 10 merely continues it, so silence
    // lasts until minute 60.
    const Case cases[] = {
        {"staying over repeats hourly",
         {},
         {{0, true, true}, {5, true, false}, {59, true, false}, {60, true, true},
          {61, true, false}, {120, true, true}}},
        {"a new episode within ten minutes is silent and then hourly",
         {},
         {{0, true, true}, {1, false, false}, {9, true, false}, {10, true, false},
          {59, true, false}, {60, true, true}}},
        {"a new episode after ten minutes notifies",
         {},
         {{0, true, true}, {1, false, false}, {10, true, true}}},
        {"within the limit never notifies", {}, {{0, false, false}, {90, false, false}}},
        {"a clock that went back notifies", {}, {{0, true, true}, {-1, true, true}}},
        {"a notice restored from an earlier run counts",
         0.0,
         {{5, true, false}, {6, false, false}, {10, true, true}}},
    };
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    auto at = [&](double minutes) { return start.addSecs(qint64(minutes * 60)); };
    for (const Case &c : cases) {
        std::optional<QDateTime> lastSent;
        if (c.restored)
            lastSent = at(*c.restored);
        // With false as the second argument, the first reading over the limit counts as the start
        // of an episode, even when a notice time was restored.
        AgentBudgetNotices notices(lastSent, false);
        for (const Step &step : c.steps) {
            EXPECT_EQ(notices.due(step.over, at(step.minutes)), step.due)
                << c.name << " at " << step.minutes;
            // The notice time moves on when a notice is due; silent steps must leave it alone, or
            // the hour would keep restarting.
            if (step.due)
                lastSent = at(step.minutes);
            EXPECT_EQ(notices.lastSent, lastSent) << c.name << " at " << step.minutes;
            // This follows every reading, also the silent ones, because the next call needs it to
            // tell a new episode from a continuing one.
            EXPECT_EQ(notices.stillOver, step.over) << c.name << " at " << step.minutes;
        }
    }
}

TEST(AgentBudgetNoticesTest, Text)
{
    struct Case { qint64 sessions; uint64_t total; qint64 gigabytes; const char *body; };
    // Amounts show at most two decimals: 300 MiB is 0.293 GiB, so 12 GiB and 300 MiB reads 12.29.
    // The largest total reads 8,192 PiB, which is 2^63 bytes.
    const Case cases[] = {
        {1, 9 * GiB + 512 * MiB, 8,
         "1 session use 9.5 GiB together; your limit is 8 GiB. Open Korvane to choose what to close."},
        {2, 9 * GiB + 512 * MiB, 8,
         "2 sessions use 9.5 GiB together; your limit is 8 GiB. Open Korvane to choose what to close."},
        {3, 12 * GiB + 300 * MiB, 12,
         "3 sessions use 12.29 GiB together; your limit is 12 GiB. Open Korvane to choose what to "
         "close."},
        {4, std::numeric_limits<uint64_t>::max(), 1,
         "4 sessions use 8,192 PiB together; your limit is 1 GiB. Open Korvane to choose what to "
         "close."},
    };
    for (const Case &c : cases) {
        const AgentBudgetNotices::Text text =
            AgentBudgetNotices::text(c.total, AgentBudget(true, c.gigabytes), c.sessions);
        EXPECT_EQ(text.title, QStringLiteral("AI agents are over their memory limit"));
        EXPECT_EQ(text.body, QString::fromUtf8(c.body)) << c.sessions;
    }
}

} // namespace
} // namespace korvane
