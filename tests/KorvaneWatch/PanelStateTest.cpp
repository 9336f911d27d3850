/*
 * Passes hand-made and ready-made PanelSources through PanelRules::panelState and checks the
 * resulting PanelState, without building a panel. The tests go through build(), which supplies an
 * icon lookup that returns empty icons and can record the names it was asked for. Several tests
 * build a state, change a few source fields and build again, so the expected difference comes from
 * those fields alone.
 */
#include "KorvaneWatch/PanelState.h"
#include "PanelFixtures.h"
#include "core/sampling/AgentRecognition.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

PanelState build(const PanelSources &sources, QStringList *looked = nullptr)
{
    // `looked` may be null, and then the names are not recorded; otherwise the caller's own list
    // is filled while the state is built.
    return PanelRules::panelState(sources, [looked](const QString &name) {
        if (looked)
            looked->append(name);
        return QIcon();
    });
}

} // namespace

TEST(PanelState, TopAppsMergeAgentFootprintsKeepTwoHundredMegabytesAndTheFiveLargest)
{
    // The name comes from the table, so the test follows a renamed entry. A missing key would give
    // an empty string, which the next line catches.
    const QString agent = ProcessNaming::agentCLIs().value(QStringLiteral("claude"));
    ASSERT_FALSE(agent.isEmpty());
    PanelSources s;
    s.now = fixtureNow();
    // The minimum is 200 x 1048576 = 209715200 bytes: Exact sits on it and stays, Short is one
    // byte under and goes. The agent has 150 MiB here and 100 MiB in agentFootprints, so it passes
    // only if the two are added.
    s.footprints = {{agent, 157286400}, {QStringLiteral("Exact"), 209715200}, {QStringLiteral("Short"), 209715199},
                    {QStringLiteral("A"), 6 * GiB}, {QStringLiteral("B"), 5 * GiB}, {QStringLiteral("C"), 4 * GiB},
                    {QStringLiteral("D"), 3 * GiB}, {QStringLiteral("E"), 2 * GiB}};
    s.agentFootprints = {{agent, 104857600}};
    PanelState state = build(s);
    ASSERT_EQ(state.apps.size(), 5);
    QStringList ids;
    for (const PanelApp &app : state.apps)
        ids.append(app.id);
    // The agent and Exact meet the minimum but fall outside the five largest.
    EXPECT_EQ(ids, (QStringList{"A", "B", "C", "D", "E"}));

    // With the three largest gone only four apps qualify, and Short is not brought in to fill the
    // fifth place.
    s.footprints.remove(QStringLiteral("A"));
    s.footprints.remove(QStringLiteral("B"));
    s.footprints.remove(QStringLiteral("C"));
    state = build(s);
    ids.clear();
    for (const PanelApp &app : state.apps)
        ids.append(app.id);
    EXPECT_EQ(ids, (QStringList{"D", "E", agent, "Exact"}));
    EXPECT_EQ(state.apps[2].bytes, 262144000u);
    EXPECT_EQ(state.apps[2].symbol, QStringLiteral("terminal.fill"));
    EXPECT_EQ(state.apps[3].symbol, QStringLiteral("app.fill"));
}

TEST(PanelState, MemoryFiguresFromTheNewestSample)
{
    PanelSources s;
    s.now = fixtureNow();
    Sample sample = fixtureSample(s.now, 2 * GiB, 30);
    // Without an occupied figure both values fall back to zero.
    sample.occupied = std::nullopt;
    s.history = {sample};
    PanelState state = build(s);
    EXPECT_EQ(state.usedFraction, 0);
    EXPECT_EQ(state.appMemory, 0u);

    // The used fraction is 4 / 16 = 0.25. App memory would be 4 - 5 GiB, which must end at 0 and
    // not wrap around as an unsigned number.
    sample.occupied = 4 * GiB; // below unevictable 3 + compressed 2
    s.history = {sample};
    state = build(s);
    EXPECT_DOUBLE_EQ(state.usedFraction, 0.25);
    EXPECT_EQ(state.appMemory, 0u);

    sample.occupied = 11 * GiB;
    sample.swap = std::nullopt;
    // The newest sample comes last. It lacks swap, so the swap series keeps just the older
    // reading, with 1 GiB stored as 1.0.
    s.history = {fixtureSample(s.now.addSecs(-10), 1 * GiB, 20), sample};
    state = build(s);
    EXPECT_EQ(state.appMemory, 6 * GiB);
    // A sample without swap is missing from the swap series but not from CPU.
    EXPECT_EQ(state.swapSeries.size(), 1);
    EXPECT_EQ(state.cpuSeries.size(), 2);
    EXPECT_DOUBLE_EQ(state.swapSeries.first().second, 1.0);
    EXPECT_EQ(state.ownFootprint, 48 * MiB);
}

