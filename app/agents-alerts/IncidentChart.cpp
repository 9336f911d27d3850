/*
 * Draws an incident's readings once, in the constructor, from the context passed in; nothing here
 * follows the model, so another incident needs a new chart. One loop fills the series and finds
 * the time range, then the axes and the start rule are made, and all are handed to a ChartView
 * with a callback that colours them for a palette. The "Started" caption is a separate graphics
 * item, placed again whenever the plot area changes. The static helpers supply the texts and the
 * caption's position without needing a chart.
 */
#include "app/agents-alerts/IncidentChart.h"

#include "app/shared/ChartView.h"
#include "core/sampling/TimeText.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/sampling/Display.h"

#include <QCategoryAxis>
#include <QDateTimeAxis>
#include <QGraphicsSimpleTextItem>
#include <QLineSeries>
#include <QScatterSeries>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace korvane {

namespace {

constexpr qreal markSize = 4; // a 16-point symbol area
constexpr qreal lineWidth = 2;
// Ten minutes, 600,000 ms. A span of exactly this length already goes without seconds in its
// labels.
constexpr qint64 shortSpanMs = 10 * 60 * 1000;

} // namespace

// Only memory levels are clamped: -1 reads "Normal" and 5 reads "Critical", while a CPU value of
// 150 gives "150%".
QString IncidentChart::axisLabel(OutcomeFocus focus, int value)
{
    if (focus == OutcomeFocus::cpu)
        return QString::number(value) + QLatin1Char('%');
    switch (std::clamp(value, 0, 2)) {
    case 0:
        return QStringLiteral("Normal");
    case 1:
        return QStringLiteral("Elevated");
    default:
        break;
    }
    return QStringLiteral("Critical");
}

QString IncidentChart::accessibleLabel(OutcomeFocus focus)
{
    return focus == OutcomeFocus::cpu ? QStringLiteral("CPU history") : QStringLiteral("Memory pressure history");
}

// Looks at the last reading only. If that one has no CPU figure, no earlier reading stands in for
// it.
QString IncidentChart::accessibleValue(const IncidentContext &incident)
{
    const Sample *last = incident.readings.isEmpty() ? nullptr : &incident.readings.constLast();
    if (incident.focus == OutcomeFocus::cpu)
        return Display::percent(last ? last->cpu : std::nullopt);
    return last ? last->pressure.title() : QStringLiteral("Unavailable");
}

