// What the workloads page shows for edge readings: growth labels, the home
// folder as "~", the absent CPU figure, the agent count and the empty list.
#include "app/model/ModelFixture.h"

#include "kit/EmptyState.h"
#include "kit/KitLabel.h"
#include "kit/StatusBadge.h"
#include "app/storage-network/WorkloadList.h"
#include "app/storage-network/WorkloadsView.h"
#include "core/sampling/Display.h"

namespace korvane::test {
namespace {

TEST(WorkloadsRules, GrowthIsLabelledOnlyAbove128MiB)
{
    EXPECT_FALSE(WorkloadsView::growthLabel(std::nullopt));
    EXPECT_FALSE(WorkloadsView::growthLabel(-500'000'000));
    EXPECT_FALSE(WorkloadsView::growthLabel(134'217'728));
    EXPECT_EQ(WorkloadsView::growthLabel(134'217'729), QStringLiteral("+") + Display::bytes(134'217'729));
}

TEST(WorkloadsRules, HomeFolderIsShownAsTilde)
{
    EXPECT_EQ(WorkloadsView::shownFolder(QStringLiteral("/home/u/src/shop"), QStringLiteral("/home/u")),
              QStringLiteral("~/src/shop"));
    EXPECT_EQ(WorkloadsView::shownFolder(QStringLiteral("/srv/shop"), QStringLiteral("/home/u")),
              QStringLiteral("/srv/shop"));
}

TEST(WorkloadsRules, CpuIsAbsentUntilAMemberHasAReading)
{
    Workload workload{QStringLiteral("process:1"), QStringLiteral("a"), {}, QStringLiteral("terminal"), {},
                      {process(200, 1, QStringLiteral("/usr/bin/a")), process(201, 1, QStringLiteral("/usr/bin/b"))}};
    EXPECT_EQ(WorkloadsView::cpuText(workload), Display::absent);
    workload.processes[1].cpu = 0;
    EXPECT_EQ(WorkloadsView::cpuText(workload), QStringLiteral("0%"));
}

class WorkloadsPage : public ModelFixture {};

TEST_F(WorkloadsPage, BeforeAnyReadingShowsTheHeaderTheZeroBadgeAndNoMatches)
{
    // The first pass never finishes: the page opens on an empty model.
    readings.hold();
    AppModel model(environment());
    WorkloadsView view(model);
    const auto badges = view.findChildren<StatusBadge *>();
    ASSERT_EQ(badges.size(), 1);
    EXPECT_EQ(badges[0]->text(), QStringLiteral("0 agent processes"));
    const auto empty = view.findChildren<EmptyState *>();
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty[0]->titleLabel()->text(), QStringLiteral("No matches"));
    readings.openAll();
}

} // namespace
} // namespace korvane::test
