/*
 * Shows how full the home disk is and plots its free space over time. The widgets are built once
 * by the constructor; showReading() then takes the model's sample and history and brings them up
 * to date. The static functions do the arithmetic without touching a widget: capacity() turns a
 * sample into checked figures, from which the share, the low warning and the texts are derived,
 * and trend() picks the samples to plot. Without valid figures an empty state takes the place of
 * the capacity block, while the chart is shown or hidden separately by its number of points.
 */
#include "app/storage-network/StorageOverview.h"

#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/EmptyState.h"
#include "kit/HStack.h"
#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/SectionHeader.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "app/shared/ChartView.h"
#include "core/sampling/TimeText.h"
#include "core/sampling/Display.h"

#include <QDateTimeAxis>
#include <QDir>
#include <QScatterSeries>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

// Guards the arithmetic further down: a total of 0 would be a divisor in isLow(), and free above
// total would wrap round in the unsigned subtraction total - free. It also lets callers
// dereference both optionals.
bool usable(const Sample &sample)
{
    return sample.freeDisk && sample.totalDisk && *sample.totalDisk != 0 && *sample.totalDisk >= *sample.freeDisk;
}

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

// The collapsed note on why other tools may report other figures.
QWidget *differenceNote(KitLabel *body)
{
    auto *toggle = new QToolButton;
    toggle->setText(QStringLiteral("Why this may differ from other disk tools"));
    toggle->setFont(Typo::detail());
    // Not a checkable button: a checked tool button draws as a pressed grey
    // box. The note's own visibility is the state.
    toggle->setAutoRaise(true);
    toggle->setFocusPolicy(Qt::StrongFocus);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setCursor(Qt::PointingHandCursor);

    body->setContentsMargins(0, 8, 0, 0);
    // Hidden explicitly, so the note stays closed when the card around it is shown; Qt shows only
    // those children that were not hidden themselves.
    body->setVisible(false);
    toggle->setAccessibleDescription(QStringLiteral("collapsed"));
    QObject::connect(toggle, &QToolButton::clicked, body, [toggle, body] {
        // isHidden() tells whether the note itself was hidden, whatever its ancestors do.
        // isVisible() would also be false for an open note inside a page that is not on screen.
        const bool open = body->isHidden();
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        toggle->setAccessibleDescription(open ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
        body->setVisible(open);
    });
    return vstack(0, {toggle, body});
}

} // namespace

StorageOverview::StorageOverview(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto *header = new SectionHeader(QStringLiteral("Disk space"));
    header->setToolTip(QStringLiteral("The disk that holds your home folder. 1 GB is 1 billion bytes."));
    stack->addWidget(header);

    m_capacity = capacityBlock();
    stack->addWidget(m_capacity);
    // Shares its place with m_capacity; showReading() makes exactly one of the two visible.
    m_unavailable = new EmptyState(QStringLiteral("externaldrive.badge.questionmark"),
                                   QStringLiteral("Disk size unavailable"), QStringLiteral("Waiting for a reading."));
    stack->addWidget(m_unavailable);

    m_trend = new QWidget;
    auto *trend = new QVBoxLayout(m_trend);
    trend->setContentsMargins(0, 0, 0, 0);
    trend->setSpacing(16);
    trend->addWidget(new Divider);
    auto *trailing = new KitLabel(QStringLiteral("Last 30 minutes"), Typo::caption(), Theme::secondary(),
                                  KitLabel::Lines::one);
    trend->addWidget(new SectionHeader(QStringLiteral("Free space over time"), {}, trailing));
    QWidget *chart = trendChart();
    chart->setFixedHeight(chartHeight);
    trend->addWidget(chart);
    stack->addWidget(m_trend);

    stack->addWidget(new Divider);
    // An empty Capacity has no reserve, so the note starts with its general sentences and gains
    // the one on the reserve when a reading brings it.
    m_difference = new KitLabel(differenceText({}), Typo::detail(), Theme::secondary());
    stack->addWidget(differenceNote(m_difference));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Card(content));
    // Last, since it writes to widgets from every section above. It also creates the first meter.
    showReading();
}

