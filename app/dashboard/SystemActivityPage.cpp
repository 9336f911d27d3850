/*
 * Builds the system activity dashboard once and then rewrites it from the model's readings. The
 * constructor calls one builder per section, and these keep pointers to the parts that change,
 * which refresh() fills later. Static functions turn a reading into texts, colours and fractions.
 * Metric cards and memory rows are matched to their values by position, app rows by workload id.
 * Clicks go the other way: they set the model's search text or page.
 */
#include "app/dashboard/SystemActivityPage.h"
#include "platform/RamSwap.h"

#include "app/dashboard/ChartPoints.h"
#include "app/dashboard/MetricCard.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/PressureChart.h"
#include "app/dashboard/PressureStyle.h"
#include "core/sampling/TimeText.h"
#include "app/dashboard/WorkloadCompactRow.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/EmptyState.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/TextColumn.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "app/model/ReadOuts.h"
#include "core/sampling/Display.h"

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
    // Two kinds of absence come out alike: no reading at all, and a reading whose own field is
    // empty.
    if (!sample)
        return std::nullopt;
    return (*sample).*member;
}

} // namespace

SystemActivityPage::SystemActivityPage(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);
    // refresh() dereferences the pointers these builders set without checking them, so the
    // sections are built before follow() and refreshNow().
    page->addWidget(headline());
    page->addWidget(metricCards());
    page->addWidget(insight());
    auto *split = new QWidget;
    auto *pair = new QHBoxLayout(split);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(16);
    pair->addWidget(appsCard(), 1, Qt::AlignTop);
    pair->addWidget(memoryCard(), 1, Qt::AlignTop);
    page->addWidget(split);
    page->addWidget(pressureCard());
    page->addStretch(1);
    follow(&model, &AppModel::changed);
    refreshNow();
}

WorkloadCompactRow *SystemActivityPage::appRow(const QString &id) const
{
    // refresh() puts nothing but WorkloadCompactRow into these items, which is what makes the
    // static cast valid.
    ListItem *item = m_apps->row(id);
    return item ? static_cast<WorkloadCompactRow *>(item->row()) : nullptr;
}