IncidentChart::IncidentChart(const IncidentContext &incident, QWidget *parent) : QWidget(parent)
{
    const bool cpu = incident.focus == OutcomeFocus::cpu;
    // Held as the common base class, so the loop below fills a line or points alike.
    QXYSeries *series = nullptr;
    if (cpu)
        series = new QLineSeries;
    else {
        auto *points = new QScatterSeries;
        points->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        // The marker size is the full width of the circle, so the 4 is doubled to 8.
        points->setMarkerSize(markSize * 2);
        series = points;
    }
    // Both ends begin at the incident's start, so the rule lies within the axis even when all
    // readings come before it. With a start at 12:05 and readings from 12:01 to 12:04, the axis
    // runs from 12:01 to 12:05.
    qint64 first = incident.started.toMSecsSinceEpoch();
    qint64 last = first;
    for (const Sample &reading : incident.readings) {
        const qint64 x = reading.date.toMSecsSinceEpoch();
        std::optional<double> y = cpu ? reading.cpu : reading.pressure.level();
        // A reading without a value adds no mark and does not widen the time range; a CPU line
        // then joins its neighbours directly.
        if (!y)
            continue;
        // A QDateTimeAxis takes x values as milliseconds since the epoch.
        series->append(qreal(x), *y);
        first = std::min(first, x);
        last = std::max(last, x);
        ++m_marks;
    }
    // Keeps the range at least one second wide. With no readings, or a single one at the start,
    // first and last would otherwise be equal and the axis would have no extent.
    last = std::max(last, first + 1000);

    // The start, as a dashed rule across the plot.
    auto *rule = new QLineSeries;
    // Also the upper end of the value axis, so the rule spans the plot's full height.
    const qreal top = cpu ? 100 : 2;
    rule->append(qreal(incident.started.toMSecsSinceEpoch()), 0);
    rule->append(qreal(incident.started.toMSecsSinceEpoch()), top);

    auto *values = new QCategoryAxis;
    values->setRange(0, top);
    values->setStartValue(0);
    const QList<int> ticks = cpu ? QList<int>{0, 50, 100} : QList<int>{0, 1, 2};
    for (int tick : ticks)
        values->append(axisLabel(incident.focus, tick), tick);
    // By default a label is centred in its category, which would put "50%" at 25; here it stands
    // at the category's end value, 50.
    values->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    values->setLineVisible(false);

    QDateTimeAxis *time = ChartView::timeAxis();
    ChartView::setTimeRange(time, QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    // A few minutes of readings need the seconds to tell the labels apart.
    if (last - first < shortSpanMs)
        time->setFormat(TimeText::clockFormat().replace(QStringLiteral("mm"), QStringLiteral("mm:ss")));

    // Made once the chart exists; coloured with the rest.
    auto startLabel = std::make_shared<QGraphicsSimpleTextItem *>(nullptr);
    // Colours depend on the palette, so they are set in this callback and not where the series are
    // made. It may run before the caption exists, hence the shared pointer, filled in later, and
    // its null check.
    m_view = new ChartView([series, rule, values, time, cpu, startLabel](QChart *, const QPalette &palette) {
        if (*startLabel)
            (*startLabel)->setBrush(Theme::secondary().resolve(palette));
        const QColor accent = Theme::accent().resolve(palette);
        if (cpu) {
            series->setPen(QPen(accent, lineWidth));
        } else {
            auto *points = static_cast<QScatterSeries *>(series);
            points->setColor(accent);
            points->setBorderColor(accent);
        }
        QPen dashed(Theme::secondary().resolve(palette), 1);
        dashed.setDashPattern({4, 4});
        rule->setPen(dashed);
        QPen grid(Theme::line().resolve(palette), 1);
        values->setGridLinePen(grid);
        ChartView::styleLabels(values, palette);
        ChartView::styleLabels(time, palette);
    }, this);
    QChart *chart = m_view->chart();
    // Series and axes must belong to the chart before they are attached to each other. Adding them
    // also hands their ownership to the chart.
    chart->addSeries(series);
    chart->addSeries(rule);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    for (QAbstractSeries *each : {static_cast<QAbstractSeries *>(series), static_cast<QAbstractSeries *>(rule)}) {
        each->attachAxis(time);
        each->attachAxis(values);
    }
    // Room above the plot for the top label and the start's caption.
    chart->setMargins(QMargins(0, 16, 0, 0));
    m_view->setFixedHeight(height);

    // "Started" above the rule, at its trailing side where it fits.
    auto *label = new QGraphicsSimpleTextItem(QStringLiteral("Started"), chart);
    label->setFont(Typo::styled(Typo::subheadlineSize - 1, QFont::Normal));
    *startLabel = label;
    // Runs the callback again now that the caption exists, so that it gets its colour too.
    m_view->restyle();
    // Point 1 is the rule's top end. Its position in the chart gives the caption's place: with the
    // top at y = 16 and a caption 14 high, the caption starts at y = 2 and ends where the rule
    // begins.
    const auto place = [chart, label, rule] {
        if (rule->count() < 2)
            return;
        const QPointF at = chart->mapToPosition(rule->at(1), rule);
        label->setPos(startLabelX(at.x(), label->boundingRect().width(), chart->size().width()),
                      at.y() - label->boundingRect().height());
    };
    // The rule moves within the chart when the plot is resized, but the caption is no part of the
    // series and has to be moved by hand.
    connect(chart, &QChart::plotAreaChanged, this, place);
    place();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setAccessibleName(accessibleLabel(incident.focus));
    setAccessibleDescription(accessibleValue(incident));
    m_view->setAccessibleName(accessibleLabel(incident.focus));
}

// With a caption 50 wide in a chart of 300, a rule at 200 gives 203, since 253 fits. A rule at 280
// would need 333, so the caption goes to 280 - 3 - 50 = 227. Where neither side has room it starts
// at 0.
qreal IncidentChart::startLabelX(qreal ruleX, qreal labelWidth, qreal chartWidth)
{
    constexpr qreal gap = 3;
    // A start at the latest reading (a refreshed incident) puts the rule at
    // the right edge: the caption goes to its leading side instead of off the chart.
    if (ruleX + gap + labelWidth <= chartWidth)
        return ruleX + gap;
    return std::max<qreal>(ruleX - gap - labelWidth, 0);
}

} // namespace korvane