QWidget *StorageOverview::capacityBlock()
{
    auto *figureLine = new QWidget;
    auto *line = new HStack(VerticalAlignment::firstTextBaseline, 8, figureLine);
    m_share = new KitLabel(QString(), Typo::figure(), Theme::primary(), KitLabel::Lines::one);
    line->addFixed(m_share);
    line->addFixed(new KitLabel(QStringLiteral("used"), Typo::detail(), Theme::secondary(), KitLabel::Lines::one));
    line->addSpacer(12);
    m_warning = new QWidget;
    auto *warningLine = new HStack(VerticalAlignment::firstTextBaseline, 6, m_warning);
    const int side = Typo::symbolPixels(Typo::bodySize);
    warningLine->addFixed(new SymbolImage(QStringLiteral("exclamationmark.triangle.fill"), side, Theme::warning(),
                                          QSize(side, side)));
    warningLine->addFixed(new KitLabel(lowText, Typo::rowTitle(), Theme::warning(), KitLabel::Lines::one));
    line->addFixed(m_warning);

    // The meter takes the warning colour when it is made: it is made again
    // only when the disk turns low or recovers.
    m_meterSlot = new QWidget;
    // The slot starts empty; showReading() puts the meter in, and the slot keeps its place in the
    // block while the meter is replaced.
    auto *meterLayout = new QVBoxLayout(m_meterSlot);
    meterLayout->setContentsMargins(0, 0, 0, 0);
    m_used = new Metric(QStringLiteral("Used"), QString());
    m_free = new Metric(QStringLiteral("Free"), QString());
    m_total = new Metric(QStringLiteral("Capacity"), QString());
    auto *metrics = new MetricRow({m_used, m_free, m_total});
    QWidget *block = vstack(12, {figureLine, m_meterSlot, metrics});
    KitAccessibility::combine(block, QStringLiteral("Disk capacity"));
    block->setObjectName(QStringLiteral("diskCapacity"));
    return block;
}

// Free gigabytes per reading as dots in the accent colour, grid lines on both axes.
QWidget *StorageOverview::trendChart()
{
    m_series = new QScatterSeries;
    m_series->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    m_series->setMarkerSize(5);
    // A local copy lets the styling callback capture the series alone and not the whole page.
    QScatterSeries *series = m_series;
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
    // The order matters: Qt attaches an axis only to a series in the same chart, so the series is
    // added first, and each axis is added before attachAxis().
    chart->addSeries(m_series);

    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setTickCount(4);
    m_timeAxis->setFormat(TimeText::clockFormat(QLocale()));
    m_timeAxis->setLineVisible(false);
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_series->attachAxis(m_timeAxis);

    m_freeAxis = new QValueAxis;
    m_freeAxis->setLabelFormat(QStringLiteral("%.1f GB"));
    m_freeAxis->setTickCount(3);
    m_freeAxis->setLineVisible(false);
    chart->addAxis(m_freeAxis, Qt::AlignLeft);
    m_series->attachAxis(m_freeAxis);

    // Runs once both axes are in the chart, because the callback above styles just the axes it
    // finds there.
    view->restyle();
    view->setAccessibleName(QStringLiteral("Free disk space over the last 30 minutes"));
    return view;
}

void StorageOverview::showReading()
{
    const std::optional<Sample> &sample = m_model.sample();
    const std::optional<uint64_t> total = sample ? sample->totalDisk : std::nullopt;
    // The file system is asked again only when there are no counts yet or the sampled total no
    // longer matches them, not at every reading.
    if (total && (!m_volume || m_volume->total != *total))
        m_volume = FileSystemSpace::of(QDir::homePath());
    // The reserve counts only if both sources agree on the total. If they still differ after the
    // new read, it is taken as 0 and the next reading tries again.
    const uint64_t reserved = total && m_volume && m_volume->total == *total ? m_volume->reserved : 0;
    const std::optional<Capacity> figures = capacity(sample, reserved);
    m_capacity->setVisible(figures.has_value());
    m_unavailable->setVisible(!figures);
    if (figures) {
        const bool low = isLow(*figures);
        if (m_share->text() != usedShare(*figures))
            m_share->setText(usedShare(*figures));
        m_warning->setVisible(low);
        const double fraction = usedFraction(*figures);
        // m_meterLow starts empty, which differs from both true and false, so the first valid
        // reading builds a meter. After that one is built only when low flips; other readings just
        // move the fraction.
        if (m_meterLow != low) {
            delete m_meter;
            m_meter = new Meter(fraction, low ? std::optional<ThemeColor>(Theme::warning()) : std::nullopt, 10);
            m_meterSlot->layout()->addWidget(m_meter);
            m_meterLow = low;
        }
        m_meter->setFraction(fraction);
        m_used->setValue(Display::diskBytes(figures->used));
        m_free->setValue(Display::diskBytes(figures->free));
        m_total->setValue(Display::diskBytes(figures->total));
        m_capacity->setAccessibleDescription(accessibleValue(*figures));
        if (const QString why = differenceText(*figures); m_difference->text() != why)
            m_difference->setText(why);
    }

    const QList<Sample> points = trend(m_model.sample(), m_model.history());
    // A single point makes no trend. The early return leaves the old dots in the hidden chart, and
    // it keeps constFirst() and constLast() below from meeting an empty list.
    m_trend->setVisible(points.size() >= 2);
    if (points.size() < 2)
        return;
    QList<QPointF> dots;
    dots.reserve(points.size());
    double low = std::numeric_limits<double>::max();
    double high = 0;
    for (const Sample &sample : points) {
        // trend() keeps only samples that pass usable(), so freeDisk has a value here.
        // 123,400,000,000 bytes become 123.4.
        const double gigabytes = double(*sample.freeDisk) / 1e9;
        low = std::min(low, gigabytes);
        high = std::max(high, gigabytes);
        dots.append(QPointF(double(sample.date.toMSecsSinceEpoch()), gigabytes));
    }
    m_series->replace(dots);
    // The 4 is the tick count given to the time axis in trendChart(); keep the two equal.
    ChartView::setTimeRange(m_timeAxis, points.constFirst().date, points.constLast().date, 4);
    // A flat line still needs some height to sit in.
    const double pad = std::max((high - low) * 0.15, 0.05);
    // Free space from 100 to 102 GB gives a pad of 0.3 and an axis from 99.7 to 102.3. A flat 100
    // GB gets the least pad, 99.95 to 100.05. Near an empty disk the lower end stops at 0.
    m_freeAxis->setRange(std::max(0.0, low - pad), high + pad);
}

