/*
 * Draws the model's pressure history as a stepped line over three level marks, or shows a
 * placeholder while there are too few points. The constructor builds the series, axes and chart
 * once and ends with update(), which must be called again for each new reading because no link to
 * the model is kept. An update first decides what shows, then sets the line, the time range and
 * the marks, replacing points where they differ.
 */
#include "app/dashboard/PressureChart.h"

#include "app/dashboard/ChartPoints.h"
#include "app/shared/ChartView.h"
#include "kit/EmptyState.h"
#include "kit/Theme.h"
#include "app/model/AppModel.h"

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
    m_empty = new EmptyState(QStringLiteral("waveform.path"), QStringLiteral("No history yet"),
                             QStringLiteral("It appears after a few readings."));
    layout->addWidget(m_empty, 0, Qt::AlignCenter);

    m_series = new QLineSeries;
    auto *levels = new QCategoryAxis;
    levels->setRange(levelMin, levelMax);
    levels->setStartValue(0);
    levels->append(QStringLiteral("Normal"), 0);
    levels->append(QStringLiteral("Elevated"), 1);
    levels->append(QStringLiteral("Critical"), 2);
    // Puts each word at its own value, 0, 1 or 2, beside the mark of that level, instead of midway
    // between two values.
    levels->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    levels->setLineVisible(false);
    // The axis would also rule its range's ends; the marks are drawn as
    // series of their own, at the three levels only.
    levels->setGridLineVisible(false);
    m_time = ChartView::timeAxis();
    for (int i = 0; i < 3; ++i)
        m_marks.append(new QLineSeries);
    // The pens are resolved from the palette on each restyle, so the colours follow it. levels is
    // captured because it is a local, while the rest are members.
    m_chart = new ChartView([this, levels](QChart *, const QPalette &palette) {
        QPen line(Theme::accent().resolve(palette), lineWidth);
        line.setJoinStyle(Qt::MiterJoin);
        m_series->setPen(line);
        // Qt counts dashes in pen widths, so at a width of 0.5 the pattern becomes 6 and 8.
        QPen grid(Theme::secondary().resolve(palette), gridWidth);
        // 3 drawn, 4 gap, in units of the pen's width.
        grid.setDashPattern({3 / gridWidth, 4 / gridWidth});
        for (QLineSeries *mark : std::as_const(m_marks))
            mark->setPen(grid);
        ChartView::styleLabels(levels, palette);
        ChartView::styleLabels(m_time, palette);
    });
    QChart *chart = m_chart->chart();
    // The marks go in before the line, so the line is drawn over them.
    for (QLineSeries *mark : std::as_const(m_marks))
        chart->addSeries(mark);
    chart->addSeries(m_series);
    chart->addAxis(m_time, Qt::AlignBottom);
    chart->addAxis(levels, Qt::AlignLeft);
    // All four series share both axes, which keeps the marks in step with the line when the time
    // range changes.
    for (QLineSeries *s : m_marks + QList<QLineSeries *>{m_series}) {
        s->attachAxis(m_time);
        s->attachAxis(levels);
    }
    m_chart->restyle();
    m_chart->setAccessibleName(QStringLiteral("Memory pressure over the last 30 minutes"));
    m_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_chart);
    // The first fill needs the series, axes and chart made above.
    update(model);
}

ChartView *PressureChart::chartView() const
{
    // isHidden() reads the flag set by update(), so the result does not depend on whether the page
    // is on screen.
    return m_chart->isHidden() ? nullptr : m_chart;
}

void PressureChart::update(const AppModel &model)
{
    const QList<ChartPoints::Point> points = ChartPoints::pressure(model.history(), model.clock().now());
    // A single point gives no line. The chart is then hidden and keeps its old points and range.
    const bool drawn = points.size() >= 2;
    m_empty->setVisible(!drawn);
    m_chart->setVisible(drawn);
    if (!drawn)
        return;
    QList<QPointF> raw;
    raw.reserve(points.size());
    // A date axis places points by milliseconds since the epoch, so the dates are converted to
    // that.
    for (const ChartPoints::Point &p : points)
        raw.append(QPointF(qreal(p.date.toMSecsSinceEpoch()), p.value));
    // An unchanged line is not drawn again.
    const QList<QPointF> line = ChartPoints::stepped(raw);
    if (m_series->points() != line)
        m_series->replace(line);
    const qint64 first = points.constFirst().date.toMSecsSinceEpoch();
    // Keeps the range at least one second wide: with both ends at 5000 ms, last becomes 6000 and
    // the range does not collapse to nothing.
    const qint64 last = std::max(points.constLast().date.toMSecsSinceEpoch(), first + 1000);
    ChartView::setTimeRange(m_time, QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    // The level marks move only with the ends of the range.
    const double levels[] = {0.0, 1.0, 2.0};
    // Each mark is a flat line of two points from first to last, at the value its word has on the
    // level axis.
    for (int i = 0; i < 3; ++i) {
        const QList<QPointF> mark{QPointF(qreal(first), levels[i]), QPointF(qreal(last), levels[i])};
        if (m_marks[i]->points() != mark)
            m_marks[i]->replace(mark);
    }
}

} // namespace korvane