// The order and number of entries stay the same whatever the arguments, because metricCards()
// creates one card per entry and refresh() updates the cards by index. Titles reach a card only
// when it is created, so they can't depend on the reading.
QList<SystemActivityPage::Metric> SystemActivityPage::metrics(const std::optional<Sample> &sample,
                                                              const QList<Sample> &history, bool gpuEnabled)
{
    // A missing reading does not count as normal, so it takes its colour from PressureStyle too;
    // only normal pressure leaves the colour unset.
    const bool normal = sample && sample->pressure == Pressure::normal;
    std::optional<ThemeColor> thermalColor;
    if (sample && sample->thermal != Sample::thermalNormal)
        thermalColor = Theme::warning();
    std::optional<ThemeColor> pressureColor;
    if (!normal)
        pressureColor = PressureStyle::color(sample);
    // Linux, not this program, is the source of both readings.
    const QString fromSystem = QStringLiteral("From Linux");
    // gpuEnabled changes the GPU caption alone; the figure and the trend come from the reading and
    // the history as they are. Thermals is a word, so its trend list stays empty.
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

QString SystemActivityPage::headlineSymbol(const std::optional<Sample> &sample)
{
    return sample && sample->pressure == Pressure::critical ? QStringLiteral("waveform.path.ecg")
                                                            : QStringLiteral("leaf");
}

// Without a reading the memory is absent and the process count reads 0, but the core count still
// shows, since the caller supplies it.
QString SystemActivityPage::headlineDetail(const std::optional<Sample> &sample, int cores)
{
    const QString dot = QStringLiteral(" \u00b7 ");
    return Display::bytes(sample ? std::optional(sample->physical) : std::nullopt) + QStringLiteral(" memory")
         + dot + Display::count(cores, QStringLiteral("core"), QStringLiteral("cores")) + dot
         + Display::count(sample ? sample->processCount : 0, QStringLiteral("process"), QStringLiteral("processes"));
}

double SystemActivityPage::memoryFraction(const std::optional<Sample> &sample)
{
    if (!sample || !sample->occupied)
        return 0;
    // A physical size of 0 is taken as 1 to avoid dividing by zero. With 4 GiB occupied of 16 GiB
    // the result is 0.25; with 4 GiB of 0 the quotient is huge and is capped at 1.
    const double physical = sample->physical == 0 ? 1.0 : double(sample->physical);
    return std::min(double(*sample->occupied) / physical, 1.0);
}

// Gives the same five rows in the same order for any reading: memoryCard() makes a line for each,
// and refresh() later pairs values with lines by index. A row that does not apply is therefore
// left empty, not left out.
QList<QPair<QString, QString>> SystemActivityPage::memoryRows(const std::optional<Sample> &sample)
{
    // A row that does not apply to this machine has an empty value and is
    // hidden: compressed memory where neither zswap nor zram holds any, swap
    // traffic without swap.
    const bool noCompression = sample && sample->compressed.value_or(0) == 0;
    // Only a total known to be 0 counts as no swap: the Swap row then says so and Swap out is
    // emptied. An unknown total keeps both rows. For compressed memory, in contrast, an absent
    // figure in a reading counts as 0 and hides the row.
    const bool noSwap = sample && sample->swapTotal && *sample->swapTotal == 0;
    return {
        {compressedLabel(), noCompression ? QString() : Display::bytes(field(sample, &Sample::compressed))},
        {kernelLabel, Display::bytes(field(sample, &Sample::unevictable))},
        {QStringLiteral("Swap"), noSwap ? noSwapText : Display::bytes(field(sample, &Sample::swap))},
        {QStringLiteral("Swap out"), noSwap ? QString() : Display::rate(sample ? sample->swapOutRate : std::nullopt)},
        {QStringLiteral("Disk free"), Display::diskBytes(field(sample, &Sample::freeDisk))},
    };
}

QString SystemActivityPage::compressedLabel()
{
    return QStringLiteral("In ") + RamSwap::name(RamSwap::here());
}

QString SystemActivityPage::memoryRowHelp(const QString &label)
{
    // Rows are recognised by their label text, so the labels here and in memoryRows() must come
    // from the same source. Other labels get an empty help text.
    if (label == compressedLabel())
        return RamSwap::explanation(RamSwap::here());
    if (label == kernelLabel)
        return QStringLiteral("Memory Linux can't reclaim: the kernel's own slab, stacks and page tables, and pages "
                              "locked in RAM (SUnreclaim + KernelStack + PageTables + Unevictable in /proc/meminfo).");
    return {};
}

void SystemActivityPage::refresh()
{
    const auto &sample = model().sample();
    m_headline->rowIcon()->setSymbol(headlineSymbol(sample));
    m_headline->rowIcon()->setColor(PressureStyle::color(sample));
    m_headline->textColumn()->setTitle(ReadOuts::headline(model()));
    m_headline->textColumn()->setDetail(headlineDetail(sample, QThread::idealThreadCount()));

    const QList<Metric> all = metrics(sample, model().history(), model().preferences().gpuEnabled());
    for (qsizetype i = 0; i < all.size() && i < m_metrics.size(); ++i)
        m_metrics[i]->update(all[i].value, all[i].caption, all[i].values, all[i].color, all[i].upper);

    const std::optional<Workload> grower = ReadOuts::topGrowth(model());
    // Kept for the Inspect button, which reads it when clicked. Without a growing workload it is
    // empty, so Inspect then opens the workloads page with the search cleared.
    m_inspectSearch = grower ? grower->name : QString();
    m_insight->rowIcon()->setSymbol(grower ? QStringLiteral("chart.line.uptrend.xyaxis") : QStringLiteral("lightbulb"));
    m_insight->textColumn()->setTitle(grower ? QStringLiteral("Memory growth") : QStringLiteral("Summary"));
    m_insight->textColumn()->setDetail(ReadOuts::insight(model()));

    const QList<Workload> &workloads = model().workloads();
    // The first workload sets the scale of all bars: if it holds 8 GiB, a row with 2 GiB gets a
    // quarter-length bar. This expects the list to start with the largest; a larger one further
    // down would be capped at a full bar.
    const uint64_t maximum = workloads.isEmpty() ? 1 : workloads.constFirst().memory();
    // Rows are keyed by workload id. The first function gives the key, the second makes a row, and
    // the third brings a row up to date with the new scale and its position.
    m_apps->sync(
        workloads.mid(0, appsShown), [](const Workload &w) { return w.id; },
        [this, maximum](const Workload &w) {
            auto *row = new WorkloadCompactRow(w, maximum);
            row->setObjectName(QStringLiteral("workload:") + w.id);
            connect(row, &QAbstractButton::clicked, this, [this, row] {
                // The name is read from the row at the click, since later readings can change it
                // and w is a reference that must not be used after this call. The search is set
                // before the page changes.
                model().selection().setSearch(row->workloadName());
                model().selection().setPage(Page::workloads);
            });
            return new ListItem(row);
        },
        [maximum](ListItem *item, const Workload &w, int index) {
            static_cast<WorkloadCompactRow *>(item->row())->update(w, maximum);
            item->setFirst(index == 0);
        });
    m_appsLoading->setVisible(workloads.isEmpty());

    const auto set = [](KitLabel *label, const QString &text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(m_used, Display::bytes(field(sample, &Sample::occupied)));
    m_memoryMeter->setFraction(memoryFraction(sample));
    const auto rows = memoryRows(sample);
    for (qsizetype i = 0; i < rows.size() && i < m_memoryValues.size(); ++i) {
        set(m_memoryValues[i], rows[i].second);
        // The figure's parent is the line that also holds its label, so an empty value hides the
        // whole row and a later non-empty one brings it back.
        m_memoryValues[i]->parentWidget()->setVisible(!rows[i].second.isEmpty());
    }

    m_chart->update(model());
    m_updated->setVisible(sample.has_value());
    // The time comes from the reading's own date, not from the moment of the refresh.
    if (sample)
        set(m_updated, QStringLiteral("Updated ") + TimeText::timeOfDay(sample->date));
    m_badge->setText(PressureStyle::word(sample));
    m_badge->setColor(PressureStyle::color(sample));
}

QWidget *SystemActivityPage::headline()
{
    m_headline = new Row(QStringLiteral("leaf"), std::nullopt, QString(), QStringLiteral(" "));
    return new Card(m_headline);
}

QWidget *SystemActivityPage::metricCards()
{
    auto *row = new QWidget;
    auto *cards = new QHBoxLayout(row);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    for (const Metric &m : metrics(std::nullopt, {}, model().preferences().gpuEnabled())) {
        auto *card = new MetricCard(m.title, m.value, m.caption, m.values, m.color, m.upper);
        m_metrics.append(card);
        cards->addWidget(card, 1, Qt::AlignTop);
    }
    return row;
}

QWidget *SystemActivityPage::insight()
{
    auto *inspect = new QPushButton(QStringLiteral("Inspect"));
    secondaryButton(inspect);
    inspect->setObjectName(QStringLiteral("inspect"));
    connect(inspect, &QPushButton::clicked, this, [this] {
        model().selection().setSearch(m_inspectSearch);
        model().selection().setPage(Page::workloads);
    });
    m_insight = new Row(QStringLiteral("lightbulb"), std::nullopt, QStringLiteral("Summary"), QString(),
                        VerticalAlignment::top, inspect);
    return new Card(m_insight);
}

QWidget *SystemActivityPage::appsCard()
{
    QPushButton *viewAll = quiet(QStringLiteral("View all"), QStringLiteral("viewAll"));
    connect(viewAll, &QPushButton::clicked, this, [this] { model().selection().setPage(Page::workloads); });
    auto *content = column(8, {new SectionHeader(QStringLiteral("Apps & projects"), QString(), viewAll)});
    auto *list = new QWidget;
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // Room the rows do not take stays below them.
    listLayout->addStretch();
    // A member of the page, so it is destroyed before the QWidget base class deletes the child
    // list and the layout it works on.
    m_apps = std::make_unique<KeyedRows<QString, ListItem>>(listLayout);
    content->layout()->addWidget(list);
    m_appsLoading = new EmptyState(QStringLiteral("app.dashed"), QStringLiteral("Reading\u2026"), QString(), true);
    content->layout()->addWidget(m_appsLoading);
    return new Card(content);
}

QWidget *SystemActivityPage::memoryCard()
{
    auto *used = new QWidget;
    auto *usedLine = new HStack(VerticalAlignment::firstTextBaseline, 4, used);
    m_used = new KitLabel(Display::absent, Typo::figure(), Theme::primary(), KitLabel::Lines::one);
    usedLine->addFixed(m_used);
    usedLine->addFixed(new KitLabel(QStringLiteral("in use"), Typo::detail(), Theme::secondary(), KitLabel::Lines::one));
    usedLine->addSpacer(0);

    auto *meter = new QWidget;
    auto *meterBox = new QVBoxLayout(meter);
    meterBox->setContentsMargins(0, 0, 0, 4);
    m_memoryMeter = new Meter(0, std::nullopt, 6);
    meterBox->addWidget(m_memoryMeter);

    auto *content = column(8, {new SectionHeader(QStringLiteral("Memory")), used, meter});
    // Without a reading no row counts as inapplicable, so each of the five gets its line here.
    // Labels and help are set this once; m_memoryValues keeps the figures in row order for
    // refresh().
    for (const auto &[label, value] : memoryRows(std::nullopt)) {
        auto *line = new QWidget;
        auto *row = new HStack(VerticalAlignment::center, 0, line);
        auto *name = new KitLabel(label, Typo::body(), Theme::secondary(), KitLabel::Lines::one);
        name->setToolTip(memoryRowHelp(label));
        row->addFixed(name);
        row->addSpacer(12);
        auto *figure = new KitLabel(value, Typo::value(), Theme::primary(), KitLabel::Lines::one);
        m_memoryValues.append(figure);
        row->addFixed(figure);
        content->layout()->addWidget(line);
    }
    return new Card(content);
}

QWidget *SystemActivityPage::pressureCard()
{
    m_chart = new PressureChart(model());
    m_chart->setFixedHeight(chartHeight);

    auto *footer = new QWidget;
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    m_updated = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::tertiary(), KitLabel::Lines::one);
    footerRow->addWidget(m_updated);
    footerRow->addStretch(1);
    QPushButton *history = quiet(QStringLiteral("Open History"), QStringLiteral("openHistory"));
    connect(history, &QPushButton::clicked, this, [this] { model().selection().setPage(Page::timeline); });
    footerRow->addWidget(history);

    m_badge = new StatusBadge(PressureStyle::word(std::nullopt), PressureStyle::color(std::nullopt));
    return new Card(column(12, {new SectionHeader(QStringLiteral("Last 30 minutes"), QStringLiteral("Memory pressure"),
                                                  m_badge),
                                m_chart, footer}));
}

} // namespace korvane
