#include "kit/Flow.h"

#include <QWidget>

#include <algorithm>

namespace korvane {

QList<Flow::Line> Flow::arrange(const QList<QSize> &sizes, std::optional<int> maxWidth,
                                int spacing, int lineSpacing)
{
    QList<Line> lines{Line{}};
    int x = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        if (x > 0 && maxWidth && x + size.width() > *maxWidth) {
            const Line &previous = lines.constLast();
            Line next;
            next.y = previous.y + previous.height + lineSpacing;
            lines.append(next);
            x = 0;
        }
        Line &line = lines.last();
        line.items.append(Item{i, x, size});
        line.height = std::max(line.height, size.height());
        line.width = x + size.width();
        x += size.width() + spacing;
    }
    return lines;
}

QSize Flow::sizeThatFits(const QList<QSize> &sizes, std::optional<int> proposedWidth,
                         int spacing, int lineSpacing)
{
    const QList<Line> lines = arrange(sizes, proposedWidth, spacing, lineSpacing);
    int width = 0;
    if (proposedWidth) {
        width = *proposedWidth;
    } else {
        for (const Line &line : lines)
            width = std::max(width, line.width);
    }
    const Line &last = lines.constLast();
    return {width, last.y + last.height};
}

QList<QRect> Flow::place(const QList<QSize> &sizes, const QRect &bounds, int spacing,
                         int lineSpacing)
{
    QList<QRect> rects(sizes.size());
    for (const Line &line : arrange(sizes, bounds.width(), spacing, lineSpacing))
        for (const Item &item : line.items)
            rects[item.index] = QRect(QPoint(bounds.x() + item.x,
                                             bounds.y() + line.y + (line.height - item.size.height()) / 2),
                                      item.size);
    return rects;
}

Flow::Flow(int spacing, int lineSpacing, QWidget *parent)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

Flow::~Flow()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void Flow::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int Flow::count() const
{
    return int(m_items.size());
}

QLayoutItem *Flow::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *Flow::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations Flow::expandingDirections() const
{
    return {};
}

bool Flow::hasHeightForWidth() const
{
    return true;
}

QList<QLayoutItem *> Flow::visibleItems() const
{
    QList<QLayoutItem *> visible;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            visible.append(item);
    return visible;
}

QList<QSize> Flow::naturalSizes() const
{
    QList<QSize> sizes;
    for (QLayoutItem *item : visibleItems())
        sizes.append(item->sizeHint());
    return sizes;
}

int Flow::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return sizeThatFits(naturalSizes(), width - m.left() - m.right(), m_spacing, m_lineSpacing).height()
           + m.top() + m.bottom();
}

QSize Flow::sizeHint() const
{
    const QMargins m = contentsMargins();
    return sizeThatFits(naturalSizes(), std::nullopt, m_spacing, m_lineSpacing)
           + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize Flow::minimumSize() const
{
    // Never narrower than the widest child, so nothing is clipped at the
    // window's minimum size.
    const QMargins m = contentsMargins();
    int widest = 0;
    for (const QSize &size : naturalSizes())
        widest = std::max(widest, size.width());
    return QSize(widest + m.left() + m.right(), 0);
}

void Flow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect bounds = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem *> items = visibleItems();
    const QList<QRect> rects = place(naturalSizes(), bounds, m_spacing, m_lineSpacing);
    for (int i = 0; i < items.size(); ++i)
        items[i]->setGeometry(rects[i]);
}

} // namespace korvane
