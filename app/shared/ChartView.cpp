#include "app/shared/ChartView.h"

#include "core/sampling/TimeText.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QDateTimeAxis>

#include <array>

#include <algorithm>
#include <QEvent>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>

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

    // A scene left to itself repaints the whole window as soon as it has
    // worked out what changed, once per chart, before the window's own
    // repaint of the page. A scene whose changes are listened to only
    // schedules its views' repaint; the whole-scene update asked for before
    // it works through its changed items (in its queued calls) skips that
    // pass, and the chart is repainted with the window. Each reading
    // redraws the lines across the chart anyway.
    connect(scene(), &QGraphicsScene::changed, this, [] {});
    scene()->installEventFilter(this);
}

bool ChartView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MetaCall && watched == scene())
        scene()->update();
    return QChartView::eventFilter(watched, event);
}

QDateTimeAxis *ChartView::timeAxis()
{
    auto *axis = new QDateTimeAxis;
    axis->setTickCount(5);
    axis->setFormat(TimeText::clockFormat());
    // Whoever sets the range, the labels fall on round minutes; the widened
    // range is its own rounding, so this settles at once.
    QObject::connect(axis, &QDateTimeAxis::rangeChanged, axis, [axis](const QDateTime &min, const QDateTime &max) {
        setTimeRange(axis, min, max);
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
    return int(std::clamp<qint64>(apart, 2, std::max(desired, 2)));
}

ChartView::TimeRange ChartView::roundTimeRange(qint64 firstMs, qint64 lastMs, int desired, int utcOffsetSeconds)
{
    static constexpr qint64 minute = 60'000;
    static constexpr std::array<qint64, 12> steps{1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440};
    const qint64 offset = qint64(utcOffsetSeconds) * 1000;
    const qint64 first = firstMs + offset;
    const qint64 last = std::max(lastMs, firstMs) + offset;
    const auto floorTo = [](qint64 value, qint64 step) { return value - ((value % step) + step) % step; };
    const int intervals = std::max(desired, 2) - 1;
    qint64 step = steps.back() * minute;
    for (qint64 minutes : steps) {
        const qint64 candidate = minutes * minute;
        const qint64 low = floorTo(first, candidate);
        qint64 high = floorTo(last, candidate);
        if (high < last || high == low)
            high += candidate;
        if ((high - low) / candidate <= intervals) {
            step = candidate;
            break;
        }
    }
    const qint64 low = floorTo(first, step);
    qint64 high = floorTo(last, step);
    if (high < last || high == low)
        high += step;
    return {low - offset, high - offset, int((high - low) / step) + 1};
}

void ChartView::setTimeRange(QDateTimeAxis *axis, const QDateTime &first, const QDateTime &last, int desired)
{
    const TimeRange range = roundTimeRange(first.toMSecsSinceEpoch(), last.toMSecsSinceEpoch(), desired,
                                           first.toLocalTime().offsetFromUtc());
    if (axis->tickCount() != range.ticks)
        axis->setTickCount(range.ticks);
    const QDateTime low = QDateTime::fromMSecsSinceEpoch(range.first);
    const QDateTime high = QDateTime::fromMSecsSinceEpoch(range.last);
    if (axis->min() != low || axis->max() != high)
        axis->setRange(low, high);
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

void ChartView::paintEvent(QPaintEvent *event)
{
    // Axes make their label and grid items as their ticks need them: each
    // one found is drawn from its own pixmap from then on.
    if (QGraphicsScene *drawn = scene()) {
        for (QGraphicsItem *item : drawn->items()) {
            const int type = item->type();
            if ((type == QGraphicsTextItem::Type || type == QGraphicsLineItem::Type)
                && item->cacheMode() != QGraphicsItem::DeviceCoordinateCache)
                item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
        }
    }
    QChartView::paintEvent(event);
}

void ChartView::changeEvent(QEvent *event)
{
    QChartView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

} // namespace korvane
