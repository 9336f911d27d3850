// The dashboard's reusable views: geometry of the painted parts and the
// texts each view decides.
#include "app/dashboard/CoreBars.h"
#include "platform/RamSwap.h"
#include "app/dashboard/GraphicsMeter.h"
#include "app/dashboard/HeatIndicator.h"
#include "app/dashboard/MemoryGauge.h"
#include "app/dashboard/OverflowHatch.h"
#include "app/dashboard/WeekCard.h"
#include "app/dashboard/WorkloadCompactRow.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/Metric.h"
#include "kit/Theme.h"
#include "core/sampling/ProcessorSummary.h"
#include "DashboardSupport.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// A fixed instant, so that ages such as exactly seven days can be tested to the second.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Figures left out stay without a value, which the gauge must tell apart from 0 where it matters,
// as for occupied memory. The kernel's share is not a parameter; tests set unevictable on the
// result.
Sample memory(uint64_t physical, std::optional<uint64_t> occupied, std::optional<uint64_t> compressed = std::nullopt,
              std::optional<uint64_t> fileBacked = std::nullopt, std::optional<uint64_t> swap = std::nullopt)
{
    Sample s = plainSample(now);
    s.physical = physical;
    s.occupied = occupied;
    s.compressed = compressed;
    s.fileBacked = fileBacked;
    s.swap = swap;
    return s;
}

// Keeps the order of the parts, so one list comparison checks both the amounts and their places
// along the bar.
QList<uint64_t> bytesOf(const QList<MemoryGauge::Part> &parts)
{
    QList<uint64_t> bytes;
    for (const auto &p : parts)
        bytes.append(p.bytes);
    return bytes;
}

TEST(MemoryGauge, DrawsNothingWithoutAUsableReading)
{
    // The three unusable readings: no sample at all, a physical size of 0, which would be divided
    // by, and no occupied figure. The texts and the widget must agree with parts() that there is
    // nothing to draw.
    for (const std::optional<Sample> &sample :
         {std::optional<Sample>(), std::optional(memory(0, 4 * GiB)), std::optional(memory(16 * GiB, std::nullopt))}) {
        EXPECT_TRUE(MemoryGauge::parts(sample).isEmpty());
        EXPECT_TRUE(MemoryGauge::accessibleText(sample, 1 * GiB).isEmpty());
        MemoryGauge gauge(sample, 1 * GiB);
        EXPECT_FALSE(gauge.drawn());
        EXPECT_EQ(gauge.legend(), nullptr);
    }
}

