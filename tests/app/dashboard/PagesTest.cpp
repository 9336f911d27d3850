// The three dashboard pages and the processor card on a model fed with
// prepared readings: what they show, and what their controls change.
#include "DashboardSupport.h"
#include "app/dashboard/CoreBars.h"
#include "app/dashboard/HistoryPage.h"
#include "app/dashboard/MemoryModelsPage.h"
#include "app/dashboard/PressureChart.h"
#include "app/shared/ChartView.h"
#include "app/dashboard/ProcessorCard.h"
#include "app/dashboard/SystemActivityPage.h"
#include "app/dashboard/WorkloadCompactRow.h"
#include "app/model/ModelFixture.h"
#include "app/model/OnDeviceModel.h"
#include "app/model/ReadOuts.h"
#include "core/sampling/ProcessorSummary.h"
#include "kit/EmptyState.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMap>
#include <QChartView>
#include <QDateTimeAxis>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

namespace korvane::test {
namespace {

// Tests feed a model prepared readings, run the event loop, and compare what a page then shows
// with what was fed, or what a click changed in the model's selection. The order matters: the
// source is set first, a tick collects from it, and the page is looked at after the rebuild that
// follows. Static helpers of the pages are also called directly with hand-made samples, which
// needs no page. The later tests check what must not change: focus, scroll position, row widgets,
// paints and row geometry, the last two through event filters on the whole application.
QPushButton *button(const QWidget *page, const QString &text)
{
    // The search goes through nested children and includes hidden buttons. The text must match
    // exactly, and the first match wins.
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    // Callers that click the result at once rely on the button being there; a test that is unsure
    // has to check for null first.
    return nullptr;
}

// Adds two steps to the model fixture: choosing what coming readings hold, and taking one reading
// through to a rebuilt page.
class Pages : public ModelFixture {
protected:
    // Readings from now on: the sample the function makes, these workloads.
    void feed(std::function<Sample(const QDateTime &)> sample, QList<Workload> workloads = {},
              ProcessorReading processor = {})
    {
        // Captured by value, because the source is called for later readings, after this call has
        // returned. Only the sample is remade from the time; workloads and processor figures
        // repeat until the next feed.
        readings.set([sample, workloads, processor](const QDateTime &now) {
            return Collection{sample(now), {}, workloads, processor};
        });
    }
    // One tick a minute later, and the page's rebuild after it.
    void nextTick(AppModel &model)
    {
        // The clock moves before the tick so that the new reading is a minute younger than the
        // last. Settling comes last, since the page rebuilds after the tick and would otherwise
        // still show old figures.
        clock.advance(60);
        tick(model);
        settle();
    }
};

// Covers the state with no sample at all, both on a built page and through the static helpers
// given nullopt.
TEST_F(Pages, SystemActivityBeforeTheFirstReading)
{
    // Held before the model exists, so the page is built while there is still no sample.
    readings.hold();
    AppModel model(environment());
    SystemActivityPage page(model);
    const QStringList texts = labelTexts(&page);
    // The page uses this machine's core count, so the expected text does too. The checks with a
    // fixed 8 spell out the wording itself.
    EXPECT_TRUE(texts.contains(SystemActivityPage::headlineDetail(std::nullopt, QThread::idealThreadCount())));
    EXPECT_TRUE(texts.filter(QStringLiteral("Updated ")).isEmpty());
    EXPECT_TRUE(SystemActivityPage::headlineDetail(std::nullopt, 8).startsWith(QStringLiteral("\u2014 memory \u00b7 8 cores")));
    // Without a sample the process count reads 0, while the memory figure reads as a dash.
    EXPECT_TRUE(SystemActivityPage::headlineDetail(std::nullopt, 8).endsWith(QStringLiteral(" 0 processes")));
    EXPECT_EQ(SystemActivityPage::headlineSymbol(std::nullopt), QStringLiteral("leaf"));

    // The last argument is the graphics preference: true here gives a plain dash for the missing
    // figure, while false gives the caption "Off in Preferences" in the next test.
    const auto metrics = SystemActivityPage::metrics(std::nullopt, {}, true);
    QStringList values;
    for (const auto &m : metrics)
        values.append(m.value);
    EXPECT_EQ(values, (QStringList{QStringLiteral("\u2014"), QStringLiteral("Unavailable"), QStringLiteral("\u2014"),
                                   QStringLiteral("\u2014")}));
    // Index 1 is pressure and index 3 the thermal state. Missing pressure is greyed; a missing
    // thermal state sets no colour of its own.
    EXPECT_EQ(metrics[1].color, std::optional<ThemeColor>(Theme::secondary()));
    EXPECT_FALSE(metrics[3].color);

    for (const auto &[label, value] : SystemActivityPage::memoryRows(std::nullopt))
        EXPECT_EQ(value, QStringLiteral("\u2014")) << label.toStdString();
    // An absent sample gives an empty meter, not a full one.
    EXPECT_EQ(SystemActivityPage::memoryFraction(std::nullopt), 0);
    // The workloads list is still loading; the chart waits for history.
    EXPECT_TRUE(texts.contains(QStringLiteral("Reading\u2026")));
    EXPECT_TRUE(texts.contains(QStringLiteral("No history yet")));
    auto *badge = page.findChild<StatusBadge *>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("Unavailable"));
    EXPECT_EQ(badge->color(), Theme::secondary());
    // Undoes the hold from the top before the page, and then the model, go out of scope.
    readings.openAll();
}

// One sample is changed step by step and passed to the static helpers, so each check depends on
// the fields set above it.
TEST_F(Pages, SystemActivityMetricColoursAndMemoryMeter)
{
    Sample s = plainSample(clock.now());
    s.pressure = Pressure::normal;
    s.thermal = QStringLiteral("Warm");
    s.occupied = 40 * GiB; // above the 16 installed
    const auto metrics = SystemActivityPage::metrics(s, {s}, false);
    EXPECT_FALSE(metrics[1].color); // normal pressure: primary value
    EXPECT_EQ(metrics[2].caption, QStringLiteral("Off in Preferences"));
    EXPECT_EQ(metrics[2].value, QStringLiteral("\u2014"));
    EXPECT_EQ(metrics[3].color, std::optional<ThemeColor>(Theme::warning()));
    // 40 GiB of 16 would be 2.5; the fraction stops at 1 so that the meter can't overfill.
    EXPECT_EQ(SystemActivityPage::memoryFraction(s), 1);
    // With nothing installed on record the division has no valid divisor. The result must still be
    // a plain 1, not infinity or NaN.
    s.physical = 0;
    s.occupied = 3;
    EXPECT_EQ(SystemActivityPage::memoryFraction(s), 1);
    // The normal state takes no colour, unlike "Warm" above.
    s.thermal = Sample::thermalNormal;
    s.pressure = Pressure::unknown;
    const auto unknown = SystemActivityPage::metrics(s, {s}, true);
    EXPECT_FALSE(unknown[3].color);
    // An unknown pressure inside a sample reads the same as having no sample, and it keeps the
    // calm headline symbol too.
    EXPECT_EQ(unknown[1].value, QStringLiteral("Unavailable"));
    EXPECT_EQ(SystemActivityPage::headlineSymbol(s), QStringLiteral("leaf"));
    s.pressure = Pressure::critical;
    EXPECT_EQ(SystemActivityPage::headlineSymbol(s), QStringLiteral("waveform.path.ecg"));
}

// Follows one page through several clicks in turn; each step starts from the selection the
// previous one left.
TEST_F(Pages, SystemActivityListsFiveWorkloadsAndLeadsToOtherPages)
{
    QList<Workload> eight;
    // Footprints fall from 8 GiB for app0 to 1 GiB for app7, so the five largest are app0 to app4.
    // Process ids start 100 apart and don't collide.
    for (int i = 0; i < 8; ++i)
        eight.append(workload(QStringLiteral("app%1").arg(i), 1, uint64_t(8 - i) * GiB, 5, 100 * (i + 1)));
    feed([](const QDateTime &now) { return plainSample(now); }, eight);
    const auto model = start();
    // Set beforehand to show that "View all" changes the page and leaves the search alone.
    model->selection().setSearch(QStringLiteral("kept"));
    SystemActivityPage page(*model);
    page.refreshNow();
    const QList<WorkloadCompactRow *> rows = page.findChildren<WorkloadCompactRow *>();
    // Stops the test on a wrong count, because the lines below index up to row 4.
    ASSERT_EQ(rows.size(), 5);
    // Every bar against the first, largest one.
    EXPECT_DOUBLE_EQ(rows[0]->meter()->fraction(), 1);
    // app4 has 4 GiB against app0's 8, so its bar is half full.
    EXPECT_DOUBLE_EQ(rows[4]->meter()->fraction(), 4.0 / 8.0);

    button(&page, QStringLiteral("View all"))->click();
    EXPECT_EQ(model->selection().page(), Page::workloads);
    EXPECT_EQ(model->selection().search(), QStringLiteral("kept"));

    // Leaves the workloads page first; otherwise the row's click could not be seen to lead back
    // there.
    model->selection().setPage(Page::metrics);
    settle();
    // Rows are looked up again after the settle instead of reusing the list from above. Row 2 is
    // app2, whose name becomes the search.
    page.findChildren<WorkloadCompactRow *>()[2]->click();
    EXPECT_EQ(model->selection().search(), QStringLiteral("app2"));
    EXPECT_EQ(model->selection().page(), Page::workloads);

    // No grower: "Inspect" clears the search.
    settle();
    // The next click depends on this: with a growing workload, an empty search would not be the
    // result to expect.
    ASSERT_FALSE(ReadOuts::topGrowth(*model));
    EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("Summary")));
    button(&page, QStringLiteral("Inspect"))->click();
    // The search held "app2" from the row click, so an empty one shows that the button cleared it.
    EXPECT_EQ(model->selection().search(), QString());

    settle();
    button(&page, QStringLiteral("Open History"))->click();
    EXPECT_EQ(model->selection().page(), Page::timeline);
    // The counterpart of the test without a reading, where no "Updated" text may appear.
    EXPECT_FALSE(labelTexts(&page).filter(QStringLiteral("Updated ")).isEmpty());
}

