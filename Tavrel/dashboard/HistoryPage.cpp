/*
 * Stacks three cards: a memory pressure chart, a CPU chart and a list of events. Both chart cards
 * are made anew at each build from the model's current history, while the events card is kept in
 * m_events and handed out again as long as the event ids stay the same. eventRow() gets its icon,
 * tint and wording from the static helpers, which depend on nothing but the text they are given.
 */
#include "Tavrel/dashboard/HistoryPage.h"

#include "Tavrel/dashboard/ChartPoints.h"
#include "Tavrel/dashboard/ChartView.h"
#include "Tavrel/dashboard/PageParts.h"
#include "Tavrel/dashboard/PressureChart.h"
#include "TavrelCore/sampling/TimeText.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/TextColumn.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"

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

HistoryPage::HistoryPage(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    rebuild();
}

QString HistoryPage::readableDetail(const QString &detail)
{
    // Static, so each pattern is compiled once and not for each row.
    static const QRegularExpression priority(QStringLiteral("nice\\s+-?\\d+"));
    static const QRegularExpression pid(QStringLiteral(" \u00b7 PID [\\d,]+"));
    // Tested first, because a match replaces the whole text, including any process number in it:
    // "nice -5 · PID 1,234" becomes just the sentence.
    if (priority.match(detail).hasMatch())
        return QStringLiteral("You changed a priority.");
    QString readable = detail;
    // Cuts out just the matching part: "Editor · PID 1,234 · closed" becomes "Editor · closed".
    return readable.remove(pid);
}

// Kinds are compared exactly, case included; an unknown kind gets the dotted circle.
QString HistoryPage::eventSymbol(const QString &kind)
{
    if (kind == QLatin1String("action"))
        return QStringLiteral("checkmark.circle");
    if (kind == QLatin1String("pressure"))
        return QStringLiteral("waveform.path.ecg");
    if (kind == QLatin1String("growth"))
        return QStringLiteral("chart.line.uptrend.xyaxis");
    return QStringLiteral("circle.dotted");
}

// Pressure and growth are tinted as warnings; other kinds, unknown ones included, stay neutral.
ThemeColor HistoryPage::eventColor(const QString &kind)
{
    if (kind == QLatin1String("pressure") || kind == QLatin1String("growth"))
        return Theme::warning();
    return Theme::secondary();
}

QWidget *HistoryPage::build()
{
    auto *page = column(16, {pressureCard(), cpuCard(), eventsCard()});
    // The stretch takes the spare height and keeps the cards at the top. The cast is unchecked, so
    // it relies on column() using a QVBoxLayout.
    static_cast<QVBoxLayout *>(page->layout())->addStretch(1);
    return page;
}

QWidget *HistoryPage::pressureCard()
{
    auto *chart = new PressureChart(model());
    chart->setFixedHeight(chartHeight);
    return new Card(column(12, {new SectionHeader(QStringLiteral("Memory pressure")), chart}));
}

