/*
 * Builds the activity page from the model's sample, history and workloads. The static functions
 * turn an optional sample into words, colours and numbers, and accept a missing one. The card
 * builders wrap those results in widgets, and build() stacks the cards in page order. Each rebuild
 * makes all the cards again, so they keep nothing between readings. Clicks go back through the
 * model, as handlers set its search text or current page.
 */
#include "Tavrel/dashboard/SystemActivityPage.h"

#include "Tavrel/dashboard/ChartPoints.h"
#include "Tavrel/dashboard/MetricCard.h"
#include "Tavrel/dashboard/PageParts.h"
#include "Tavrel/dashboard/PressureChart.h"
#include "Tavrel/dashboard/PressureStyle.h"
#include "TavrelCore/sampling/TimeText.h"
#include "Tavrel/dashboard/WorkloadCompactRow.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Meter.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/StatusBadge.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"
#include "TavrelCore/sampling/Display.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

using PageParts::column;
using PageParts::quiet;

namespace {

// A byte count of the reading; absent without a reading.
std::optional<uint64_t> field(const std::optional<Sample> &sample, std::optional<uint64_t> Sample::*member)
{
    if (!sample)
        return std::nullopt;
    // An empty field stays empty, so callers see a missing sample and a missing value as the same
    // thing.
    return (*sample).*member;
}

} // namespace

SystemActivityPage::SystemActivityPage(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    // Called here and not in the base constructor, where the virtual build() would not yet reach
    // this class.
    rebuild();
}

// The titles must match the words MetricCard compares: "Memory pressure" selects the stepped line,
// and "Thermals" its own placeholder text.
QList<SystemActivityPage::Metric> SystemActivityPage::metrics(const std::optional<Sample> &sample,
                                                              const QList<Sample> &history, bool gpuEnabled)
{
    // False without a sample as well, so a missing reading takes its colour from PressureStyle.
    // Only normal pressure leaves the colour empty, and MetricCard then uses its default colours
    // for the figure and the line.
    const bool normal = sample && sample->pressure == Pressure::normal;
    std::optional<ThemeColor> thermalColor;
    if (sample && sample->thermal != Sample::thermalNormal)
        thermalColor = Theme::warning();
    std::optional<ThemeColor> pressureColor;
    if (!normal)
        pressureColor = PressureStyle::color(sample);
    // Linux, not this program, is the source of both readings.
    const QString fromSystem = QStringLiteral("From Linux");
    // The last number is the top of the trend's scale: 100 for percentages, and 2 for pressure,
    // the height at which PressureChart marks "Critical". Thermals passes no values, so its card
    // shows the placeholder.
    return {
        {QStringLiteral("CPU"), Display::percent(sample ? sample->cpu : std::nullopt), QStringLiteral("All cores"),
         ChartPoints::cpuTrend(history), std::nullopt, 100},
        {QStringLiteral("Memory pressure"), PressureStyle::word(sample), fromSystem,
         ChartPoints::pressureTrend(history), pressureColor, 2},
        {QStringLiteral("GPU"), Display::percent(sample ? sample->gpu : std::nullopt),
         gpuEnabled ? QStringLiteral("Graphics chip") : QStringLiteral("Off in Preferences"),
         ChartPoints::gpuTrend(history), std::nullopt, 100},
        {QStringLiteral("Thermals"), sample ? sample->thermal : Display::absent, fromSystem, {}, thermalColor, 100},
    };
}

// Only critical pressure changes the symbol; elevated pressure and a missing sample both keep the
// leaf.
QString SystemActivityPage::headlineSymbol(const std::optional<Sample> &sample)
{
    return sample && sample->pressure == Pressure::critical ? QStringLiteral("waveform.path.ecg")
                                                            : QStringLiteral("leaf");
}

// Without a sample the text keeps its three parts: memory gets the text Display gives for an empty
// value, the core count still shows, and processes read 0.
QString SystemActivityPage::headlineDetail(const std::optional<Sample> &sample, int cores)
{
    const QString dot = QStringLiteral(" \u00b7 ");
    return Display::bytes(sample ? std::optional(sample->physical) : std::nullopt) + QStringLiteral(" memory")
         + dot + QString::number(cores) + QStringLiteral(" cores") + dot
         + QString::number(sample ? sample->processCount : 0) + QStringLiteral(" processes");
}