// Keyboard users would lose their place if a reading replaced the button they are on.
TEST_F(Pages, AReadingKeepsKeyboardFocusOnTheSameControl)
{
    const auto model = start();
    SystemActivityPage page(*model);
    page.show();
    // A widget has focus only inside the active window, so the page must be shown and activated
    // before focus is set.
    QApplication::setActiveWindow(&page);
    QPushButton *before = button(&page, QStringLiteral("Open History"));
    before->setFocus();
    nextTick(*model);
    QPushButton *after = button(&page, QStringLiteral("Open History"));
    ASSERT_NE(after, nullptr);
    // The same pointer means the button was kept through the rebuild, not replaced by one with
    // equal text.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(after->hasFocus());
}

// A line needs two points, so one CPU reading gives the waiting text and the second gives the
// chart.
TEST_F(Pages, HistoryWaitsForTwoCpuReadingsThenDrawsTheChart)
{
    feed([](const QDateTime &now) {
        Sample s = plainSample(now);
        s.cpu = 30;
        return s;
    });
    const auto model = start();
    HistoryPage page(*model);
    page.show();
    // Charts made ahead of their readings wait hidden.
    const auto charts = [&page] {
        // Counts by visibility relative to the page, since chart views can exist before they have
        // anything to draw.
        const QList<QChartView *> views = page.findChildren<QChartView *>();
        return std::count_if(views.cbegin(), views.cend(), [&page](QChartView *v) { return v->isVisibleTo(&page); });
    };
    EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("Waiting for readings\u2026")));
    // Starting the model has given one reading so far.
    EXPECT_EQ(charts(), 0);

    nextTick(*model);
    EXPECT_FALSE(labelTexts(&page).contains(QStringLiteral("Waiting for readings\u2026")));
    // The pressure chart and the CPU chart.
    EXPECT_EQ(charts(), 2);

    // Clearing brings back both placeholders without another tick; settling is enough.
    model->clearHistory();
    settle();
    EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("Waiting for readings\u2026")));
    EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("No events yet")));
}

