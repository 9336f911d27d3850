/*
 * Strips a Qt chart down to its plot and keeps its colours in step with the palette. The
 * constructor only stores the style function: the owner adds series and axes and then calls
 * restyle(), and changeEvent() runs the style again on a palette change.
 */
#include "Tavrel/dashboard/ChartView.h"

#include "TavrelCore/sampling/TimeText.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

#include <QDateTimeAxis>

#include <algorithm>
#include <QEvent>
#include <QGraphicsLayout>

namespace korvane {

ChartView::ChartView(Style style, QWidget *parent) : QChartView(parent), m_style(std::move(style))
{
    auto *chart = new QChart;
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins());
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(Qt::NoBrush);
    setAutoFillBackground(false);
    // The viewport is a widget of its own inside the view, so its background is turned off
    // separately.
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QDateTimeAxis *ChartView::timeAxis()
{
    auto *axis = new QDateTimeAxis;
    axis->setTickCount(5);
    axis->setFormat(TimeText::clockFormat());
    // Setting a range later adjusts the label count through this handler. The axis is also the
    // context object, so the connection ends with it.
    QObject::connect(axis, &QDateTimeAxis::rangeChanged, axis, [axis](const QDateTime &min, const QDateTime &max) {
        const int ticks = timeTickCount(min.msecsTo(max), 5);
        if (axis->tickCount() != ticks)
            axis->setTickCount(ticks);
    });
    axis->setGridLineVisible(false);
    axis->setMinorGridLineVisible(false);
    axis->setLineVisible(false);
    return axis;
}

int ChartView::timeTickCount(qint64 spanMs, int desired)
{
    // Labels read hours and minutes: spaced at least a minute apart, no two
    // of them show the same time (the first minutes after a start).
    const qint64 apart = std::max<qint64>(spanMs, 0) / 60'000 + 1;
    // A 90-second range gives 1 + 1 = 2 labels, 3 minutes give 4, and 30 minutes give 31, cut to 5
    // when 5 are desired. Raising desired to at least 2 keeps clamp's bounds in order.
    return int(std::clamp<qint64>(apart, 2, std::max(desired, 2)));
}

void ChartView::styleLabels(QAbstractAxis *axis, const QPalette &palette)
{
    axis->setLabelsFont(Typo::caption());
    axis->setLabelsColor(Theme::secondary().resolve(palette));
}

void ChartView::restyle()
{
    // Calling an empty std::function would throw.
    if (m_style)
        m_style(chart(), palette());
}

void ChartView::changeEvent(QEvent *event)
{
    QChartView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

} // namespace korvane
