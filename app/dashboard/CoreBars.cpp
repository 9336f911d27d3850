/*
 * Draws processor load as bars in captioned columns, one column per core group. setGroups takes
 * each reading and either updates the existing bars or, when the cores differ, rebuilds the
 * columns and lays them out. The bars are kept in one flat list in group and core order, and
 * setGroups, place and barRects all rely on that order. Layout runs after a rebuild and on every
 * resize, because bar width depends on the widget's width.
 */
#include "app/dashboard/CoreBars.h"

#include "kit/KitLabel.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/sampling/ProcessorSummary.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

constexpr qreal radius = 3;

} // namespace

class CoreBars::Bar : public QWidget {
public:
    Bar(CoreLoad load, int height, QWidget *parent) : QWidget(parent), m_load(load), m_height(height) {}

    void setLoad(const CoreLoad &load)
    {
        m_load = load;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF whole(rect());
        // A core without a reading gets an outline, which sets it apart from an idle core, drawn
        // as a filled track with no level.
        if (!m_load.busy) {
            QColor edge = Theme::secondary().resolve(palette());
            edge.setAlphaF(edge.alphaF() * 0.5);
            painter.setPen(QPen(edge, 1));
            painter.setBrush(Qt::NoBrush);
            // The half-pixel inset keeps the one-pixel stroke inside the widget instead of cutting
            // it at the edge.
            painter.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::fill().resolve(palette()));
        painter.drawRoundedRect(whole, radius, radius);
        const qreal level = levelHeight(m_load.busy, m_height);
        if (level <= 0)
            return;
        QColor tint = Theme::accent().resolve(palette());
        tint.setAlphaF(m_load.isBusy ? 1.0 : 0.5);
        painter.setBrush(tint);
        // The level is measured up from the bottom edge, so the rectangle starts at the height
        // less the level.
        painter.drawRoundedRect(QRectF(0, whole.height() - level, whole.width(), level), radius, radius);
    }

private:
    CoreLoad m_load;
    int m_height;
};

CoreBars::CoreBars(std::vector<CoreGroup> groups, int height, int gap, int groupGap, QWidget *parent)
    : QWidget(parent), m_height(height), m_gap(gap), m_groupGap(groupGap)
{
    setGroups(std::move(groups));
    setFixedHeight(height + captionRoom);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Compares the number of groups, the cores in each and the labels, but not the loads. Equal shapes
// mean that the existing bars and captions still fit the new reading.
bool CoreBars::sameShape(const std::vector<CoreGroup> &a, const std::vector<CoreGroup> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t g = 0; g < a.size(); ++g)
        if (a[g].cores.size() != b[g].cores.size() || ProcessorSummary::groupLabel(a[g]) != ProcessorSummary::groupLabel(b[g]))
            return false;
    return true;
}

void CoreBars::setGroups(std::vector<CoreGroup> groups)
{
    // A new reading of the same cores only repaints the bars; the bars are
    // made again only when the cores themselves change.
    if (!m_columns.isEmpty() && sameShape(m_groups, groups)) {
        m_groups = std::move(groups);
        // Runs on across the groups, since m_bars is one flat list; position restarts at 1 in each
        // group for the core's label.
        qsizetype barIndex = 0;
        for (const CoreGroup &group : m_groups) {
            int position = 0;
            for (const CoreLoad &core : group.cores) {
                auto *bar = static_cast<Bar *>(m_bars[barIndex++]);
                bar->setLoad(core);
                const QString text = ProcessorSummary::coreLabel(core, ++position, group);
                bar->setToolTip(text);
                bar->setAccessibleName(text);
            }
        }
        return;
    }
    // Bars and captions are children of their column and are deleted with it, so their lists only
    // need clearing. Deleting those as well would free them twice.
    qDeleteAll(m_columns);
    m_columns.clear();
    m_bars.clear();
    m_captions.clear();
    m_groups = std::move(groups);
    for (const CoreGroup &group : m_groups) {
        auto *column = new QWidget(this);
        const QString label = ProcessorSummary::groupLabel(group);
        column->setAccessibleName(label);
        int position = 0;
        for (const CoreLoad &core : group.cores) {
            auto *bar = new Bar(core, m_height, column);
            const QString text = ProcessorSummary::coreLabel(core, ++position, group);
            bar->setToolTip(text);
            bar->setAccessibleName(text);
            m_bars.append(bar);
        }
        auto *caption = new KitLabel(label, Typo::caption(), Theme::secondary(), KitLabel::Lines::one, column);
        m_captions.append(caption);
        m_columns.append(column);
        // A child added to a parent that is already visible stays hidden until it is shown.
        column->show();
    }
    place();
    updateGeometry();
}