// Events are added oldest first and must be listed the other way round. The technical detail text
// is turned into plain words on the way.
TEST_F(Pages, HistoryListsEventsNewestFirstInReadableWords)
{
    const auto model = start();
    model->addEvent(QStringLiteral("Older"), QStringLiteral("Stopped node \u00b7 PID 1,234"), QStringLiteral("action"));
    model->addEvent(QStringLiteral("Newest"), QStringLiteral("renice: nice -5 applied"), QStringLiteral("Pressure"));
    HistoryPage page(*model);
    const QStringList texts = labelTexts(&page);
    EXPECT_LT(texts.indexOf(QStringLiteral("Newest")), texts.indexOf(QStringLiteral("Older")));
    EXPECT_TRUE(texts.contains(QStringLiteral("You changed a priority.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Stopped node")));

    struct Case {
        const char *detail;
        const char *readable;
    };
    for (const Case &c : QList<Case>{
             {"Stopped node \u00b7 PID 1,234", "Stopped node"},
             {"a \u00b7 PID 12 and b \u00b7 PID 3,456,7", "a and b"},
             {"nice\t10 before \u00b7 PID 4", "You changed a priority."},
             {"Ran nice -n 5", "Ran nice -n 5"},
             {"PID 12 without its dot", "PID 12 without its dot"},
         })
        EXPECT_EQ(HistoryPage::readableDetail(QString::fromUtf8(c.detail)), QString::fromUtf8(c.readable)) << c.detail;

    EXPECT_EQ(HistoryPage::eventSymbol(QStringLiteral("pressure")), QStringLiteral("waveform.path.ecg"));
    EXPECT_EQ(HistoryPage::eventColor(QStringLiteral("pressure")), Theme::warning());
    // Kinds are compared with their case: "Pressure" is not "pressure" and falls back to the
    // neutral symbol and colour.
    EXPECT_EQ(HistoryPage::eventSymbol(QStringLiteral("Pressure")), QStringLiteral("circle.dotted"));
    EXPECT_EQ(HistoryPage::eventColor(QStringLiteral("Pressure")), Theme::secondary());
    EXPECT_EQ(HistoryPage::eventSymbol(QStringLiteral("growth")), QStringLiteral("chart.line.uptrend.xyaxis"));
    EXPECT_EQ(HistoryPage::eventSymbol(QStringLiteral("action")), QStringLiteral("checkmark.circle"));
}

