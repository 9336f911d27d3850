#include "Tavrel/dashboard/ChartView.h"

#include "TavrelCore/sampling/TimeText.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

#include <QDateTimeAxis>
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
    axis->setGridLineVisible(false);
    axis->setMinorGridLineVisible(false);
    axis->setLineVisible(false);
    return axis;
}

void ChartView::styleLabels(QAbstractAxis *axis, const QPalette &palette)
{
    axis->setLabelsFont(Typo::caption());
    axis->setLabelsColor(Theme::secondary().resolve(palette));
}

void ChartView::restyle()
{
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