QWidget *HistoryPage::cpuCard()
{
    auto *header = new SectionHeader(QStringLiteral("CPU activity"), QString(),
                                     caption(QStringLiteral("Whole computer \u00b7 %")));
    const QList<Sample> &history = model().history();
    // Until there is enough history for a chart, a placeholder of the same height fills the card,
    // so its size does not jump when the chart arrives.
    if (!ChartPoints::cpuReady(history)) {
        auto *waiting = new EmptyState(QStringLiteral("waveform.path"), QStringLiteral("Waiting for readings\u2026"),
                                       QString(), true);
        auto *frame = new QWidget;
        auto *box = new QVBoxLayout(frame);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(waiting, 0, Qt::AlignCenter);
        frame->setFixedHeight(chartHeight);
        return new Card(column(12, {header, frame}));
    }

    const QList<ChartPoints::Point> points = ChartPoints::cpu(history, model().clock().now());
    // Two series hold the same points: edge is the upper bound of the filled area, and line is
    // added to the chart itself as the visible stroke.
    auto *line = new QLineSeries;
    auto *edge = new QLineSeries;
    for (const ChartPoints::Point &p : points) {
        // QDateTimeAxis works in milliseconds since the epoch, so the x values have to use that
        // unit.
        line->append(qreal(p.date.toMSecsSinceEpoch()), p.value);
        edge->append(qreal(p.date.toMSecsSinceEpoch()), p.value);
    }
    auto *area = new QAreaSeries(edge);
    auto *load = new QValueAxis;
    // A fixed scale keeps the height of the curve comparable from one rebuild to the next.
    load->setRange(0, 100);
    load->setLineVisible(false);
    load->setLabelFormat(QStringLiteral("%.0f"));
    QDateTimeAxis *time = ChartView::timeAxis();
    if (!points.isEmpty()) {
        const qint64 first = points.constFirst().date.toMSecsSinceEpoch();
        // At least one second wide: a single point at 5000 ms would otherwise give an empty range,
        // and here gives 5000 to 6000.
        const qint64 last = std::max(points.constLast().date.toMSecsSinceEpoch(), first + 1000);
        time->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    } else {
        // Readings all older than the window: an empty chart ending now.
        const QDateTime now = model().clock().now();
        time->setRange(now.addSecs(-qint64(ChartPoints::window)), now);
    }

    // The lambda keeps plain pointers, which stay valid because the chart takes ownership of the
    // series and axes added to it below.
    auto *chartView = new ChartView([line, area, load, time](QChart *, const QPalette &palette) {
        const QColor accent = Theme::accent().resolve(palette);
        line->setPen(QPen(accent, cpuLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QColor fill = accent;
        fill.setAlphaF(cpuAreaOpacity);
        area->setBrush(fill);
        area->setPen(Qt::NoPen);
        load->setGridLinePen(QPen(Theme::line().resolve(palette), 1));
        ChartView::styleLabels(load, palette);
        ChartView::styleLabels(time, palette);
    });
    QChart *chart = chartView->chart();
    chart->addSeries(area);
    chart->addSeries(line);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(load, Qt::AlignLeft);
    // Series and axes must already belong to the chart when they are attached. Both series share
    // both axes, so stroke and fill line up.
    for (QAbstractSeries *series : {static_cast<QAbstractSeries *>(area), static_cast<QAbstractSeries *>(line)}) {
        series->attachAxis(time);
        series->attachAxis(load);
    }
    // ChartView does not run the style on construction; without this call the colours would wait
    // for the next palette change.
    chartView->restyle();
    chartView->setAccessibleName(QStringLiteral("CPU over the last 30 minutes"));
    chartView->setFixedHeight(chartHeight);
    return new Card(column(12, {header, chartView}));
}

QWidget *HistoryPage::eventsCard()
{
    const QList<VeskEvent> &events = model().events();
    // The ids are compared in order, so an added, removed or moved event leads to a new card. An
    // event altered under the same id does not, and its row stays as it was.
    QList<QUuid> ids;
    ids.reserve(events.size());
    for (const VeskEvent &event : events)
        ids.append(event.id);
    // The same events: the card moves into the new content as it is.
    if (m_events && ids == m_eventIds)
        return m_events;
    // Updated only when a new card is made, so the ids describe the card in m_events. If that card
    // has been destroyed, the QPointer is null and a new one is made even for equal ids.
    m_eventIds = ids;

    auto *content = column(8, {new SectionHeader(QStringLiteral("Events"), QString(),
                                                 caption(QStringLiteral("Latest 100")))});
    if (events.isEmpty()) {
        content->layout()->addWidget(
            new EmptyState(QStringLiteral("clock"), QStringLiteral("No events yet"), QStringLiteral("Changes appear here.")));
        m_events = new Card(content);
        return m_events;
    }
    auto *list = column(0, {});
    // Walks the list from the back, so the model's last event comes out on top. With events
    // [08:00, 09:00], the 09:00 row is drawn first.
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        // Goes before the first row too, where it separates the list from the header.
        list->layout()->addWidget(new Divider);
        list->layout()->addWidget(eventRow(*it));
    }
    content->layout()->addWidget(list);
    m_events = new Card(content);
    return m_events;
}

QWidget *HistoryPage::eventRow(const VeskEvent &event)
{
    auto *line = new QWidget;
    auto *row = new HStack(VerticalAlignment::top, 12, line);
    row->setContentsMargins(0, 8, 0, 8);
    auto *icon = new RowIcon(eventSymbol(event.kind), eventColor(event.kind));
    icon->setFont(Typo::rowTitle());
    row->addFixed(icon);
    row->addFlexible(new TextColumn(event.title, Typo::rowTitle(), readableDetail(event.detail)));
    row->addSpacer(12);
    auto *time = new KitLabel(TimeText::timeOfDay(event.date), Typo::tabularDigits(Typo::caption()), Theme::secondary(),
                              KitLabel::Lines::one);
    time->setMinimumHeight(24);
    time->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addFixed(time);
    return line;
}

} // namespace korvane