// A chart view exists only while at least two readings lie inside the window. Each check builds a
// new chart, so it reads the model's history as it is at that moment.
TEST_F(Pages, PressureChartTakesReadingsOfTheLastHalfHourOnly)
{
    feed([](const QDateTime &now) { return plainSample(now); });
    const auto model = start();
    EXPECT_EQ(PressureChart(*model).chartView(), nullptr);
    nextTick(*model);
    EXPECT_NE(PressureChart(*model).chartView(), nullptr);
    // Both readings age past 30 minutes: the placeholder again.
    clock.advance(1800);
    // The clock moves without a tick, so no new reading arrives. The readings are now 31 and
    // exactly 30 minutes old, and one exactly at the limit is already left out.
    EXPECT_EQ(PressureChart(*model).chartView(), nullptr);
}

// Readings every 5 s move the chart's time axis only when its round ends
// move (at most twice in a minute here), not at every reading.
TEST_F(Pages, PressureChartMovesItsTimeAxisOnlyPastItsRoundEnds)
{
    feed([](const QDateTime &now) { return plainSample(now); });
    const auto model = start();
    // The second reading is needed for a chart view, and with it an axis, to exist.
    nextTick(*model);
    PressureChart chart(*model);
    ASSERT_NE(chart.chartView(), nullptr);
    // The axis is fetched once and watched through all updates, so the chart has to change this
    // object and not swap it for another.
    const QList<QAbstractAxis *> axes = chart.chartView()->chart()->axes(Qt::Horizontal);
    ASSERT_EQ(axes.size(), 1);
    auto *axis = qobject_cast<QDateTimeAxis *>(axes.constFirst());
    ASSERT_NE(axis, nullptr);
    int moved = 0;
    QObject::connect(axis, &QDateTimeAxis::rangeChanged, [&moved] { ++moved; });
    // Twelve steps of 5 s make one minute.
    for (int i = 0; i < 12; ++i) {
        clock.advance(5);
        tick(*model);
        settle();
        chart.update(*model);
        // The right end may trail the clock by no more than one reading interval, so saving axis
        // moves can't push the newest reading far out of view.
        EXPECT_GE(axis->max(), clock.now().addSecs(-5));
    }
    EXPECT_LE(moved, 2);
}

// Goes from the static helpers to a page without a reading, then to a page with one.
TEST_F(Pages, MemoryModelsSummaryAndDeveloperTools)
{
    EXPECT_EQ(MemoryModelsPage::summary(std::nullopt).title, QStringLiteral("Memory pressure unavailable"));
    Sample s = plainSample(clock.now());
    s.pressure = Pressure::unknown;
    // Unknown pressure and no sample share one title, so the page never presents a guess as a
    // reading.
    EXPECT_EQ(MemoryModelsPage::summary(s).title, QStringLiteral("Memory pressure unavailable"));
    EXPECT_EQ(MemoryModelsPage::summary(s).tint, Theme::secondary());
    s.pressure = Pressure::normal;
    EXPECT_EQ(MemoryModelsPage::summary(s).detail, QStringLiteral("Linux reports normal memory pressure."));
    s.pressure = Pressure::critical;
    EXPECT_EQ(MemoryModelsPage::summary(s).tint, Theme::critical());

    // firefox comes first in the list and has the most processes, but it isn't a developer tool
    // and must be left out.
    QList<Workload> all{workload(QStringLiteral("firefox"), 9, 3 * GiB, 1)};
    // node0 has 6 GiB and node5 has 1 GiB, already in falling order. Their process ids stay below
    // firefox's, which start at 1000.
    for (int i = 0; i < 6; ++i)
        all.append(workload(QStringLiteral("node%1").arg(i), i == 0 ? 1 : 2, uint64_t(6 - i) * GiB, 1, 100 * (i + 1)));
    const QList<Workload> tools = MemoryModelsPage::developerTools(all);
    // Six tools qualify and four are kept, node0 to node3.
    ASSERT_EQ(tools.size(), 4);
    EXPECT_EQ(tools[0].name, QStringLiteral("node0"));
    EXPECT_EQ(tools[3].name, QStringLiteral("node3"));
    EXPECT_EQ(MemoryModelsPage::processCount(1), QStringLiteral("1 process"));
    EXPECT_EQ(MemoryModelsPage::processCount(2), QStringLiteral("2 processes"));
    // The total is known and the graphics share is not, so only the share becomes a dash.
    EXPECT_EQ(MemoryModelsPage::modelDetail({QStringLiteral("llama3"), 4 * GiB, std::nullopt}),
              QStringLiteral("4 GiB \u00b7 \u2014 on the graphics chip"));

    // Before the first reading: nothing running, nothing to explain.
    readings.hold();
    auto waiting = std::make_unique<AppModel>(environment());
    {
        // The inner block destroys this page before the held reading is let through.
        MemoryModelsPage page(*waiting);
        EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("No developer tools are running.")));
        EXPECT_FALSE(button(&page, QStringLiteral("Explain on this computer"))->isEnabled());
        EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("Not checked")));
    }
    readings.openAll();
    waitForLoop(*waiting);

    feed([](const QDateTime &now) { return plainSample(now); }, all);
    const auto model = start();
    // Switched on so that the click on a tool can be seen to switch it off again.
    model->selection().setDevelopersOnly(true);
    MemoryModelsPage page(*model);
    // No on-device model on Linux: the button stays off and the page says why.
    QPushButton *explain = button(&page, QStringLiteral("Explain on this computer"));
    EXPECT_EQ(explain->isEnabled(), OnDeviceModel::available);
    EXPECT_EQ(explain->toolTip(), OnDeviceModel::unavailableReason);
    EXPECT_TRUE(labelTexts(&page).contains(OnDeviceModel::unavailableReason));
    EXPECT_FALSE(labelTexts(&page).contains(QStringLiteral("firefox")));
    // The object name is "inspect:" followed by the workload's id, which the builder makes as
    // "app:" plus the name.
    page.findChild<QPushButton *>(QStringLiteral("inspect:app:node1"))->click();
    EXPECT_EQ(model->selection().search(), QStringLiteral("node1"));
    EXPECT_FALSE(model->selection().developersOnly());
    EXPECT_EQ(model->selection().page(), Page::workloads);
}

