/*
 * Tests how AgentRunOut::warning joins a memory forecast with the list of agent sessions. The
 * forecast decides whether there is a warning at all and whether it is critical; the sessions
 * decide whom it names. The first test walks through the choice case by case, and the second
 * compares a complete warning.
 */
#include "core/diagnosis/AgentRunOut.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = MiB * 1024;

// The project is derived from the id, so sessions stay distinguishable. A growth without a value
// means that there is no reading, which differs from a growth of zero.
AgentSession session(const char *id, uint64_t bytes, std::optional<int64_t> growth)
{
    AgentSession s;
    s.id = QString::fromUtf8(id);
    s.agent = QStringLiteral("Claude Code");
    s.project = QStringLiteral("web-") + s.id;
    s.bytes = bytes;
    s.growth = growth;
    return s;
}

std::optional<MemoryForecast> forecast(MemoryRisk risk)
{
    MemoryForecast f;
    f.risk = risk;
    f.headline = QStringLiteral("Your computer is heading for a freeze");
    return f;
}

TEST(AgentRunOutTest, NamesTheLargestGrowingSession)
{
    struct Case {
        const char *name;
        std::vector<AgentSession> sessions;
        std::optional<MemoryForecast> forecast;
        const char *chosen; // nullptr: no warning
        bool critical = false;
    };
    const auto warning = forecast(MemoryRisk::warning);
    // The risk must have reached warning, and a session must have grown by at least 128 MiB, which
    // is 134217728 bytes. Among those that did, the largest wins, not the fastest growing: 3 GiB
    // with 200 MiB of growth beats 1 GiB with 2 GiB. Equal sizes are settled by the greater id,
    // tried in both list orders so that input order can't decide.
    const Case cases[] = {
        {"no forecast", {session("1:1:0", GiB, int64_t(GiB))}, std::nullopt, nullptr},
        {"calm", {session("1:1:0", GiB, int64_t(GiB))}, forecast(MemoryRisk::calm), nullptr},
        {"watch, however much it grew", {session("1:1:0", 8 * GiB, int64_t(8 * GiB))},
         forecast(MemoryRisk::watch), nullptr},
        {"growth just under 128 MiB", {session("1:1:0", GiB, 134217727)}, warning, nullptr},
        {"growth of exactly 128 MiB", {session("1:1:0", GiB, 134217728)}, warning, "1:1:0"},
        {"no growth reading", {session("1:1:0", GiB, std::nullopt)}, warning, nullptr},
        {"shrinking", {session("1:1:0", GiB, -int64_t(GiB))}, warning, nullptr},
        {"by size, not by growth",
         {session("1:1:0", GiB, int64_t(2 * GiB)), session("2:1:0", 3 * GiB, int64_t(200 * MiB))},
         warning, "2:1:0"},
        {"a larger session that is not growing is passed over",
         {session("1:1:0", 6 * GiB, 0), session("2:1:0", GiB, int64_t(GiB))}, warning, "2:1:0"},
        {"equal sizes go to the greater id, listed first",
         {session("200:1:0", GiB, int64_t(GiB)), session("100:1:0", GiB, int64_t(GiB))}, warning,
         "200:1:0"},
        {"equal sizes go to the greater id, listed last",
         {session("100:1:0", GiB, int64_t(GiB)), session("200:1:0", GiB, int64_t(GiB))}, warning,
         "200:1:0"},
        {"critical", {session("1:1:0", GiB, int64_t(GiB))}, forecast(MemoryRisk::critical),
         "1:1:0", true},
    };
    for (const Case &c : cases) {
        const QList<AgentSession> sessions(c.sessions.begin(), c.sessions.end());
        const auto result = AgentRunOut::warning(sessions, c.forecast);
        if (!c.chosen) {
            EXPECT_FALSE(result) << c.name;
            continue;
        }
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->sessionID, QString::fromUtf8(c.chosen)) << c.name;
        EXPECT_EQ(result->critical, c.critical) << c.name;
    }
}

TEST(AgentRunOutTest, WarningCarriesTheForecastAndTheSession)
{
    // This session is larger but grew less than the other one (300 MiB against 1 GiB), so it must
    // be named. Its missing project has to arrive as no value, not as an empty string.
    AgentSession grown = session("4242:1800000000:5", 3 * GiB, int64_t(300 * MiB));
    grown.project = std::nullopt;
    grown.agent = QStringLiteral("Codex CLI");
    const auto result =
        AgentRunOut::warning({session("7:1:0", 2 * GiB, int64_t(GiB)), grown},
                             forecast(MemoryRisk::critical));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (AgentRunOutWarning{QStringLiteral("Your computer is heading for a freeze"), true,
                                           QStringLiteral("4242:1800000000:5"),
                                           QStringLiteral("Codex CLI"), std::nullopt, 3 * GiB,
                                           300 * MiB}));
}

} // namespace
} // namespace korvane