TEST(PanelState, HeaderTooltipSentences)
{
    PanelSources s = calmSources();
    PanelState state = build(s);
    ASSERT_FALSE(state.verdict.isEmpty());
    // A calm forecast adds no sentence: verdict and pressure only.
    EXPECT_FALSE(state.headlineHelp.contains(s.forecast->headline));
    EXPECT_TRUE(state.headlineHelp.endsWith(QStringLiteral("Memory pressure: normal.")));

    s.forecast = fixtureForecast(MemoryRisk::warning, 9);
    // Pressure is changed in every sample, so no older reading is left that could still supply a
    // known level.
    for (Sample &sample : s.history)
        sample.pressure = Pressure::unknown;
    state = build(s);
    EXPECT_TRUE(state.headlineHelp.contains(s.forecast->headline + QStringLiteral(". ") + s.forecast->detail));
    EXPECT_TRUE(state.headlineHelp.endsWith(QStringLiteral("Memory pressure: unavailable.")));
    EXPECT_EQ(state.risk, MemoryRisk::warning);
    EXPECT_EQ(state.minutesLeft, 9.0);
}

TEST(PanelState, WithoutSamplesOnlyWhatNeedsNoSample)
{
    PanelSources s = holdsSources();
    // Holds, agents, the forecast and the weekly count don't come from the history and must
    // survive without it, while the thermal text falls back to "Normal".
    s.history.clear();
    const PanelState state = build(s);
    EXPECT_TRUE(state.headlineHelp.isEmpty());
    EXPECT_TRUE(state.verdict.isEmpty());
    EXPECT_TRUE(state.swapSeries.isEmpty());
    EXPECT_EQ(state.thermal, QStringLiteral("Normal"));
    EXPECT_EQ(state.risk, MemoryRisk::watch);
    EXPECT_EQ(state.held.size(), 2);
    EXPECT_EQ(state.agents.size(), 3);
    EXPECT_EQ(state.weekFixes, 4);
}

TEST(PanelState, SevereIssuesFirstInAStableOrderAndChipsPerFinding)
{
    PanelSources s = pressureSources();
    // Added behind the severe heat issue, so the input order is growth, heat, lowDisk. The two
    // severe ones move ahead and keep their order between themselves.
    s.issues.push_back(StabilityIssue(StabilityKind::lowDisk, true, QStringLiteral("Disk nearly full"), {}, {}));
    QStringList looked;
    const PanelState state = build(s, &looked);
    ASSERT_EQ(state.issues.size(), 3u);
    EXPECT_EQ(state.issues[0].kind, StabilityKind::heat);
    EXPECT_EQ(state.issues[1].kind, StabilityKind::lowDisk);
    EXPECT_EQ(state.issues[2].kind, StabilityKind::growth);

    ASSERT_EQ(state.fixes.size(), 5);
    // Chips keep the order of the findings, and the symbol follows the finding's pack: browser,
    // editor and, at index 4, creative.
    EXPECT_EQ(state.fixes[0].symbol, QStringLiteral("globe"));
    EXPECT_EQ(state.fixes[1].symbol, QStringLiteral("chevron.left.forwardslash.chevron.right"));
    EXPECT_EQ(state.fixes[4].symbol, QStringLiteral("paintbrush"));
    EXPECT_EQ(state.fixes[0].help, QStringLiteral("Restart Firefox. Firefox has grown well past its usual size."));
    // The sum covers all five findings: 2048 + 900 + 700 + 300 + 250 = 4198 MiB.
    EXPECT_EQ(state.rescuable, 2 * GiB + 900 * MiB + 700 * MiB + 300 * MiB + 250 * MiB);
    // Icons are looked up by app name, down to the last finding.
    EXPECT_TRUE(looked.contains(QStringLiteral("Figma")));
}