double SystemActivityPage::memoryFraction(const std::optional<Sample> &sample)
{
    // An unknown amount in use gives an empty meter, the same as no sample.
    if (!sample || !sample->occupied)
        return 0;
    // A total of 0 is replaced by 1 to avoid dividing by zero, and the cap below then limits the
    // result to a full meter. Normally 12 GB in use of 16 GB gives 0.75.
    const double physical = sample->physical == 0 ? 1.0 : double(sample->physical);
    return std::min(double(*sample->occupied) / physical, 1.0);
}

QList<QPair<QString, QString>> SystemActivityPage::memoryRows(const std::optional<Sample> &sample)
{
    // All five rows come back even without a sample, so the card keeps its height while values are
    // missing. Swap out is a rate, and the others are amounts.
    return {
        {QStringLiteral("Compressed"), Display::bytes(field(sample, &Sample::compressed))},
        {QStringLiteral("Wired"), Display::bytes(field(sample, &Sample::wired))},
        {QStringLiteral("Swap"), Display::bytes(field(sample, &Sample::swap))},
        {QStringLiteral("Swap out"), Display::rate(sample ? sample->swapOutRate : std::nullopt)},
        {QStringLiteral("Disk free"), Display::diskBytes(field(sample, &Sample::freeDisk))},
    };
}

QWidget *SystemActivityPage::build()
{
    auto *page = column(16, {headline(), metricCards(), insight()});
    auto *split = new QWidget;
    auto *pair = new QHBoxLayout(split);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(16);
    // Equal stretch gives both cards half the width, and top alignment lets the shorter one keep
    // its own height.
    pair->addWidget(appsCard(), 1, Qt::AlignTop);
    pair->addWidget(memoryCard(), 1, Qt::AlignTop);
    page->layout()->addWidget(split);
    page->layout()->addWidget(pressureCard());
    // The cast is unchecked and relies on column() giving its widget a QVBoxLayout. The stretch
    // takes up spare height, so the cards stay together at the top.
    static_cast<QVBoxLayout *>(page->layout())->addStretch(1);
    return page;
}

QWidget *SystemActivityPage::headline()
{
    const auto &sample = model().sample();
    return new Card(new Row(headlineSymbol(sample), PressureStyle::color(sample), model().headline(),
                            headlineDetail(sample, QThread::idealThreadCount())));
}

QWidget *SystemActivityPage::metricCards()
{
    auto *row = new QWidget;
    auto *cards = new QHBoxLayout(row);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    // Equal stretch keeps the four cards the same width, however long their values are.
    for (const Metric &m : metrics(model().sample(), model().history(), model().gpuEnabled()))
        cards->addWidget(new MetricCard(m.title, m.value, m.caption, m.values, m.color, m.upper), 1, Qt::AlignTop);
    return row;
}

QWidget *SystemActivityPage::insight()
{
    const std::optional<Workload> grower = model().topGrowth();
    auto *inspect = new QPushButton(QStringLiteral("Inspect"));
    secondaryButton(inspect);
    // RebuiltPage finds the focused control again by this name, so it must stay the same from one
    // build to the next.
    inspect->setObjectName(QStringLiteral("inspect"));
    // Copied for the click handler, because grower is gone once this method returns.
    const QString search = grower ? grower->name : QString();
    connect(inspect, &QPushButton::clicked, this, [this, search] {
        // The search is set before the page changes, so it is already in place when the workloads
        // page comes up.
        model().setSearch(search);
        model().setPage(Page::workloads);
    });
    return new Card(new Row(grower ? QStringLiteral("chart.line.uptrend.xyaxis") : QStringLiteral("lightbulb"),
                            std::nullopt, grower ? QStringLiteral("Memory growth") : QStringLiteral("Summary"),
                            model().insight(), VerticalAlignment::top, inspect));
}

