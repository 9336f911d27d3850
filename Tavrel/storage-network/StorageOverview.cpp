/*
 * Turns the model's latest disk reading and its history into a card with a capacity block, a
 * scatter chart of free space and a collapsible explanation. The constructor reads the model once
 * and connects to nothing, so new readings show only when a new widget is built. Raw samples pass
 * through capacity() and trend(), which drop unusable readings, before the helpers dereference
 * their optional fields or divide by the total. The static functions hold the arithmetic and
 * wording, apart from the widgets.
 */
#include "Tavrel/storage-network/StorageOverview.h"

#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitAccessibility.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Meter.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/SymbolImage.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/dashboard/ChartView.h"
#include "TavrelCore/sampling/TimeText.h"
#include "TavrelCore/sampling/Display.h"

#include <QDateTimeAxis>
#include <QScatterSeries>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace korvane {

namespace {

// Gatekeeper for the rest of the arithmetic: a reading that passes has both figures, a total that
// can be divided by, and a free figure no larger than the total, so total minus free cannot wrap
// below zero.
bool usable(const Sample &sample)
{
    return sample.freeDisk && sample.totalDisk && *sample.totalDisk != 0 && *sample.totalDisk >= *sample.freeDisk;
}

// The layout takes over the children, so callers hand in widgets without a parent and need not
// delete them. The order of the list is the order from top to bottom.
QWidget *vstack(int spacing, const QList<QWidget *> &children, QWidget *parent = nullptr)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return box;
}

// Expects figures that came through capacity(), because the total is used as a divisor here and in
// the static helpers. The low state is worked out once and drives both the warning text and the
// meter's colour, so the two cannot disagree.
QWidget *capacityBlock(const StorageOverview::Capacity &capacity)
{
    const bool low = StorageOverview::isLow(capacity);
    auto *figureLine = new QWidget;
    auto *line = new HStack(VerticalAlignment::firstTextBaseline, 8, figureLine);
    line->addFixed(new KitLabel(StorageOverview::usedShare(capacity), Typo::figure(), Theme::primary(),
                                KitLabel::Lines::one));
    line->addFixed(new KitLabel(QStringLiteral("used"), Typo::detail(), Theme::secondary(), KitLabel::Lines::one));
    line->addSpacer(12);
    if (low) {
        auto *warning = new QWidget;
        auto *warningLine = new HStack(VerticalAlignment::firstTextBaseline, 6, warning);
        const int side = Typo::symbolPixels(Typo::bodySize);
        warningLine->addFixed(new SymbolImage(QStringLiteral("exclamationmark.triangle.fill"), side,
                                              Theme::warning(), QSize(side, side)));
        warningLine->addFixed(new KitLabel(StorageOverview::lowText, Typo::rowTitle(), Theme::warning(),
                                           KitLabel::Lines::one));
        line->addFixed(warning);
    }

    // Both sides become doubles before dividing, since an integer division would give 0 for a disk
    // that is not full. With 750 used of 1000 the meter gets 0.75.
    const double fraction = double(capacity.used) / double(capacity.total);
    auto *meter = new Meter(fraction, low ? std::optional<ThemeColor>(Theme::warning()) : std::nullopt, 10);
    auto *metrics = new MetricRow({
        new Metric(QStringLiteral("Used"), Display::diskBytes(capacity.used)),
        new Metric(QStringLiteral("Free"), Display::diskBytes(capacity.free)),
        new Metric(QStringLiteral("Capacity"), Display::diskBytes(capacity.total)),
    });
    QWidget *block = vstack(12, {figureLine, meter, metrics});
    // Figures, meter and metrics are presented to assistive tools as one element, and the
    // description on the next line carries the values in words.
    KitAccessibility::combine(block, QStringLiteral("Disk capacity"));
    block->setAccessibleDescription(StorageOverview::accessibleValue(capacity));
    block->setObjectName(QStringLiteral("diskCapacity"));
    return block;
}

