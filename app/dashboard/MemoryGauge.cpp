/*
 * Splits a memory reading into amounts and shows them as a proportional bar, a legend and a line
 * on what can be freed. A reading enters through setReading, which asks parts for the amounts; an
 * empty list hides everything. Otherwise the list goes to the painted bar and, entry by entry, to
 * the legend. When it paints, the bar asks geometry for rectangles that fit its current width.
 * Parts, segments and legend items are matched by index, so a change to the order or number of
 * parts must be made in all of them.
 */
#include "app/dashboard/MemoryGauge.h"
#include "platform/RamSwap.h"

#include "app/dashboard/OverflowHatch.h"
#include "app/dashboard/PressureStyle.h"
#include "core/sampling/MemorySplit.h"
#include "kit/Flow.h"
#include "kit/HStack.h"
#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ScrollAnchor.h"
#include "core/sampling/Display.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// Multiplies the colour's own alpha and does not replace it: a colour at alpha 0.5 with opacity
// 0.5 ends at 0.25.
QColor faded(const ThemeColor &color, qreal opacity, const QPalette &palette)
{
    QColor c = color.resolve(palette);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

bool usable(const std::optional<Sample> &sample)
{
    // geometry divides by the physical size and accessibleText dereferences the occupied figure,
    // so a sample lacking either is treated as no reading.
    return sample && sample->physical != 0 && sample->occupied;
}

// A small painted shape beside legend text: a filled swatch or the outline
// that repeats the bar's "can free" frame.
class Mark : public QWidget {
public:
    // Passing no fill selects the outline form in paintEvent.
    Mark(QSize size, qreal radius, std::optional<ThemeColor> fill, qreal opacity)
        : m_size(size), m_radius(radius), m_fill(std::move(fill)), m_opacity(opacity)
    {
        setFixedSize(size);
        KitAccessibility::hide(this);
    }

    void setFill(const ThemeColor &fill, qreal opacity)
    {
        // Readings arrive often with the same colours, so an unchanged mark is not repainted. A
        // mark without a fill compares unequal to any colour and would become a filled one.
        if (m_fill == fill && m_opacity == opacity)
            return;
        m_fill = fill;
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_fill) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(faded(*m_fill, m_opacity, palette()));
            painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        } else {
            const qreal line = 1.2;
            painter.setPen(QPen(Theme::secondary().resolve(palette()), line));
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the path is pulled in by half the line width on
            // each side. At 14 wide with a 1.2 line the path is 12.8 wide and the stroke is not
            // cut off at the widget's edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), m_radius,
                                    m_radius);
        }
    }

private:
    QSize m_size;
    qreal m_radius;
    std::optional<ThemeColor> m_fill;
    qreal m_opacity;
};

// One entry of the legend: a swatch, a name and an amount.
class LegendItem : public QWidget {
public:
    explicit LegendItem(const QString &label)
    {
        auto *row = new HStack(VerticalAlignment::center, 6, this);
        // The colour here is a placeholder until set passes the one used in the bar.
        m_mark = new Mark(QSize(8, 8), 2, Theme::secondary(), 1);
        row->addFixed(m_mark);
        row->addFixed(new KitLabel(label, Typo::caption(), Theme::secondary(), KitLabel::Lines::one));
        m_bytes = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::primary(), KitLabel::Lines::one);
        row->addFixed(m_bytes);
    }

    void set(const ThemeColor &color, qreal opacity, uint64_t bytes)
    {
        m_mark->setFill(color, opacity);
        m_bytes->setText(Display::bytes(bytes));
    }

private:
    Mark *m_mark;
    KitLabel *m_bytes;
};

} // namespace

