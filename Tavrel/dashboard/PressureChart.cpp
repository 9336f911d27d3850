/*
 * Draws the model's pressure history as a stepped line against time, or an empty state when there
 * are fewer than two points. The constructor does all the work and keeps no reference to the
 * model, so newer readings need a new widget. The dashed level lines are series of their own that
 * share both axes with the data.
 */
#include "Tavrel/dashboard/PressureChart.h"

#include "Tavrel/dashboard/ChartPoints.h"
#include "Tavrel/dashboard/ChartView.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/model/AppModel.h"

#include <QCategoryAxis>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The level axis sits a little beyond its marks so the line is never cut.
constexpr double levelMin = -0.15;
constexpr double levelMax = 2.15;
constexpr qreal lineWidth = 2;
constexpr qreal gridWidth = 0.5;

} // namespace

PressureChart::PressureChart(const AppModel &model, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QList<ChartPoints::Point> points = ChartPoints::pressure(model.history(), model.clock().now());
    if (points.size() < 2) {
        layout->addWidget(new EmptyState(QStringLiteral("waveform.path"), QStringLiteral("No history yet"),
                                         QStringLiteral("It appears after a few readings.")),
                          0, Qt::AlignCenter);
        return;
    }

    QList<QPointF> raw;
    // QDateTimeAxis places points by milliseconds since the epoch, so the x values use that unit.
    for (const ChartPoints::Point &p : points)
        raw.append(QPointF(qreal(p.date.toMSecsSinceEpoch()), p.value));
    auto *series = new QLineSeries;
    series->append(ChartPoints::stepped(raw));

    auto *levels = new QCategoryAxis;
    levels->setRange(levelMin, levelMax);
    levels->setStartValue(0);
    // A category is given by its upper end, and the label position set below puts the text on that
    // end. The words therefore land exactly on 0, 1 and 2, and the ends must be appended in rising
    // order.
    levels->append(QStringLiteral("Normal"), 0);
    levels->append(QStringLiteral("Elevated"), 1);
    levels->append(QStringLiteral("Critical"), 2);
    levels->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    levels->setLineVisible(false);
    // The axis would also rule its range's ends; the marks are drawn as
    // series of their own, at the three levels only.
    levels->setGridLineVisible(false);

    QDateTimeAxis *time = ChartView::timeAxis();
    const qint64 first = points.constFirst().date.toMSecsSinceEpoch();
    // Keeps the range at least one second wide, even if both points carry the same time. A first
    // point at 5000 and a last at 5200 give a range up to 6000.
    const qint64 last = std::max(points.constLast().date.toMSecsSinceEpoch(), first + 1000);
    time->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));

    QList<QLineSeries *> marks;
    for (const double level : {0.0, 1.0, 2.0}) {
        auto *mark = new QLineSeries;
        mark->append(qreal(first), level);
        mark->append(qreal(last), level);
        marks.append(mark);
    }

    m_chart = new ChartView([series, marks, levels, time](QChart *, const QPalette &palette) {
        QPen line(Theme::accent().resolve(palette), lineWidth);
        // Mitred corners keep the steps square.
        line.setJoinStyle(Qt::MiterJoin);
        series->setPen(line);
        QPen grid(Theme::secondary().resolve(palette), gridWidth);
        // 3 drawn, 4 gap, in units of the pen's width.
        grid.setDashPattern({3 / gridWidth, 4 / gridWidth});
        for (QLineSeries *mark : marks)
            mark->setPen(grid);
        ChartView::styleLabels(levels, palette);
        ChartView::styleLabels(time, palette);
    });
    QChart *chart = m_chart->chart();
    // The marks go in first so that the data line is painted over them.
    for (QLineSeries *mark : marks)
        chart->addSeries(mark);
    chart->addSeries(series);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(levels, Qt::AlignLeft);
    // Each series needs both axes, or the marks and the data would not share one scale.
    for (QLineSeries *s : marks + QList<QLineSeries *>{series}) {
        s->attachAxis(time);
        s->attachAxis(levels);
    }
    m_chart->restyle();
    m_chart->setAccessibleName(QStringLiteral("Memory pressure over the last 30 minutes"));
    m_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_chart);
}

} // namespace korvane