// Runs a real exchange over the loopback address, first with the server answering and then with it
// closed.
TEST_F(Pages, CheckOllamaShowsTheLoadedModelAndSaysWhenTheServerIsGone)
{
    FakeModelServer server;
    AppModel::Environment env = environment();
    // The first start listens on port 0, so the system picks a free port and the real number comes
    // back. That has to happen before the model takes the environment.
    env.ollamaPort = server.start();
    // A server that failed to listen reports port 0.
    ASSERT_NE(env.ollamaPort, 0);
    const auto model = start(std::move(env));
    MemoryModelsPage page(*model);
    page.show();
    EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("Loaded models appear here after a check.")));

    button(&page, QStringLiteral("Check Ollama"))->click();
    // Server and page share this thread, so the loop has to keep running for the request to be
    // answered and the reply shown.
    ASSERT_TRUE(spinUntil([&] { return labelTexts(&page).contains(QStringLiteral("llama3.2:3b")); }));
    const QStringList texts = labelTexts(&page);
    EXPECT_TRUE(texts.contains(QStringLiteral("3 GiB \u00b7 2 GiB on the graphics chip")));
    EXPECT_FALSE(texts.filter(QStringLiteral("Connected \u00b7 checked ")).isEmpty());
    // The click leaves the model's name pending in the local models' state, where the next lines
    // look for it.
    page.findChild<QPushButton *>(QStringLiteral("unload:llama3.2:3b"))->click();
    ASSERT_TRUE(model->localModels().pendingUnload());
    EXPECT_EQ(model->localModels().pendingUnload()->name, QStringLiteral("llama3.2:3b"));

    // Closing ends listening on the port the model still uses, so the next check finds no server
    // there.
    server.stop();
    settle();
    button(&page, QStringLiteral("Check Ollama"))->click();
    ASSERT_TRUE(spinUntil([&] {
        return labelTexts(&page).contains(QStringLiteral("Ollama is not available on this computer"));
    }));
    // A failed check must also drop the earlier list; otherwise a model would still look loaded on
    // a server that is gone.
    EXPECT_FALSE(labelTexts(&page).contains(QStringLiteral("llama3.2:3b")));
    EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("Loaded models appear here after a check.")));
}