std::optional<StorageOverview::Capacity> StorageOverview::capacity(const std::optional<Sample> &sample,
                                                                   uint64_t reserved)
{
    if (!sample || !usable(*sample))
        return std::nullopt;
    const uint64_t total = *sample->totalDisk;
    const uint64_t free = *sample->freeDisk;
    // Readings taken at other moments can disagree; nothing goes below 0.
    reserved = std::min(reserved, total - free);
    // With 500 GB in total, 100 free and 25 reserved, used is 375. The limit above keeps the
    // unsigned subtraction from wrapping round when the reserve is larger than what is left.
    return Capacity{total, free, total - free - reserved, reserved};
}

bool StorageOverview::isLow(const Capacity &capacity)
{
    // Measured against the whole disk, reserve included, unlike usedFraction(). Of 500 GB, 24 free
    // is 0.048 and low, while 25 free is not. The total must not be 0, which capacity() ensures.
    return double(capacity.free) / double(capacity.total) < lowShare;
}

// The latest sample only sets the end of the window and the disk size to match; it gets a point
// only if the history holds it too. The order of the history is kept, so it has to come oldest
// first.
QList<Sample> StorageOverview::trend(const std::optional<Sample> &latest, const QList<Sample> &history)
{
    if (!latest)
        return {};
    QList<Sample> kept;
    for (const Sample &sample : history) {
        // The usable() test must stay ahead of the size comparison below, which dereferences
        // totalDisk.
        if (!usable(sample) || sample.date > latest->date)
            continue;
        // The window is in seconds and the distance in milliseconds: 1800 becomes 1,800,000. A
        // sample exactly 30 minutes old still counts.
        if (double(sample.date.msecsTo(latest->date)) > trendWindow * 1000.0)
            continue;
        // Another total means another or a resized disk, whose free space would not belong on the
        // same curve.
        if (!latest->totalDisk || *latest->totalDisk != *sample.totalDisk)
            continue;
        kept.append(sample);
    }
    const qsizetype n = kept.size();
    // Division rounded up, so that the steps yield at most trendPoints samples. 90 samples give
    // step 1 and all stay; 180 give step 2, which keeps 90 samples, index 0 to 178, and the last
    // one, 179, makes 91.
    const qsizetype step = std::max<qsizetype>(1, (n + trendPoints - 1) / trendPoints);
    QList<Sample> thinned;
    // The last sample is kept even off the step, so the curve reaches the newest one that passed
    // the filters.
    for (qsizetype i = 0; i < n; ++i)
        if (i % step == 0 || i == n - 1)
            thinned.append(kept[i]);
    return thinned;
}

double StorageOverview::usedFraction(const Capacity &capacity)
{
    // The reserve is left out of the divisor: 375 used and 100 free give 375 / 475, about 0.789,
    // not 0.75 of the full 500. If used and free are both 0, the result is 0 instead of a division
    // by zero.
    const double counted = double(capacity.used) + double(capacity.free);
    return counted > 0 ? double(capacity.used) / counted : 0.0;
}

QString StorageOverview::usedShare(const Capacity &capacity)
{
    return Display::precisePercent(usedFraction(capacity) * 100.0);
}

QString StorageOverview::differenceText(const Capacity &capacity)
{
    QString text = QStringLiteral("Korvane counts used and free space as df does. Free is the space you can use now.");
    // Without a reserve, used and free add up to the capacity and the sentence would explain a gap
    // that is not there.
    if (capacity.reserved > 0)
        text += QStringLiteral(" The file system also keeps ") + Display::diskBytes(capacity.reserved)
              + QStringLiteral(" in reserve for the system (usually 5% on ext4), so Used and Free add up to less than "
                               "Capacity; some tools count that reserve as free or as used.");
    return text;
}

QString StorageOverview::accessibleValue(const Capacity &capacity)
{
    // The reserve is not mentioned, so used and free can add up to less than the total read out.
    return Display::diskBytes(capacity.used) + QStringLiteral(" used, ") + Display::diskBytes(capacity.free)
        + QStringLiteral(" free, of ") + Display::diskBytes(capacity.total);
}

QString StorageOverview::axisLabel(double gigabytes)
{
    if (std::isnan(gigabytes))
        return {};
    // The same pattern as the label format set on m_freeAxis in trendChart(), so both have to
    // change together. 12 gives "12.0 GB".
    return QString::asprintf("%.1f GB", gigabytes);
}

} // namespace korvane