// Free gigabytes per reading as dots in the accent colour, grid lines on both axes.
QWidget *trendChart(const QList<Sample> &points)
{
    // The points must be non-empty, since the first and last are read below, and each must have a
    // free figure. The constructor ensures this by charting only what trend() returns, and only
    // from two points up.
    auto *series = new QScatterSeries;
    series->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    series->setMarkerSize(5);
    // Starting at the largest double lets the first reading replace it. The maximum can start at 0
    // because free space is not negative.
    double low = std::numeric_limits<double>::max();
    double high = 0;
    for (const Sample &sample : points) {
        const double gigabytes = double(*sample.freeDisk) / 1e9;
        low = std::min(low, gigabytes);
        high = std::max(high, gigabytes);
        series->append(double(sample.date.toMSecsSinceEpoch()), gigabytes);
    }
    // Colours are resolved inside the callback and not at build time, so the same code can run
    // again with another palette. The series is captured as a plain pointer and has to live as
    // long as the view; adding it to the chart below hands its ownership to that chart.
    auto *view = new ChartView([series](QChart *chart, const QPalette &palette) {
        const QColor accent = Theme::accent().resolve(palette);
        series->setColor(accent);
        series->setBorderColor(accent);
        for (QAbstractAxis *axis : chart->axes()) {
            ChartView::styleLabels(axis, palette);
            axis->setGridLineColor(Theme::line().resolve(palette));
        }
    });
    QChart *chart = view->chart();
    chart->addSeries(series);

    auto *time = new QDateTimeAxis;
    time->setTickCount(4);
    time->setFormat(TimeText::clockFormat(QLocale()));
    time->setLineVisible(false);
    // The range runs from the first point to the last without sorting, so the points have to be
    // ordered from oldest to newest. trend() keeps the order of the history it is given.
    time->setRange(points.constFirst().date.toLocalTime(), points.constLast().date.toLocalTime());
    chart->addAxis(time, Qt::AlignBottom);
    // Qt attaches an axis only when series and axis already belong to the same chart, so both are
    // added to the chart before this call.
    series->attachAxis(time);

    auto *free = new QValueAxis;
    free->setLabelFormat(QStringLiteral("%.1f GB"));
    free->setTickCount(3);
    free->setLineVisible(false);
    // A flat line still needs some height to sit in.
    const double pad = std::max((high - low) * 0.15, 0.05);
    // Readings from 100 to 102 GB give a pad of 0.3 and a range of 99.7 to 102.3. A constant 50 GB
    // falls back to a pad of 0.05 and gives 49.95 to 50.05. The lower end stops at 0, so a nearly
    // full disk gets no negative values on its axis.
    free->setRange(std::max(0.0, low - pad), high + pad);
    chart->addAxis(free, Qt::AlignLeft);
    series->attachAxis(free);

    // Comes after both axes are added, because the callback walks the chart's list of axes and
    // would miss one that is not there yet.
    view->restyle();
    view->setAccessibleName(QStringLiteral("Free disk space over the last 30 minutes"));
    return view;
}

// The collapsed note on why other tools may report other figures.
QWidget *differenceNote()
{
    auto *toggle = new QToolButton;
    toggle->setText(QStringLiteral("Why this may differ from other disk tools"));
    toggle->setFont(Typo::detail());
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setAutoRaise(true);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setCursor(Qt::PointingHandCursor);

    auto *body = new KitLabel(QStringLiteral("Some tools count space the file system keeps in reserve as free. "
                                             "Korvane shows space that is free for you now."),
                              Typo::detail(), Theme::secondary());
    body->setContentsMargins(0, 8, 0, 0);
    body->setVisible(false);
    // The body is the connection's context object, so the handler is disconnected if the label
    // goes away first. Arrow and visibility change together from the same flag.
    QObject::connect(toggle, &QToolButton::toggled, body, [toggle, body](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(open);
    });
    return vstack(0, {toggle, body});
}

} // namespace