// Checks the card without a reading, then wide, then stacked, then with graphics readings turned
// off.
TEST_F(Pages, ProcessorCardPicksItsLayoutFromItsWidth)
{
    readings.hold();
    AppModel waiting(environment());
    {
        // The block ends the card's life before the held reading is released.
        ProcessorCard card(waiting);
        EXPECT_TRUE(labelTexts(&card).contains(QStringLiteral("Processor load isn't available yet")));
        // Without a reading the bars don't exist at all; they are not merely hidden.
        EXPECT_EQ(card.findChild<CoreBars *>(), nullptr);
        EXPECT_TRUE(labelTexts(&card).contains(QStringLiteral("Graphics chip load isn't available yet")));
        EXPECT_FALSE(labelTexts(&card).contains(QStringLiteral("Graphics memory")));
    }
    readings.openAll();
    waitForLoop(waiting);

    ProcessorReading reading;
    // Two cores, one at 0.9 and marked busy, one at 0.1 and not. With the busy count of 1 this
    // gives "1 of 2", and cargo is the only workload to name.
    reading.groups = {CoreGroup{QStringLiteral("Performance"), {{0, 0.9, true}, {1, 0.1, false}}}};
    reading.busyCount = 1;
    GPUReading gpu;
    gpu.utilization = 12;
    gpu.memoryInUse = 512 * MiB;
    reading.gpu = gpu;
    feed([](const QDateTime &now) { return plainSample(now); },
         {workload(QStringLiteral("cargo"), 1, GiB, 90)}, reading);
    const auto model = start();
    ProcessorCard card(*model);
    card.resize(900, 400);
    card.show();
    // Lets the show and resize events through before the layout is read.
    QApplication::processEvents();
    EXPECT_TRUE(card.showsWide());
    const QStringList wide = labelTexts(&card);
    EXPECT_TRUE(wide.contains(QStringLiteral("1 of 2 processor cores is busy, mostly cargo")));
    EXPECT_TRUE(wide.contains(QStringLiteral("Graphics memory")));
    ASSERT_NE(card.findChild<CoreBars *>(), nullptr);

    // Exactly the two minimum widths added together is still too narrow for the wide layout.
    card.resize(ProcessorCard::barsMinimum + ProcessorCard::sideMinimum, 400);
    QApplication::processEvents();
    EXPECT_FALSE(card.showsWide());
    // Looked up again after the change of layout instead of relying on the earlier pointer.
    CoreBars *bars = card.findChild<CoreBars *>();
    ASSERT_NE(bars, nullptr);
    // Stacked: the graphics meter sits below the bars.
    const QWidget *graphics = nullptr;
    for (QLabel *label : card.findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Graphics"))
            graphics = label;
    ASSERT_NE(graphics, nullptr);
    // Both positions are mapped to the card, because a widget's own position counts from its
    // direct parent. The label must start below the bars' lower edge.
    EXPECT_GT(graphics->mapTo(&card, QPoint()).y(), bars->mapTo(&card, QPoint()).y() + bars->height());

    // No tick follows: the preference alone must hide the figures, though the last reading still
    // holds them.
    model->preferences().setGpuEnabled(false);
    settle();
    EXPECT_FALSE(labelTexts(&card).contains(QStringLiteral("Graphics memory")));
    EXPECT_TRUE(labelTexts(&card).contains(QStringLiteral("Graphics readings are turned off in Preferences")));
}

// Each thermal state is fed in turn, and both the derived heat and the card's text must follow it.
TEST_F(Pages, HeatFollowsEachReadingsThermalState)
{
    // Only replaces the source; the model sees the new state at its next tick.
    const auto reading = [this](const QString &thermal) {
        feed([thermal](const QDateTime &now) {
            Sample s = plainSample(now);
            s.thermal = thermal;
            return s;
        });
    };
    // Set before the start, so the first reading already has the serious state.
    reading(Sample::thermalSerious);
    const auto model = start();
    EXPECT_EQ(ReadOuts::heat(*model), std::optional<Heat>(Heat::hot));
    ProcessorCard card(*model);
    card.show();
    EXPECT_TRUE(labelTexts(&card).contains(QStringLiteral("Linux is slowing your computer to cool down")));

    struct Case {
        QString thermal;
        std::optional<Heat> heat;
    };
    // The unavailable state must stay last, since the checks after the loop expect the card to
    // show it. It maps to no heat at all, not to cool.
    for (const Case &c : QList<Case>{{Sample::thermalNormal, Heat::cool},
                                     {Sample::thermalWarm, Heat::warm},
                                     {Sample::thermalCritical, Heat::veryHot},
                                     {Sample::thermalUnavailable, std::nullopt}}) {
        reading(c.thermal);
        nextTick(*model);
        EXPECT_EQ(ReadOuts::heat(*model), c.heat) << c.thermal.toStdString();
    }
    // A machine without thermal zones: the card says so at the next tick.
    EXPECT_TRUE(labelTexts(&card).contains(QStringLiteral("Unavailable")));
    // The warning from the first reading must not outlive the state that caused it.
    EXPECT_FALSE(labelTexts(&card).contains(QStringLiteral("Linux is slowing your computer to cool down")));
}

// What the user is doing on a page survives readings that change its
// figures: the scroll position, the focused control (the same object) and
// the rows, which are the same widgets for the same workload or event.
TEST_F(Pages, ReadingsChangeFiguresInPlaceAndLeaveTheUserWhereTheyWere)
{
    // Memory and CPU move every minute, so every reading changes the rows' figures.
    readings.set([](const QDateTime &now) {
        // The step is the minute modulo 7, times 64 MiB. Three minutes later the remainder is 3
        // higher or 4 lower, so the figure can't return to its old value even when it wraps from 6
        // to 0. Both workloads get the same step per process, so cargo stays the larger.
        const uint64_t step = uint64_t(now.toSecsSinceEpoch() / 60 % 7) * 64 * MiB;
        QList<Workload> works{workload(QStringLiteral("cargo"), 2, GiB + step, 40),
                              workload(QStringLiteral("node"), 1, GiB / 2 + step, 5, 2000)};
        Sample s = plainSample(now);
        s.cpu = double(now.toSecsSinceEpoch() / 60 % 90);
        return Collection{s, {}, works, {}};
    });
    const auto model = start();
    model->addEvent(QStringLiteral("Stopped node"), QString(), QStringLiteral("action"));
    // New events are appended, so the last one is the one just added.
    const QUuid event = model->events().constLast().id;
    const QString cargo = model->workloads().constFirst().id;

    struct Case {
        const char *name;
        std::function<QWidget *(AppModel &)> make;
        QString focus;
        // A row kept by key, and the figures it shows.
        std::function<QWidget *(QWidget *)> row;
        // Empty for a row whose text doesn't change with readings; such a case checks only that
        // the widget is kept.
        std::function<QString(QWidget *)> figures;
    };
    // Each row function casts to the type its own make function creates, so the two must be
    // changed together.
    const QList<Case> cases{
        {"System activity", [](AppModel &m) { return new SystemActivityPage(m); }, QStringLiteral("Open History"),
         [cargo](QWidget *page) { return static_cast<SystemActivityPage *>(page)->appRow(cargo); },
         [](QWidget *row) { return static_cast<WorkloadCompactRow *>(row)->memoryLabel()->text(); }},
        {"History", [](AppModel &m) { return new HistoryPage(m); }, QString(),
         [event](QWidget *page) { return static_cast<HistoryPage *>(page)->shownEvent(event); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        area.setWidgetResizable(true);
        // Kept low so that the page is taller than the view and there is something to scroll.
        area.resize(980, 360);
        QWidget *page = c.make(*model);
        // The scroll area takes ownership, so the page goes with it at the end of each round,
        // before the model.
        area.setWidget(page);
        area.show();
        QApplication::setActiveWindow(&area);
        settle();
        QScrollBar *bar = area.verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        // Halfway, so that a jump to either the top or the bottom would be noticed.
        bar->setValue(bar->maximum() / 2);
        const int scrolled = bar->value();
        // Becomes null if the button is deleted, so a rebuilt page fails a check instead of
        // leaving a dangling pointer.
        QPointer<QWidget> focused;
        if (!c.focus.isEmpty()) {
            focused = button(page, c.focus);
            ASSERT_NE(focused, nullptr);
            focused->setFocus();
        }
        const QPointer<QWidget> row = c.row(page);
        ASSERT_NE(row, nullptr);
        const QString before = c.figures ? c.figures(row) : QString();
        const quint64 refreshes = static_cast<LiveView *>(page)->refreshCount();

        for (int i = 0; i < 3; ++i)
            nextTick(*model);

        // Proves that the page did refresh for the three readings; otherwise an unchanged scroll
        // position would show nothing.
        EXPECT_GE(static_cast<LiveView *>(page)->refreshCount(), refreshes + 3);
        EXPECT_EQ(bar->value(), scrolled);
        if (focused) {
            EXPECT_EQ(QApplication::focusWidget(), focused.data());
            EXPECT_TRUE(focused->hasFocus());
        }
        ASSERT_NE(row, nullptr);
        // Being alive is not enough: looking up the same key must still lead to this widget and
        // not to a replacement beside it.
        EXPECT_EQ(c.row(page), row.data());
        if (c.figures)
            EXPECT_NE(c.figures(row), before);
    }
}

// Counts the paints of every widget while it lives, by class and object name.
class PaintCounter : public QObject {
public:
    // A filter on the application sees events for its widgets before they do, so no widget has to
    // be registered.
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    QMap<QString, int> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            // Builds a key such as "QLabel#name in StatusBadge", so that a failure tells which
            // widget kept painting.
            QString name = QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty())
                name += QLatin1Char('#') + watched->objectName();
            if (QObject *parent = watched->parent())
                name += QStringLiteral(" in ") + QString::fromLatin1(parent->metaObject()->className());
            // A new key starts at 0, so the first paint counts as 1.
            ++painted[name];
        }
        // Returning true would swallow the event and stop the painting being measured.
        return false;
    }
};

