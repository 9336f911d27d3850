#pragma once

#include "core/sampling/ProcessorReading.h"

#include <QList>
#include <QWidget>

#include <optional>
#include <vector>

namespace korvane {

// One vertical bar per processor core, grouped by core kind with a caption
// under each group. The fill is the core's busy fraction: full colour for a
// core counted as busy, half strength otherwise; a core without a reading is
// an empty outline. Each bar names its core and load in its tooltip.
class CoreBars : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal minimumBar = 4;
    static constexpr qreal maximumBar = 26;
    static constexpr qreal minimumLevel = 2;
    static constexpr int captionSpacing = 8;
    // Room under the bars for the spacing and one caption line.
    static constexpr int captionRoom = 24;

    CoreBars(std::vector<CoreGroup> groups, int height, int gap, int groupGap, QWidget *parent = nullptr);

    // A new reading: the bars show the new loads.
    void setGroups(std::vector<CoreGroup> groups);

    // The cores share what is left of the width after the gaps, each between
    // 4 and 26 wide.
    static qreal barWidth(qreal width, int total, int groups, int gap, int groupGap);
    // 0 for no load, else at least 2, at most the bar's height.
    static qreal levelHeight(std::optional<double> busy, int height);

    // The bars' rectangles after layout, group by group, in core order.
    QList<QRect> barRects() const;
    QList<QWidget *> bars() const { return m_bars; }
    QList<QWidget *> captions() const { return m_captions; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Bar;
    void place();
    static bool sameShape(const std::vector<CoreGroup> &a, const std::vector<CoreGroup> &b);

    std::vector<CoreGroup> m_groups;
    int m_height;
    int m_gap;
    int m_groupGap;
    QList<QWidget *> m_columns;
    QList<QWidget *> m_bars;
    QList<QWidget *> m_captions;
};

} // namespace korvane