StorageOverview::StorageOverview(AppModel &model, QWidget *parent) : QWidget(parent)
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto *header = new SectionHeader(QStringLiteral("Disk space"));
    header->setToolTip(QStringLiteral("The disk that holds your home folder. 1 GB is 1 billion bytes."));
    stack->addWidget(header);

    if (const std::optional<Capacity> figures = capacity(model.sample()))
        stack->addWidget(capacityBlock(*figures));
    else
        stack->addWidget(new EmptyState(QStringLiteral("externaldrive.badge.questionmark"),
                                        QStringLiteral("Disk size unavailable"), QStringLiteral("Waiting for a reading.")));

    // One point would span no time and show no trend, so the chart and its heading appear from two
    // points up.
    const QList<Sample> points = trend(model.sample(), model.history());
    if (points.size() >= 2) {
        stack->addWidget(new Divider);
        auto *trailing = new KitLabel(QStringLiteral("Last 30 minutes"), Typo::caption(), Theme::secondary(),
                                      KitLabel::Lines::one);
        stack->addWidget(new SectionHeader(QStringLiteral("Free space over time"), {}, trailing));
        QWidget *chart = trendChart(points);
        chart->setFixedHeight(chartHeight);
        stack->addWidget(chart);
    }

    stack->addWidget(new Divider);
    stack->addWidget(differenceNote());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Card(content));
}

// An empty result covers both a missing reading and one with inconsistent figures; the card shows
// the same waiting state for both.
std::optional<StorageOverview::Capacity> StorageOverview::capacity(const std::optional<Sample> &sample)
{
    if (!sample || !usable(*sample))
        return std::nullopt;
    // The fields are filled by position: total, free, used. The used figure is derived here and
    // not measured, so used plus free equals the total.
    return Capacity{*sample->totalDisk, *sample->freeDisk, *sample->totalDisk - *sample->freeDisk};
}

// The comparison is strict, so a disk whose free share is exactly lowShare is not low. The total
// must not be zero.
bool StorageOverview::isLow(const Capacity &capacity)
{
    return double(capacity.free) / double(capacity.total) < lowShare;
}

// Selects from the history alone; the latest reading is the reference for time and disk size and
// is not added itself. Without it there is nothing to compare against and the result is empty.
QList<Sample> StorageOverview::trend(const std::optional<Sample> &latest, const QList<Sample> &history)
{
    if (!latest)
        return {};
    QList<Sample> kept;
    for (const Sample &sample : history) {
        if (!usable(sample) || sample.date > latest->date)
            continue;
        // trendWindow is in seconds and msecsTo() in milliseconds, hence the factor. A reading
        // exactly as old as the window is kept.
        if (double(sample.date.msecsTo(latest->date)) > trendWindow * 1000.0)
            continue;
        // A different total means the figures describe another or a resized disk, and mixing them
        // would draw a jump that is no change in use. If the latest reading has no total, every
        // entry is dropped.
        if (!latest->totalDisk || *latest->totalDisk != *sample.totalDisk)
            continue;
        kept.append(sample);
    }
    const qsizetype n = kept.size();
    // Rounds the division up, so the stride is large enough to hold the limit. If trendPoints were
    // 60, 150 readings would give (150 + 59) / 60 = 3, keeping indexes 0, 3 up to 147.
    const qsizetype step = std::max<qsizetype>(1, (n + trendPoints - 1) / trendPoints);
    QList<Sample> thinned;
    // The newest kept reading stays even when the stride misses it, so the chart reaches the
    // present. In the example index 149 joins the 50 others, which is why the result can hold one
    // more than trendPoints.
    for (qsizetype i = 0; i < n; ++i)
        if (i % step == 0 || i == n - 1)
            thinned.append(kept[i]);
    return thinned;
}

// Needs a non-zero total. 250 used of 1000 gives "25.0%", with a decimal point in every locale
// because asprintf() does not follow the user's.
QString StorageOverview::usedShare(const Capacity &capacity)
{
    return QString::asprintf("%.1f%%", double(capacity.used) / double(capacity.total) * 100.0);
}

QString StorageOverview::accessibleValue(const Capacity &capacity)
{
    return Display::diskBytes(capacity.used) + QStringLiteral(" used, ") + Display::diskBytes(capacity.free)
        + QStringLiteral(" free, of ") + Display::diskBytes(capacity.total);
}

QString StorageOverview::axisLabel(double gigabytes)
{
    // NaN gives an empty string in place of printed text for a value that is no number. A finite
    // 12.34 becomes "12.3 GB".
    if (std::isnan(gigabytes))
        return {};
    return QString::asprintf("%.1f GB", gigabytes);
}

} // namespace korvane