// The bar row, painted; everything it draws comes from `geometry`.
class MemoryGauge::Bar : public QWidget {
public:
    Bar()
    {
        setFixedHeight(rowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The parts are handed in ready made because they may carry a tint, which geometry does not
    // know about. The rectangles are not stored, as they depend on the width at the time of
    // painting.
    void setReading(const Sample &sample, uint64_t recoverable, QList<Part> parts)
    {
        m_sample = sample;
        m_recoverable = recoverable;
        m_parts = std::move(parts);
        update();
    }
    QSize sizeHint() const override { return {200, rowHeight}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_sample)
            return;
        // Computed anew for each paint, so a resized bar needs no extra handling.
        const Geometry g = MemoryGauge::geometry(*m_sample, m_recoverable, width());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The row is 34 high and the bar 24, so the bar starts 5 down. After the shift, y 0 is the
        // top of the bar, which is what geometry assumes.
        const qreal top = (rowHeight - barHeight) / 2.0;
        painter.translate(0, top);

        painter.save();
        QPainterPath strip;
        strip.addRoundedRect(QRectF(0, 0, g.memoryWidth, barHeight), barRadius, barRadius);
        // The segments are plain rectangles; this clip is what rounds the two ends of the strip.
        painter.setClipPath(strip);
        for (qsizetype i = 0; i < m_parts.size(); ++i) {
            painter.setBrush(faded(m_parts[i].color, m_parts[i].opacity, palette()));
            // The segment list comes from the same parts function as m_parts, and a tint changes
            // colours but not the count, so one index fits both.
            painter.drawRect(g.segments[i]);
        }
        // Drops the clip before the swap segment is drawn, since that lies to the right of the
        // strip and would be cut away.
        painter.restore();

        if (g.swap) {
            painter.save();
            // The clip is set before the shift because swapShape works in bar coordinates, while
            // the hatch is drawn from its own origin at 0, 0.
            painter.setClipPath(swapShape(*g.swap));
            painter.translate(g.swap->topLeft());
            painter.setBrush(faded(Theme::critical(), 0.75, palette()));
            painter.drawPath(OverflowHatch::path(QRectF(QPointF(0, 0), g.swap->size())));
            painter.restore();
        }

        if (g.outline) {
            const qreal line = 1.5;
            painter.setPen(QPen(faded(Qt::white, 0.95, palette()), line));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(g.outline->adjusted(line / 2, line / 2, -line / 2, -line / 2), 5, 5);
            // Turns the pen off again so that the divider below is drawn as a plain fill without a
            // border.
            painter.setPen(Qt::NoPen);
        }

        // Undoes the shift, because the divider runs the full height of the row and not just of
        // the bar.
        painter.translate(0, -top);
        painter.setBrush(faded(Theme::primary(), 0.75, palette()));
        painter.drawRect(QRectF(g.divider, 0, 2, rowHeight));
    }

private:
    // Square-ish on the side that meets memory, round at the far end.
    static QPainterPath swapShape(const QRectF &r)
    {
        const qreal left = 2;
        // The far radius shrinks with the segment so that the corners never overlap. At the
        // minimum width of 4 it is 2, which together with the left radius of 2 fits exactly; at 40
        // wide it is the full 7.
        const qreal right = std::min({barRadius, r.width() / 2, r.height() / 2});
        QPainterPath path;
        path.moveTo(r.left() + left, r.top());
        path.lineTo(r.right() - right, r.top());
        // Qt measures arc angles anticlockwise from three o'clock, so starting at 90 and sweeping
        // -90 goes clockwise from the top to the right side. The other three corners continue in
        // the same direction.
        path.arcTo(QRectF(r.right() - 2 * right, r.top(), 2 * right, 2 * right), 90, -90);
        path.lineTo(r.right(), r.bottom() - right);
        path.arcTo(QRectF(r.right() - 2 * right, r.bottom() - 2 * right, 2 * right, 2 * right), 0, -90);
        path.lineTo(r.left() + left, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * left, 2 * left, 2 * left), 270, -90);
        path.lineTo(r.left(), r.top() + left);
        path.arcTo(QRectF(r.left(), r.top(), 2 * left, 2 * left), 180, -90);
        path.closeSubpath();
        return path;
    }

    std::optional<Sample> m_sample;
    uint64_t m_recoverable = 0;
    QList<Part> m_parts;
};

QList<MemoryGauge::Part> MemoryGauge::parts(const std::optional<Sample> &sample, std::optional<ThemeColor> tint)
{
    if (!usable(sample))
        return {};
    // The split can fail even for a usable sample, and then nothing is drawn either.
    const std::optional<MemorySplit> split = MemorySplit::of(*sample);
    if (!split)
        return {};
    const ThemeColor pressure = tint.value_or(PressureStyle::color(sample->pressure));
    // The order matters: geometry adds the first two entries to get the memory in use, and
    // setReading pairs each entry with the legend item at the same index. Apps and compressed
    // share one colour and differ by opacity.
    return {
        {QStringLiteral("apps"), QStringLiteral("Apps"), split->apps, pressure, 1},
        {QStringLiteral("compressed"), RamSwap::legend(RamSwap::here()), split->compressed, pressure, 0.55},
        {QStringLiteral("kernel"), QStringLiteral("Kernel"), split->kernel, Theme::secondary(), 0.55},
        {QStringLiteral("cache"), QStringLiteral("Cache"), split->cache, Theme::secondary(), 0.28},
        {QStringLiteral("free"), QStringLiteral("Free"), split->free, Theme::secondary(), 0.12},
    };
}

uint64_t MemoryGauge::swap(const Sample &sample)
{
    // A reading without a swap figure counts as no swap, so it gets neither a swap segment nor a
    // legend entry.
    return sample.swap.value_or(0);
}

