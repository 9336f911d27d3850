/*
 * Stacks three cards, a pressure chart, a processor load chart and an event list, and afterwards
 * changes them in place from the model. The card builders store the widgets that must change in
 * members, and refresh writes to those members, so the cards have to be built before the first
 * refresh. A refresh updates the pressure chart, hands the load history to updateCpu, and syncs
 * the event rows by event id. Each chart or list that can be empty here has a waiting or empty
 * widget that takes its place.
 */
#include "app/dashboard/HistoryPage.h"

#include "app/dashboard/ChartPoints.h"
#include "app/shared/ChartView.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/PressureChart.h"
#include "core/sampling/TimeText.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/EmptyState.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/RowIcon.h"
#include "kit/SectionHeader.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"

#include <QAreaSeries>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QRegularExpression>
#include <QValueAxis>
#include <QVBoxLayout>

namespace korvane {

using PageParts::column;

namespace {

KitLabel *caption(const QString &text)
{
    return new KitLabel(text, Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
}

} // namespace

HistoryPage::HistoryPage(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);
    page->addWidget(pressureCard());
    page->addWidget(cpuCard());
    page->addWidget(eventsCard());
    page->addStretch(1);
    // Comes after the cards are added, because refresh dereferences m_pressure, m_cpuLine,
    // m_events and the other members that the card builders set.
    follow(&model, &AppModel::changed);
    refreshNow();
}

QString HistoryPage::readableDetail(const QString &detail)
{
    // Both patterns are static, so they are compiled on the first call and reused for later
    // events.
    static const QRegularExpression priority(QStringLiteral("nice\\s+-?\\d+"));
    static const QRegularExpression pid(QStringLiteral(" \u00b7 PID [\\d,]+"));
    // The pattern is not anchored, so "nice -5" or "nice 10" anywhere in the text replaces the
    // whole detail, and whatever else it said is dropped.
    if (priority.match(detail).hasMatch())
        return QStringLiteral("You changed a priority.");
    // remove edits the string in place, so it works on a copy: "Stopped · PID 1,234" becomes
    // "Stopped". Text without such a part comes back unchanged.
    QString readable = detail;
    return readable.remove(pid);
}

QString HistoryPage::eventSymbol(const QString &kind)
{
    if (kind == QLatin1String("action"))
        return QStringLiteral("checkmark.circle");
    if (kind == QLatin1String("pressure"))
        return QStringLiteral("waveform.path.ecg");
    if (kind == QLatin1String("growth"))
        return QStringLiteral("chart.line.uptrend.xyaxis");
    // A kind not listed above still gets a symbol, so a new kind shows up without a change here.
    return QStringLiteral("circle.dotted");
}

ThemeColor HistoryPage::eventColor(const QString &kind)
{
    if (kind == QLatin1String("pressure") || kind == QLatin1String("growth"))
        return Theme::warning();
    return Theme::secondary();
}

void HistoryPage::refresh()
{
    m_pressure->update(m_model);
    updateCpu();

    const QList<VeskEvent> &events = m_model.events();
    // Copies the model's list back to front, which puts its last event in the top row and leaves
    // the model's own order alone.
    QList<VeskEvent> newestFirst(events.crbegin(), events.crend());
    // eventRow fills a row completely when it is made, so the last callback, which would update an
    // existing row, does nothing. This relies on an event's title, detail and date staying the
    // same under one id.
    m_events->sync(
        newestFirst, [](const VeskEvent &event) { return event.id; },
        [](const VeskEvent &event) { return eventRow(event); }, [](QWidget *, const VeskEvent &, int) {});
    m_noEvents->setVisible(events.isEmpty());
    m_eventList->setVisible(!events.isEmpty());
}

QWidget *HistoryPage::pressureCard()
{
    m_pressure = new PressureChart(m_model);
    m_pressure->setFixedHeight(chartHeight);
    return new Card(column(12, {new SectionHeader(QStringLiteral("Memory pressure")), m_pressure}));
}

QWidget *HistoryPage::cpuCard()
{
    auto *header = new SectionHeader(QStringLiteral("CPU activity"), QString(),
                                     caption(QStringLiteral("Whole computer \u00b7 %")));
    auto *waiting = new EmptyState(QStringLiteral("waveform.path"), QStringLiteral("Waiting for readings\u2026"),
                                   QString(), true);
    // The empty state sits centred in a box of the same fixed height as the chart, so the card
    // keeps its height when updateCpu swaps one for the other.
    m_cpuWaiting = new QWidget;
    auto *box = new QVBoxLayout(m_cpuWaiting);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(waiting, 0, Qt::AlignCenter);
    m_cpuWaiting->setFixedHeight(chartHeight);

    // Two series carry the same points: m_cpuEdge is the upper edge of the filled area, and
    // m_cpuLine is drawn as the visible stroke. updateCpu must replace both, or the fill and the
    // stroke drift apart.
    m_cpuLine = new QLineSeries;
    m_cpuEdge = new QLineSeries;
    auto *area = new QAreaSeries(m_cpuEdge);
    auto *load = new QValueAxis;
    load->setRange(0, 100);
    load->setLineVisible(false);
    load->setLabelFormat(QStringLiteral("%.0f"));
    m_cpuTime = ChartView::timeAxis();
    // Colours are resolved from the palette passed in, so the same function can style the chart
    // again for another palette. It is kept beyond this method, which is why the local pointers
    // area and load are captured by value; they stay valid because the chart takes ownership of
    // its series and axes.
    auto *chartView = new ChartView([this, area, load](QChart *, const QPalette &palette) {
        const QColor accent = Theme::accent().resolve(palette);
        m_cpuLine->setPen(QPen(accent, cpuLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QColor fill = accent;
        fill.setAlphaF(cpuAreaOpacity);
        area->setBrush(fill);
        area->setPen(Qt::NoPen);
        load->setGridLinePen(QPen(Theme::line().resolve(palette), 1));
        ChartView::styleLabels(load, palette);
        ChartView::styleLabels(m_cpuTime, palette);
    });
    QChart *chart = chartView->chart();
    // The area goes in before the line so that the line is painted on top of the fill.
    chart->addSeries(area);
    chart->addSeries(m_cpuLine);
    chart->addAxis(m_cpuTime, Qt::AlignBottom);
    chart->addAxis(load, Qt::AlignLeft);
    // The casts give both entries one type, which the braced list needs. The axes are already in
    // the chart at this point; a series can only be attached to an axis its chart holds.
    for (QAbstractSeries *series : {static_cast<QAbstractSeries *>(area), static_cast<QAbstractSeries *>(m_cpuLine)}) {
        series->attachAxis(m_cpuTime);
        series->attachAxis(load);
    }
    chartView->restyle();
    chartView->setAccessibleName(QStringLiteral("CPU over the last 30 minutes"));
    chartView->setFixedHeight(chartHeight);
    m_cpuChart = chartView;
    return new Card(column(12, {header, m_cpuWaiting, m_cpuChart}));
}

void HistoryPage::updateCpu()
{
    const QList<Sample> &history = m_model.history();
    const bool ready = ChartPoints::cpuReady(history);
    m_cpuWaiting->setVisible(!ready);
    m_cpuChart->setVisible(ready);
    // Leaves the old points in the hidden chart; they are replaced on the next refresh that has
    // enough readings.
    if (!ready)
        return;
    const QList<ChartPoints::Point> points = ChartPoints::cpu(history, m_model.clock().now());
    QList<QPointF> line;
    line.reserve(points.size());
    // The time axis works in milliseconds since the epoch, so each date is converted to that
    // number for x.
    for (const ChartPoints::Point &p : points)
        line.append(QPointF(qreal(p.date.toMSecsSinceEpoch()), p.value));
    // replace swaps the whole list at once, so the chart is told of one change and not one for
    // each point.
    m_cpuLine->replace(line);
    m_cpuEdge->replace(line);
    if (!points.isEmpty()) {
        const qint64 first = points.constFirst().date.toMSecsSinceEpoch();
        // Keeps the range at least one second wide. A single reading at 5,000 ms would otherwise
        // start and end at the same moment; here it gives 5,000 to 6,000.
        const qint64 last = std::max(points.constLast().date.toMSecsSinceEpoch(), first + 1000);
        ChartView::setTimeRange(m_cpuTime, QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    } else {
        // Readings all older than the window: an empty chart ending now.
        const QDateTime now = m_model.clock().now();
        // The window is turned into a signed number before it is negated, so the start falls
        // before now.
        ChartView::setTimeRange(m_cpuTime, now.addSecs(-qint64(ChartPoints::window)), now);
    }
}

QWidget *HistoryPage::eventsCard()
{
    auto *content = column(8, {new SectionHeader(QStringLiteral("Events"), QString(),
                                                 caption(QStringLiteral("Latest 100")))});
    m_noEvents = new EmptyState(QStringLiteral("clock"), QStringLiteral("No events yet"),
                                QStringLiteral("Changes appear here."));
    content->layout()->addWidget(m_noEvents);
    m_eventList = column(0, {});
    // The rows get a layout of their own, apart from the header and the empty state, so that
    // syncing them touches nothing else in the card.
    m_events = std::make_unique<KeyedRows<QUuid>>(static_cast<QBoxLayout *>(m_eventList->layout()));
    content->layout()->addWidget(m_eventList);
    return new Card(content);
}

QWidget *HistoryPage::eventRow(const VeskEvent &event)
{
    // Every event has a divider above it, the first one too (under the header).
    auto *item = new QWidget;
    auto *stack = new QVBoxLayout(item);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(new Divider);
    // The padding belongs to this inner widget, not to the item, so the divider above spans the
    // full width and touches the row before it.
    auto *line = new QWidget;
    stack->addWidget(line);
    auto *row = new HStack(VerticalAlignment::top, 12, line);
    row->setContentsMargins(0, 8, 0, 8);
    auto *icon = new RowIcon(eventSymbol(event.kind), eventColor(event.kind));
    icon->setFont(Typo::rowTitle());
    row->addFixed(icon);
    row->addFlexible(new TextColumn(event.title, Typo::rowTitle(), readableDetail(event.detail)));
    row->addSpacer(12);
    auto *time = new KitLabel(TimeText::timeOfDay(event.date), Typo::tabularDigits(Typo::caption()), Theme::secondary(),
                              KitLabel::Lines::one);
    // The row aligns its parts to the top. A height of 24 with centred text sets the time level
    // with the first line and not at the very top edge.
    time->setMinimumHeight(24);
    time->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addFixed(time);
    return item;
}

} // namespace korvane