TEST(MemoryGauge, SplitsOccupiedMemoryIntoItsParts)
{
    struct Case {
        const char *name;
        Sample sample;
        QList<uint64_t> bytes; // apps, compressed, kernel, cache, free
    };
    // Occupied is memory in use, without the cache the kernel can drop at
    // once: the cache is drawn out of the memory not in use. The kernel's own
    // memory is in use but not the apps'.
    Sample withKernel = memory(16 * GiB, 10 * GiB, 2 * GiB, 3 * GiB);
    withKernel.unevictable = 1536 * MiB;
    Sample kernelAboveOccupied = memory(16 * GiB, 4 * GiB, 1 * GiB);
    kernelAboveOccupied.unevictable = 5 * GiB;
    // Each part is capped by what is left. With kernel memory: 10 GiB in use less 2 compressed and
    // 1.5 kernel leaves the apps 6.5 GiB, or 6656 MiB. A kernel figure of 5 GiB is cut to the 3
    // left after compression. A cache of 6 GiB is cut to the 4 not in use, leaving 0 free. With 10
    // GiB occupied of 8, the amount not in use is 0 and does not wrap around. The gauge below
    // picks a case by its index, so new cases belong at the end.
    const QList<Case> cases{
        {"ordinary", memory(16 * GiB, 10 * GiB, 2 * GiB, 3 * GiB), {8 * GiB, 2 * GiB, 0, 3 * GiB, 3 * GiB}},
        {"kernel memory", withKernel, {6656 * MiB, 2 * GiB, 1536 * MiB, 3 * GiB, 3 * GiB}},
        {"kernel above what is left in use", kernelAboveOccupied, {0, 1 * GiB, 3 * GiB, 0, 12 * GiB}},
        {"compressed above occupied", memory(16 * GiB, 4 * GiB, 6 * GiB), {0, 4 * GiB, 0, 0, 12 * GiB}},
        {"no file cache figure", memory(16 * GiB, 10 * GiB, 2 * GiB), {8 * GiB, 2 * GiB, 0, 0, 6 * GiB}},
        {"file pages beyond what is not in use", memory(16 * GiB, 12 * GiB, 0, 6 * GiB), {12 * GiB, 0, 0, 4 * GiB, 0}},
        {"occupied above physical", memory(8 * GiB, 10 * GiB, 0, 1 * GiB), {10 * GiB, 0, 0, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytesOf(MemoryGauge::parts(c.sample)), c.bytes) << c.name;

    // Parts of 0 bytes stay out of the legend; the RAM total is always there.
    MemoryGauge gauge(cases[3].sample, 0); // compressed above occupied
    QStringList texts;
    // The gauge is never shown, so isVisible() would be false for all of its labels. isVisibleTo()
    // tells whether a label would appear if the gauge did.
    for (auto *label : gauge.legend()->findChildren<QLabel *>())
        if (label->isVisibleTo(&gauge))
            texts.append(label->text());
    EXPECT_TRUE(texts.contains(RamSwap::legend(RamSwap::here())));
    EXPECT_FALSE(texts.contains(QStringLiteral("Apps")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Kernel")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Cache")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Swap")));
    EXPECT_TRUE(texts.contains(QStringLiteral("16 GiB RAM")));
    // With 0 bytes to free the line is not built at all, so callers must expect a null pointer.
    EXPECT_EQ(gauge.canFreeLine(), nullptr);
}

TEST(MemoryGauge, GeometryOfSegmentsSwapOutlineAndDivider)
{
    // 16 GiB with 4 GiB of swap on a 500-wide row: memory takes 400.
    const Sample s = memory(16 * GiB, 8 * GiB, 4 * GiB, 4 * GiB, 4 * GiB);
    // The row is shared by size: 16 of the 20 GiB in total is 400 of 500. Apps, compressed, cache
    // and free are 4 GiB each, hence 100 wide before the gap.
    const auto g = MemoryGauge::geometry(s, 2 * GiB, 500);
    EXPECT_DOUBLE_EQ(g.memoryWidth, 400);
    ASSERT_EQ(g.segments.size(), 5);
    // Each part: its share of 400 less the 1.5 gap, the next 1.5 further on
    // (the kernel's part, 0 here, is 0 wide).
    EXPECT_DOUBLE_EQ(g.segments[0].width(), 100 - 1.5);
    EXPECT_DOUBLE_EQ(g.segments[1].x(), 100);
    EXPECT_DOUBLE_EQ(g.segments[2].width(), 0);
    // The empty kernel part still costs a gap: cache starts at 201.5 and ends at 300, and the free
    // part follows 1.5 later.
    EXPECT_DOUBLE_EQ(g.segments[4].x(), 300 + 1.5);
    EXPECT_DOUBLE_EQ(g.segments[4].width(), 100 - 1.5);
    ASSERT_TRUE(g.swap);
    // Swap's share is the remaining 100, of which the first 4 are the gap that holds the divider.
    EXPECT_DOUBLE_EQ(g.swap->x(), 404);
    EXPECT_DOUBLE_EQ(g.swap->width(), 96);
    ASSERT_TRUE(g.outline);
    EXPECT_DOUBLE_EQ(g.outline->x(), 2);
    // An eighth of 400 is 50, and the outline is inset by 2 at both ends.
    EXPECT_DOUBLE_EQ(g.outline->width(), 50 - 4); // 2 GiB of the 16
    EXPECT_DOUBLE_EQ(g.outline->height(), 20);
    EXPECT_DOUBLE_EQ(g.divider, 400.5);

    // Recoverable beyond apps and compressed: the outline covers only those.
    EXPECT_DOUBLE_EQ(MemoryGauge::geometry(s, 15 * GiB, 500).outline->width(), 200 - 4);
    // A sliver: at least 8 wide.
    EXPECT_DOUBLE_EQ(MemoryGauge::geometry(s, 1 * MiB, 500).outline->width(), 8);
    // Nothing to free means no outline, not one of minimum width.
    EXPECT_FALSE(MemoryGauge::geometry(s, 0, 500).outline);

    // No swap: the memory takes the row, the divider stands just past its end.
    const auto plain = MemoryGauge::geometry(memory(16 * GiB, 8 * GiB), 0, 320);
    EXPECT_DOUBLE_EQ(plain.memoryWidth, 320);
    EXPECT_FALSE(plain.swap);
    EXPECT_DOUBLE_EQ(plain.divider, 320.5);
    // Parts of 0 bytes keep their place as 0-wide rectangles, so four gaps remain.
    EXPECT_DOUBLE_EQ(plain.segments[1].width(), 0);
    // Apps end at 158.5 and the next part starts at 160; the three empty parts then add 1.5 each,
    // giving 164.5.
    EXPECT_DOUBLE_EQ(plain.segments[4].x(), 160 + 1.5 + 1.5 + 1.5);

    // Tiny swap: still 4 wide, reaching past the row's end.
    const auto tiny = MemoryGauge::geometry(memory(16 * GiB, 8 * GiB, std::nullopt, std::nullopt, 1024), 0, 320);
    // 1 KiB has a share of almost nothing. The gap still comes first, so the 4 wide mark begins
    // about 4 past the memory and ends beyond 320.
    EXPECT_DOUBLE_EQ(tiny.swap->width(), 4);
    EXPECT_GT(tiny.swap->right(), 320);
}

TEST(MemoryGauge, ReadsOutAmountsAndTintReplacesThePressureColour)
{
    const Sample s = memory(16 * GiB, 8 * GiB);
    // A missing swap figure is read out as 0 bytes. The trailing space belongs to the text: the
    // sentence about freeing follows it directly when there is something to free.
    EXPECT_EQ(MemoryGauge::accessibleText(s, 0),
              QStringLiteral("Memory: 8 GiB of 16 GiB in use, 0 bytes moved to disk. "));
    EXPECT_EQ(MemoryGauge::accessibleText(s, 512 * MiB),
              QStringLiteral("Memory: 8 GiB of 16 GiB in use, 0 bytes moved to disk. Korvane can free 512 MiB."));
    // The tint goes to the apps and compressed parts alone; kernel and cache keep the secondary
    // colour. Without a tint this plain sample gets the healthy colour.
    const auto tinted = MemoryGauge::parts(s, Theme::accent());
    EXPECT_EQ(tinted[0].color, Theme::accent());
    EXPECT_EQ(tinted[1].color, Theme::accent());
    EXPECT_EQ(tinted[2].color, Theme::secondary());
    EXPECT_EQ(tinted[3].color, Theme::secondary());
    EXPECT_EQ(MemoryGauge::parts(s)[0].color, Theme::healthy());
    MemoryGauge gauge(s, 512 * MiB);
    ASSERT_NE(gauge.canFreeLine(), nullptr);
    EXPECT_TRUE(gauge.canFreeLine()->findChild<QLabel *>()->text().endsWith(QStringLiteral("512 MiB")));
}

TEST(OverflowHatch, StripesEverySevenPointsRisingToTheRight)
{
    // Stripes start one height to the left of the rectangle, at -10, because each leans right by
    // its full height; starting at 0 would leave the upper left corner bare. The next after 18
    // would be 25, past the right edge of 20.
    const QPainterPath path = OverflowHatch::path(QRectF(0, 0, 20, 10));
    // x = -10, -3, 4, 11, 18: five stripes.
    EXPECT_EQ(path.toSubpathPolygons().size(), 5);
    // A stripe is a parallelogram 3 wide, listed from its lower left corner clockwise as drawn. It
    // reaches outside the rectangle on purpose.
    const QPolygonF first = path.toSubpathPolygons().first();
    EXPECT_EQ(first[0], QPointF(-10, 10));
    EXPECT_EQ(first[1], QPointF(0, 0));
    EXPECT_EQ(first[2], QPointF(3, 0));
    EXPECT_EQ(first[3], QPointF(-7, 10));
}

// Numbers the cores upwards from first, as the second group of a processor would have them, and
// gives all of them the same busy flag.
CoreGroup group(const QString &name, int first, const QList<std::optional<double>> &loads, bool busy = false)
{
    CoreGroup g{name, {}};
    for (int i = 0; i < loads.size(); ++i)
        g.cores.push_back(CoreLoad{first + i, loads[i], busy});
    return g;
}

TEST(CoreBars, BarWidthAndLevelHeight)
{
    struct Width {
        qreal width;
        int total, groups;
        qreal expected;
    };
    // Bars share what the gaps leave, held between 4 and 26. Ten cores in two groups have 8 gaps
    // of 3 inside the groups and one of 16 between them: 300 - 24 - 16 = 260, so 26 each. For 64
    // cores in 100 points the gaps alone take 202, and the negative remainder becomes 4.
    for (const Width &c : QList<Width>{
             {400, 1, 1, 26},                                  // one core: the upper limit
             {100, 64, 2, 4},                                  // many cores, narrow: the lower limit
             {300, 10, 2, (300 - 8 * 3 - 16) / 10.0},          // shared after the gaps
             {300, 0, 0, 26},                                  // no cores does not divide by zero
         })
        EXPECT_DOUBLE_EQ(CoreBars::barWidth(c.width, c.total, c.groups, 3, 16), c.expected) << c.width;

    // No reading, idle and a negative load all draw nothing. A load above 0 stays visible: 0.003
    // of 44 is 0.13, raised to 2. Loads above 1 stop at the full height.
    EXPECT_EQ(CoreBars::levelHeight(std::nullopt, 44), 0);
    EXPECT_EQ(CoreBars::levelHeight(0, 44), 0);
    EXPECT_EQ(CoreBars::levelHeight(-0.2, 44), 0);
    EXPECT_EQ(CoreBars::levelHeight(0.003, 44), 2);
    EXPECT_DOUBLE_EQ(CoreBars::levelHeight(0.5, 44), 22);
    EXPECT_EQ(CoreBars::levelHeight(1.7, 44), 44);
}

TEST(CoreBars, LaysOutGroupsAndLabelsEveryBar)
{
    CoreBars bars({group(QStringLiteral("Performance"), 0, {0.4, 0.9, std::nullopt}, true),
                   group(QString(), 3, {0.1})},
                  44, 3, 16);
    bars.resize(600, bars.sizeHint().height());
    bars.show();
    QApplication::processEvents();
    // The bars are 44 high; the other 24 belong to the captions below them.
    EXPECT_EQ(bars.height(), 44 + 24);
    const QList<QRect> rects = bars.barRects();
    ASSERT_EQ(rects.size(), 4);
    for (const QRect &r : rects) {
        EXPECT_EQ(r.width(), 26);
        EXPECT_EQ(r.height(), 44);
        EXPECT_EQ(r.top(), 0);
    }
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1 in the distance
    // between neighbours.
    EXPECT_EQ(rects[1].left() - rects[0].right() - 1, 3);
    // The second group starts after the first column (bars or caption, the wider) and the group gap.
    EXPECT_GE(rects[3].left() - rects[2].right() - 1, 16);
    // Cores are counted from 1 within their group: the core numbered 3 is the first of the second
    // group and reads as core 1. A group without a name drops the name from the text, and its
    // caption gives the count.
    EXPECT_EQ(bars.bars()[0]->toolTip(), QStringLiteral("Performance core 1, 40% busy"));
    EXPECT_EQ(bars.bars()[2]->toolTip(), QStringLiteral("Performance core 3, no reading"));
    EXPECT_EQ(bars.bars()[3]->accessibleName(), QStringLiteral("Core 1, 10% busy"));
    EXPECT_EQ(static_cast<QLabel *>(bars.captions()[1])->text(), QStringLiteral("1 core"));

    // Sixty-four cores in 200 points: 4 wide each, running past the right edge.
    CoreBars many({group(QStringLiteral("Performance"), 0, QList<std::optional<double>>(64, 0.5))}, 44, 3, 16);
    many.resize(200, many.sizeHint().height());
    many.show();
    QApplication::processEvents();
    // 64 bars of 4 and 63 gaps of 3 need 445 points. The minimum width wins over fitting, so the
    // last bar ends beyond 200.
    EXPECT_EQ(many.barRects().first().width(), 4);
    EXPECT_GT(many.barRects().last().right(), 200);
}

TEST(GraphicsMeter, SaysWhyThereIsNoFigure)
{
    GPUReading loaded;
    loaded.utilization = 99.5;
    loaded.model = QStringLiteral("Radeon 780M");
    loaded.coreCount = 1;
    GPUReading bare;
    struct Case {
        const char *name;
        std::optional<GPUReading> gpu;
        bool enabled, waiting;
        std::optional<QString> message;
    };
    // The order of the checks shows here: being turned off wins over both a reading at hand and
    // waiting. Waiting only changes the wording when there is no reading. A chip that reports no
    // load gets no message from unavailable(); accessibleText() then takes its words from
    // ProcessorSummary.
    const QList<Case> cases{
        {"off", loaded, false, true, QStringLiteral("Graphics readings are turned off in Preferences")},
        {"waiting", std::nullopt, true, true, QStringLiteral("Graphics chip load isn't available yet")},
        {"no chip", std::nullopt, true, false, QStringLiteral("Graphics chip load isn't available on this computer")},
        {"no load", bare, true, false, std::nullopt},
        {"load", loaded, true, false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GraphicsMeter::unavailable(c.gpu, c.enabled, c.waiting), c.message) << c.name;

    // Rounded to whole percent, so 99.5 already reads as 100%.
    EXPECT_EQ(GraphicsMeter::percent(99.5), QStringLiteral("100%"));
    EXPECT_EQ(GraphicsMeter::percent(36.4), QStringLiteral("36%"));
    EXPECT_EQ(GraphicsMeter::chipDetail(loaded), QStringLiteral("Radeon 780M, 1 graphics core"));
    GPUReading cores;
    cores.coreCount = 10;
    // Without a model name the detail is the core count alone, and the comma goes too.
    EXPECT_EQ(GraphicsMeter::chipDetail(cores), QStringLiteral("10 graphics cores"));
    EXPECT_EQ(GraphicsMeter::helpText(std::nullopt), QStringLiteral("How busy the graphics chip is."));
    EXPECT_EQ(GraphicsMeter::helpText(loaded),
              QStringLiteral("How busy the graphics chip is. Radeon 780M, 1 graphics core."));
    EXPECT_EQ(GraphicsMeter::accessibleText(bare, true, false), ProcessorSummary::graphics(bare));
    // The reason replaces the load even though there is one, but the chip is still named after it.
    EXPECT_EQ(GraphicsMeter::accessibleText(loaded, false, false),
              QStringLiteral("Graphics readings are turned off in Preferences. Radeon 780M, 1 graphics core"));

    // The load shows as a figure and a bar; without one, no figure.
    GraphicsMeter withLoad(loaded, true, false);
    QStringList texts;
    for (auto *label : withLoad.findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("100%")));
    GraphicsMeter withoutLoad(bare, true, false);
    // Looks for any percent sign at the end of a label, so a made-up 0% would fail as well.
    for (auto *label : withoutLoad.findChildren<QLabel *>())
        EXPECT_FALSE(label->text().endsWith(QLatin1Char('%')));
}

TEST(WorkloadCompactRow, BarFractionAndDetailLine)
{
    // The bar compares a workload with the largest one given. It stops at 1 when the workload is
    // larger, and a largest of 0 gives 0 or 1 without dividing.
    EXPECT_DOUBLE_EQ(WorkloadCompactRow::fraction(512, 1024), 0.5);
    EXPECT_DOUBLE_EQ(WorkloadCompactRow::fraction(4096, 1024), 1);
    EXPECT_DOUBLE_EQ(WorkloadCompactRow::fraction(0, 0), 0);
    EXPECT_DOUBLE_EQ(WorkloadCompactRow::fraction(3, 0), 1);

    EXPECT_EQ(WorkloadCompactRow::detail(workload(QStringLiteral("node"), 1, GiB, 12)),
              QStringLiteral("1 process \u00b7 12% CPU"));
    EXPECT_EQ(WorkloadCompactRow::detail(workload(QStringLiteral("node"), 0, GiB, 0)),
              QStringLiteral("0 processes \u00b7 0% CPU"));
    // The helper takes the CPU load per process: two at 125 add up to 250%, so a total above 100
    // is shown uncapped.
    EXPECT_EQ(WorkloadCompactRow::detail(workload(QStringLiteral("cargo"), 2, GiB, 125)),
              QStringLiteral("2 processes \u00b7 250% CPU"));
    // Processes without any memory figure show a dash rather than 0 bytes, and an empty bar.
    const Workload silent = workload(QStringLiteral("sshd"), 2, 0, 0);
    EXPECT_EQ(WorkloadCompactRow::memoryText(silent), QStringLiteral("\u2014"));
    WorkloadCompactRow row(silent, GiB);
    EXPECT_DOUBLE_EQ(row.meter()->fraction(), 0);
}

// Sets just what the week card looks at, plus a fresh id so that no two receipts are alike.
Receipt receipt(const QDateTime &date, uint64_t freed, bool confirmed, Pressure before, Pressure after)
{
    Receipt r;
    r.id = QUuid::createUuid();
    r.date = date;
    r.freedBytes = freed;
    r.confirmed = confirmed;
    r.before.pressure = before;
    r.after.pressure = after;
    return r;
}

TEST(WeekCard, CountsTheLastSevenDaysBothEndsIncluded)
{
    // Inside a page, as it is shown.
    QWidget page;
    // The parent matters to the checks: Qt counts a widget without one as hidden until it is
    // shown, so isHidden() would not tell what the card decided. The page also deletes the cards
    // made with new.
    RecoveryLedger ledger;
    EXPECT_TRUE((new WeekCard(ledger, now, &page))->isHidden());

    // Seven days are 604,800 seconds; one second more is out, and a card with nothing to count
    // hides itself.
    ledger.receipts = {receipt(now.addSecs(-604'801), GiB, true, Pressure::critical, Pressure::normal)};
    EXPECT_TRUE((new WeekCard(ledger, now, &page))->isHidden());

    // Exactly seven days old counts; nothing freed that could be measured.
    ledger.receipts = {receipt(now.addSecs(-604'800), 0, false, Pressure::normal, Pressure::normal)};
    {
        WeekCard card(ledger, now, &page);
        EXPECT_FALSE(card.isHidden());
        ASSERT_EQ(card.slots().size(), 3);
        // A fix that freed nothing and was not confirmed still counts as one run.
        EXPECT_EQ(static_cast<Metric *>(card.slots()[0])->valueText()->text(), QStringLiteral("0 bytes"));
        EXPECT_EQ(static_cast<Metric *>(card.slots()[1])->valueText()->text(), QStringLiteral("1"));
        // With no rescue to report the third slot is still there, but as a plain widget at most 1
        // high, so code must not assume a Metric in it.
        EXPECT_EQ(qobject_cast<Metric *>(card.slots()[2]), nullptr);
        EXPECT_EQ(card.slots()[2]->maximumHeight(), 1);
        EXPECT_EQ(card.accessibleName(),
                  QStringLiteral("Korvane ran 1 fix this week. It freed no memory that could be measured."));
    }

    // At critical memory: confirmed, critical before, 256 MiB or more, back to normal or elevated.
    const uint64_t rescue = WeeklySummary::minimumRescue;
    // The first two count. The others miss one condition each: a byte too little, not confirmed,
    // and still critical afterwards. That makes 2.
    ledger.receipts = {
        receipt(now.addSecs(-60), rescue, true, Pressure::critical, Pressure::normal),
        receipt(now.addSecs(-50), rescue, true, Pressure::critical, Pressure::warning),
        receipt(now.addSecs(-40), rescue - 1, true, Pressure::critical, Pressure::normal),
        receipt(now.addSecs(-30), rescue, false, Pressure::critical, Pressure::normal),
        receipt(now.addSecs(-20), rescue, true, Pressure::critical, Pressure::critical),
    };
    WeekCard card(ledger, now);
    auto *third = qobject_cast<Metric *>(card.slots()[2]);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->valueText()->text(), QStringLiteral("2"));
    EXPECT_FALSE(third->toolTip().isEmpty());
}

TEST(HeatIndicator, WordsColourAndConsequence)
{
    EXPECT_EQ(HeatIndicator::word(std::nullopt), QStringLiteral("Unavailable"));
    EXPECT_EQ(HeatIndicator::word(Heat::veryHot), QStringLiteral("Very hot"));
    // The consequence is joined on with a dash only where the level has one; an unknown heat ends
    // after the word.
    EXPECT_EQ(HeatIndicator::accessibleText(Heat::hot),
              QStringLiteral("Heat: Hot \u2014 Linux is slowing your computer to cool down"));
    EXPECT_EQ(HeatIndicator::accessibleText(std::nullopt), QStringLiteral("Heat: Unavailable"));
    // Counts labels that would appear if the indicator did, since none of these is ever shown. A
    // hidden consequence label is left out whether or not it still exists.
    const auto shownLabels = [](const QWidget &widget) {
        const QList<QLabel *> labels = widget.findChildren<QLabel *>();
        return std::count_if(labels.cbegin(), labels.cend(), [&widget](QLabel *l) { return l->isVisibleTo(&widget); });
    };
    HeatIndicator cool(Heat::cool);
    EXPECT_EQ(shownLabels(cool), 2); // label and value, no consequence
    HeatIndicator hot(Heat::hot);
    EXPECT_EQ(shownLabels(hot), 3);
    // The same indicator at the next reading.
    hot.update(Heat::cool);
    // Guards against the slowing-down text staying behind after the computer has cooled.
    EXPECT_EQ(shownLabels(hot), 2);
}

} // namespace
} // namespace korvane::test