MemoryGauge::Geometry MemoryGauge::geometry(const Sample &sample, uint64_t recoverable, qreal width)
{
    Geometry g;
    const QList<Part> list = parts(sample);
    if (list.isEmpty())
        return g;
    const double p = double(sample.physical);
    const uint64_t s = swap(sample);
    // Physical memory and swap share the width by size. With 16 GB of memory, 4 GB of swap and a
    // width of 200, the memory strip is 200 * 16 / 20 = 160 wide.
    g.memoryWidth = s > 0 ? width * (p / (p + double(s))) : width;
    qreal x = 0;
    for (const Part &part : list) {
        // The gap is taken out of each part's own share, so the next part still starts where it
        // should: in a strip of 160 for 16 GB, a 4 GB part is 38.5 wide and the next begins at 40.
        // A share smaller than the gap gets width 0.
        const qreal w = std::max(double(part.bytes) * g.memoryWidth / p - partGap, 0.0);
        g.segments.append(QRectF(x, 0, w, barHeight));
        x += w + partGap;
    }
    // Swap takes what is left after the gap. In the case of 200 wide with a strip of 160, it
    // starts at 164 and is 36 wide.
    if (s > 0)
        g.swap = QRectF(g.memoryWidth + swapGap, 0, std::max(width - g.memoryWidth - swapGap, minimumSwapWidth),
                        barHeight);
    if (recoverable > 0) {
        // The outline starts over the parts in use and is no longer than they are. With a strip of
        // 160 for 16 GB and 8 GB in use, 2 GB to free gives 20 - 4 = 16, while 12 GB is held to 80
        // - 4 = 76. The 4 leaves 2 free at each end, and a tiny amount still gets 8.
        const double used = g.memoryWidth * double(list[0].bytes + list[1].bytes) / p;
        const double freeable = g.memoryWidth * double(recoverable) / p;
        g.outline = QRectF(2, (barHeight - outlineHeight) / 2, std::max(std::min(used, freeable) - 4, minimumOutline),
                           outlineHeight);
    }
    // Being 2 wide, the divider covers 0.5 to 2.5 past the strip and so fits in the gap of 4
    // before the swap segment.
    g.divider = g.memoryWidth + 0.5;
    return g;
}

QString MemoryGauge::accessibleText(const std::optional<Sample> &sample, uint64_t recoverable)
{
    if (!usable(sample))
        return {};
    QString text = QStringLiteral("Memory: ") + Display::bytes(*sample->occupied) + QStringLiteral(" of ")
                 + Display::bytes(sample->physical) + QStringLiteral(" in use, ") + Display::bytes(swap(*sample))
                 + QStringLiteral(" moved to disk. ");
    if (recoverable > 0)
        text += QStringLiteral("Korvane can free ") + Display::bytes(recoverable) + QStringLiteral(".");
    return text;
}

MemoryGauge::MemoryGauge(const std::optional<Sample> &sample, uint64_t recoverable, std::optional<ThemeColor> tint,
                         QWidget *parent)
    : QWidget(parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_bar = new Bar;
    stack->addWidget(m_bar);

    m_legend = new QWidget;
    auto *flow = new Flow(16, 4, m_legend);
    // Uses the order of parts, with Swap added at the end: setReading reaches the first five by
    // index and swap through last(). Only LegendItem objects go into m_items, which the casts
    // there depend on.
    for (const QString &label : {QStringLiteral("Apps"), RamSwap::legend(RamSwap::here()), QStringLiteral("Kernel"),
                                 QStringLiteral("Cache"), QStringLiteral("Free"), QStringLiteral("Swap")}) {
        auto *item = new LegendItem(label);
        m_items.append(item);
        flow->addWidget(item);
    }
    m_ram = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    flow->addWidget(m_ram);
    stack->addWidget(m_legend);

    m_canFree = new QWidget;
    auto *line = new HStack(VerticalAlignment::center, 6, m_canFree);
    // Having no fill makes this the outline that matches the frame in the bar.
    line->addFixed(new Mark(QSize(14, 9), 3, std::nullopt, 1));
    m_canFreeText = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    line->addFixed(m_canFreeText);
    line->addSpacer(0);
    stack->addWidget(m_canFree);
    // Comes last because setReading writes to the bar, the legend items and both labels.
    setReading(sample, recoverable, tint);
}

void MemoryGauge::setReading(const std::optional<Sample> &sample, uint64_t recoverable, std::optional<ThemeColor> tint)
{
    const QList<Part> list = parts(sample, tint);
    const bool drawn = !list.isEmpty();
    // Kept only when something is drawn, as drawn, legend and canFreeLine base their answers on
    // it.
    m_sample = drawn ? sample : std::nullopt;
    m_bar->setVisible(drawn);
    m_legend->setVisible(drawn);
    showKeepingPlace(m_canFree, drawn && recoverable > 0);
    // Runs before the early return, so a reading that goes missing also replaces the old spoken
    // text.
    KitAccessibility::combine(this, accessibleText(sample, recoverable));
    if (!drawn)
        return;
    // A list that is not empty implies that the sample is present, so it can be dereferenced from
    // here on.
    m_bar->setReading(*sample, recoverable, list);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const Part &part = list[i];
        // An amount of zero loses its legend entry, but its place in the list stays, so the
        // indexes still match.
        m_items[i]->setVisible(part.bytes != 0);
        static_cast<LegendItem *>(m_items[i])->set(part.color, part.opacity, part.bytes);
    }
    const uint64_t s = swap(*sample);
    m_items.last()->setVisible(s > 0);
    static_cast<LegendItem *>(m_items.last())->set(Theme::critical(), 1, s);
    m_ram->setText(Display::bytes(sample->physical) + QStringLiteral(" RAM"));
    m_canFreeText->setText(QStringLiteral("Korvane can free ") + Display::bytes(recoverable));
}

} // namespace korvane