QWidget *SystemActivityPage::appsCard()
{
    QPushButton *viewAll = quiet(QStringLiteral("View all"), QStringLiteral("viewAll"));
    connect(viewAll, &QPushButton::clicked, this, [this] { model().setPage(Page::workloads); });
    auto *content = column(8, {new SectionHeader(QStringLiteral("Apps & projects"), QString(), viewAll)});

    const QList<Workload> &all = model().workloads();
    // The model lists workloads by memory, largest first, so the first one sets the scale for all
    // rows. With 8 GB at the top, a 2 GB workload measures a quarter of it. An empty list uses 1,
    // so the scale is never taken from a missing entry.
    const uint64_t maximum = all.isEmpty() ? 1 : all.constFirst().memory();
    // Gives the whole list when it holds fewer than appsShown entries.
    const QList<Workload> shown = all.mid(0, appsShown);
    content->layout()->addWidget(new Rows(
        shown, [](const Workload &w) { return w.id; },
        [this, maximum](const Workload &w) -> QWidget * {
            auto *row = new WorkloadCompactRow(w, maximum);
            // Named by id and not by position, so after a rebuild the focus follows the same
            // workload even if its rank has changed.
            row->setObjectName(QStringLiteral("workload:") + w.id);
            // The handler outlives this call, so it keeps its own copy of the name and not the
            // reference to w.
            const QString name = w.name;
            connect(row, &QAbstractButton::clicked, this, [this, name] {
                model().setSearch(name);
                model().setPage(Page::workloads);
            });
            return row;
        }));
    // The header and its button stay in place; only the rows give way to the "Reading" note.
    if (all.isEmpty())
        content->layout()->addWidget(new EmptyState(QStringLiteral("app.dashed"), QStringLiteral("Reading\u2026"),
                                                    QString(), true));
    return new Card(content);
}

QWidget *SystemActivityPage::memoryCard()
{
    const auto &sample = model().sample();
    auto *used = new QWidget;
    // Aligned on the first baseline so that the large figure and the small "in use" stand on one
    // line of text.
    auto *usedLine = new HStack(VerticalAlignment::firstTextBaseline, 4, used);
    usedLine->addFixed(new KitLabel(Display::bytes(field(sample, &Sample::occupied)), Typo::figure(),
                                    Theme::primary(), KitLabel::Lines::one));
    usedLine->addFixed(new KitLabel(QStringLiteral("in use"), Typo::detail(), Theme::secondary(), KitLabel::Lines::one));
    usedLine->addSpacer(0);

    // The extra widget is there for its bottom margin, which sets the meter a little further from
    // the rows below.
    auto *meter = new QWidget;
    auto *meterBox = new QVBoxLayout(meter);
    meterBox->setContentsMargins(0, 0, 0, 4);
    meterBox->addWidget(new Meter(memoryFraction(sample), std::nullopt, 6));

    auto *content = column(8, {new SectionHeader(QStringLiteral("Memory")), used, meter});
    for (const auto &[label, value] : memoryRows(sample)) {
        auto *line = new QWidget;
        auto *row = new HStack(VerticalAlignment::center, 0, line);
        row->addFixed(new KitLabel(label, Typo::body(), Theme::secondary(), KitLabel::Lines::one));
        // Pushes the label left and the value right, with a gap of 12 between them.
        row->addSpacer(12);
        row->addFixed(new KitLabel(value, Typo::value(), Theme::primary(), KitLabel::Lines::one));
        content->layout()->addWidget(line);
    }
    return new Card(content);
}

QWidget *SystemActivityPage::pressureCard()
{
    const auto &sample = model().sample();
    // The chart reads the history only when it is made, so each rebuild creates a new one that
    // ends at the newest readings. It would expand by itself, hence the fixed height.
    auto *chart = new PressureChart(model());
    chart->setFixedHeight(chartHeight);

    auto *footer = new QWidget;
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    // Without a sample there is no time to show. The stretch below still holds the button at the
    // right edge.
    if (sample)
        footerRow->addWidget(new KitLabel(QStringLiteral("Updated ") + TimeText::timeOfDay(sample->date),
                                          Typo::tabularDigits(Typo::caption()), Theme::tertiary(),
                                          KitLabel::Lines::one));
    footerRow->addStretch(1);
    QPushButton *history = quiet(QStringLiteral("Open History"), QStringLiteral("openHistory"));
    connect(history, &QPushButton::clicked, this, [this] { model().setPage(Page::timeline); });
    footerRow->addWidget(history);

    // Uses the same word as the "Memory pressure" metric card, so the two cannot disagree within
    // one build.
    auto *badge = new StatusBadge(PressureStyle::word(sample), PressureStyle::color(sample));
    return new Card(column(12, {new SectionHeader(QStringLiteral("Last 30 minutes"), QStringLiteral("Memory pressure"),
                                                  badge),
                                chart, footer}));
}

} // namespace korvane