// Gaps inside groups number total less groups. For a width of 200, 8 cores in 2 groups, a gap of 4
// and a group gap of 16, 200 - 24 - 16 leaves 160, or 20 per bar. The minimum of 4 wins over the
// available width, so many cores in a narrow widget can run past its edge.
qreal CoreBars::barWidth(qreal width, int total, int groups, int gap, int groupGap)
{
    const qreal left = width - std::max(total - groups, 0) * gap - (groups - 1) * groupGap;
    return std::clamp(left / std::max(total, 1), minimumBar, maximumBar);
}

qreal CoreBars::levelHeight(std::optional<double> busy, int height)
{
    // Written as a negated comparison so that a value that is not a number also gives 0.
    if (!busy || !(*busy > 0))
        return 0;
    // At a height of 40, a load of 0.01 would be 0.4 and is raised to 2, while 1.2 is capped at
    // 40.
    return std::max(height * std::min(*busy, 1.0), minimumLevel);
}

QSize CoreBars::sizeHint() const
{
    return {300, m_height + captionRoom};
}

QSize CoreBars::minimumSizeHint() const
{
    return {0, m_height + captionRoom};
}

void CoreBars::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

QList<QRect> CoreBars::barRects() const
{
    QList<QRect> rects;
    // Each bar's own position is relative to its column, so it is mapped to this widget first.
    for (QWidget *bar : m_bars)
        rects.append(QRect(bar->mapTo(this, QPoint(0, 0)), bar->size()));
    return rects;
}

void CoreBars::place()
{
    int total = 0;
    for (const CoreGroup &group : m_groups)
        total += int(group.cores.size());
    const qreal bar = barWidth(width(), total, int(m_groups.size()), m_gap, m_groupGap);
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    qreal x = 0;
    qsizetype barIndex = 0;
    for (qsizetype g = 0; g < m_columns.size(); ++g) {
        const qsizetype count = qsizetype(m_groups[size_t(g)].cores.size());
        const qreal barsWidth = count * bar + std::max<qsizetype>(count - 1, 0) * m_gap;
        auto *caption = static_cast<KitLabel *>(m_captions[g]);
        const int captionWidth = caption->naturalWidth();
        // A caption wider than its bars widens the column, which pushes the following groups along
        // and keeps captions from overlapping.
        const int columnWidth = int(std::ceil(std::max<qreal>(barsWidth, captionWidth)));
        // x always counts from the leading edge; for right-to-left layouts the column is mirrored
        // here and its bars and caption below.
        const int columnX = rightToLeft ? width() - int(std::round(x)) - columnWidth : int(std::round(x));
        m_columns[g]->setGeometry(columnX, 0, columnWidth, height());
        for (qsizetype i = 0; i < count; ++i) {
            // Whole pixels at both ends so neighbouring bars keep an even gap.
            const int left = int(std::round(i * (bar + m_gap)));
            // With bars of 10.5 and a gap of 4, the first three span 0 to 11, 15 to 25 and 29 to
            // 40: widths vary by a pixel but each gap stays 4.
            const int right = int(std::round(i * (bar + m_gap) + bar));
            const int bx = rightToLeft ? columnWidth - right : left;
            m_bars[barIndex++]->setGeometry(bx, 0, right - left, m_height);
        }
        caption->setGeometry(rightToLeft ? columnWidth - captionWidth : 0, m_height + captionSpacing, captionWidth,
                             caption->sizeHint().height());
        x += columnWidth + m_groupGap;
    }
}

} // namespace korvane