// A shown page between readings paints nothing: no timer, animation or
// label set to the text it already holds keeps asking for repaints.
TEST_F(Pages, AShownPageAtRestPaintsNothing)
{
    // CPU readings, so History draws its chart instead of waiting with a spinner.
    feed(
        [](const QDateTime &now) {
            Sample s = plainSample(now);
            s.cpu = 20;
            return s;
        },
        {workload(QStringLiteral("cargo"), 2, GiB, 40), workload(QStringLiteral("node"), 1, GiB / 2, 5, 2000)});
    const auto model = start();
    struct Case {
        const char *name;
        std::function<QWidget *(AppModel &)> make;
    };
    const QList<Case> cases{
        {"System activity", [](AppModel &m) { return new SystemActivityPage(m); }},
        {"History", [](AppModel &m) { return new HistoryPage(m); }},
        {"Memory & models", [](AppModel &m) { return new MemoryModelsPage(m); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        area.setWidgetResizable(true);
        area.resize(980, 700);
        area.setWidget(c.make(*model));
        area.show();
        QApplication::setActiveWindow(&area);
        // Two readings and a settle let the first layout and its paints finish before counting
        // begins.
        nextTick(*model);
        nextTick(*model);
        settle();

        // Created only now, so that earlier paints are left out.
        PaintCounter counter;
        // Real time, not the fixture's clock: animations and repeating timers get 1.5 s to show
        // themselves, and no reading is taken meanwhile.
        QDeadlineTimer rest(1500);
        while (!rest.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Turns the counts into a failure message, with entries such as "QLabel in StatusBadge
        // x3".
        QStringList painted;
        for (auto it = counter.painted.constBegin(); it != counter.painted.constEnd(); ++it)
            painted.append(QStringLiteral("%1 x%2").arg(it.key()).arg(it.value()));
        EXPECT_TRUE(painted.isEmpty()) << painted.join(QStringLiteral(", ")).toStdString();
    }
}

// Records the moves and resizes of the apps list's rows.
class RowGeometry : public QObject {
public:
    // Watches through the application, so rows created during a reading are recorded too.
    RowGeometry() { qApp->installEventFilter(this); }
    ~RowGeometry() override { qApp->removeEventFilter(this); }
    // Each row's heights in the order it was given them.
    QMap<QString, QList<int>> heights;
    // One total for all rows, since the test only asks whether there were any.
    int moves = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Null for anything that isn't a row, so other widgets' geometry is ignored.
        auto *row = qobject_cast<WorkloadCompactRow *>(watched);
        if (!row)
            return false;
        // Every resize adds an entry, even when the height stays the same. Two entries therefore
        // mean that the row was sized twice.
        if (event->type() == QEvent::Resize)
            heights[row->objectName()].append(static_cast<QResizeEvent *>(event)->size().height());
        if (event->type() == QEvent::Move)
            ++moves;
        return false;
    }
};

// A reading lays the apps list out once: one that changes only figures
// moves and resizes no row, and one that brings a new workload and a new
// order gives every row its height once, not a passing one first.
TEST_F(Pages, AReadingLaysTheAppsListOutOnce)
{
    // Each call gives the same five ids, names and footprints, from 8 GiB down to 4. Only the CPU
    // figures follow the argument, so the order by memory can't change.
    const auto five = [](double cpu) {
        QList<Workload> all;
        for (int i = 0; i < 5; ++i)
            all.append(workload(QStringLiteral("app%1").arg(i), 1, uint64_t(8 - i) * GiB, cpu + i, 100 * (i + 1)));
        return all;
    };
    feed([](const QDateTime &now) { return plainSample(now); }, five(1));
    const auto model = start();
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(980, 700);
    auto *page = new SystemActivityPage(*model);
    area.setWidget(page);
    area.show();
    QApplication::setActiveWindow(&area);
    nextTick(*model);
    nextTick(*model);
    settle();

    {
        SCOPED_TRACE("only figures change");
        // CPU goes from 1 to 5 across the rows to 7 to 11, with nothing else different.
        feed([](const QDateTime &now) { return plainSample(now); }, five(7));
        // Starts after the page has come to rest and before the tick, so it records this one
        // reading alone.
        RowGeometry geometry;
        nextTick(*model);
        EXPECT_TRUE(geometry.heights.isEmpty());
        EXPECT_EQ(geometry.moves, 0);
    }
    {
        SCOPED_TRACE("a new workload comes first and one goes");
        // app4 goes. The newcomer's three processes of 4 GiB make 12 GiB, more than app0's 8, so
        // it takes the first place and the others move down.
        QList<Workload> changed = five(2);
        changed.removeLast();
        changed.prepend(workload(QStringLiteral("newcomer"), 3, 4 * GiB, 9, 5000));
        feed([](const QDateTime &now) { return plainSample(now); }, changed);
        RowGeometry geometry;
        nextTick(*model);
        ASSERT_NE(page->appRow(QStringLiteral("app:newcomer")), nullptr);
        // app0 is in both lists, so its final height can serve as the measure for the rest.
        const int height = page->appRow(QStringLiteral("app:app0"))->height();
        for (auto it = geometry.heights.constBegin(); it != geometry.heights.constEnd(); ++it) {
            // Only rows that were resized are in the map; those must have got their size in one
            // go, without a passing height.
            EXPECT_EQ(it.value().size(), 1) << it.key().toStdString();
            for (int h : it.value())
                EXPECT_EQ(h, height) << it.key().toStdString();
        }
        // Also covers rows that got no resize event. Rows that are not visible are skipped.
        for (WorkloadCompactRow *row : page->findChildren<WorkloadCompactRow *>())
            if (row->isVisible())
                EXPECT_EQ(row->height(), height) << row->objectName().toStdString();
    }
}

// A page out of sight does no work; it catches up once when shown.
TEST_F(Pages, AHiddenPageRestsUntilItIsShown)
{
    const auto model = start();
    SystemActivityPage page(*model);
    page.show();
    settle();
    page.hide();
    // Taken once the page is hidden, so refreshes from showing it are already included.
    const quint64 before = page.refreshCount();
    for (int i = 0; i < 3; ++i)
        nextTick(*model);
    // Three readings went by without a refresh; the page only notes that its figures are out of
    // date.
    EXPECT_EQ(page.refreshCount(), before);
    EXPECT_TRUE(page.stale());
    page.show();
    // One refresh makes up for all three readings. It happens within the show itself, as nothing
    // runs the event loop in between.
    EXPECT_EQ(page.refreshCount(), before + 1);
    EXPECT_FALSE(page.stale());
}

} // namespace
} // namespace korvane::test
