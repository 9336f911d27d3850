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

// A workload named by its id, with one process per pid.
Workload workload(const QString &id, const QList<int32_t> &pids, uint64_t footprint = 0)
{
    Workload w{id, id, {}, QStringLiteral("terminal"), {}, {}};
    for (int32_t pid : pids) {
        w.processes.append(process(pid, 1, QStringLiteral("/usr/bin/p") + QString::number(pid)));
        w.processes.last().footprint = footprint;
    }
    return w;
}

QStringList ids(const QList<Workload> &list)
{
    QStringList result;
    for (const Workload &w : list)
        result.append(w.id);
    return result;
}

// While the list holds still, a reading moves nothing that is drawn: rows
// keep their places whatever the reading's order, new rows come last, a
// workload that ended stays until the order catches up, and an unfolded
// workload's lines hold too, taking new processes only at or below the row
// pointed at.
TEST(WorkloadsRules, AHeldListKeepsItsRowsInPlaceAndTakesNewOnesBelowThePointer)
{
    const QList<Workload> shown{workload("alpha", {10, 11}), workload("korvane", {20}), workload("beta", {30, 31})};
    // The reading: gamma new at the top, korvane ended, orders changed,
    // alpha and beta with a new process each, figures changed.
    const QList<Workload> fresh{workload("gamma", {40}, 9), workload("beta", {31, 30, 32}, 7),
                                workload("alpha", {12, 11, 10}, 5)};
    const QSet<QString> unfolded{"alpha", "beta"};

    struct Case {
        qsizetype anchor;
        QList<int32_t> alpha;
        QList<int32_t> beta;
    };
    for (const Case &c : {Case{-1, {10, 11, 12}, {30, 31, 32}}, Case{0, {10, 11, 12}, {30, 31, 32}},
                          Case{2, {10, 11}, {30, 31, 32}}, Case{3, {10, 11}, {30, 31}}}) {
        SCOPED_TRACE(c.anchor);
        const QList<Workload> held = WorkloadList::held(shown, fresh, unfolded, c.anchor);
        EXPECT_EQ(ids(held), QStringList({"alpha", "korvane", "beta", "gamma"}));
        EXPECT_EQ(pids(held[0].processes), c.alpha);
        EXPECT_EQ(pids(held[2].processes), c.beta);
        // This reading's figures; the ended one keeps its last.
        EXPECT_EQ(held[0].processes[0].footprint, 5u);
        EXPECT_EQ(held[1], shown[1]);
        EXPECT_EQ(held[3], fresh[0]);
    }
    // Folded, a workload's processes are the reading's own: no line shows them.
    EXPECT_EQ(pids(WorkloadList::held(shown, fresh, {}, 0)[0].processes), QList<int32_t>({12, 11, 10}));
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
