#include "kit/HStack.h"

#include "kit/TextBaseline.h"

#include <QWidget>

#include <algorithm>

namespace korvane {

HStack::HStack(Alignment alignment, int spacing, QWidget *parent)
    : QLayout(parent), m_alignment(alignment), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

HStack::~HStack()
{
    for (const Entry &entry : std::as_const(m_entries))
        delete entry.item;
}

void HStack::addFixed(QWidget *widget)
{
    addChildWidget(widget);
    m_entries.append({Kind::fixed, new QWidgetItem(widget), 0});
    invalidate();
}

void HStack::addFlexible(QWidget *widget)
{
    addChildWidget(widget);
    m_entries.append({Kind::flexible, new QWidgetItem(widget), 0});
    invalidate();
}

void HStack::addSpacer(int minLength)
{
    m_entries.append({Kind::spacer, nullptr, minLength});
    invalidate();
}

void HStack::setMinimumHeight(int height)
{
    m_minimumHeight = height;
    invalidate();
}

void HStack::addItem(QLayoutItem *item)
{
    m_entries.append({Kind::fixed, item, 0});
    invalidate();
}

int HStack::count() const
{
    int n = 0;
    for (const Entry &entry : m_entries)
        n += entry.item != nullptr;
    return n;
}

QLayoutItem *HStack::itemAt(int index) const
{
    for (const Entry &entry : m_entries)
        if (entry.item && index-- == 0)
            return entry.item;
    return nullptr;
}

QLayoutItem *HStack::takeAt(int index)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].item && index-- == 0) {
            QLayoutItem *item = m_entries[i].item;
            m_entries.removeAt(i);
            invalidate();
            return item;
        }
    }
    return nullptr;
}

Qt::Orientations HStack::expandingDirections() const
{
    return Qt::Horizontal;
}

bool HStack::hasHeightForWidth() const
{
    return true;
}

void HStack::invalidate()
{
    m_cachedWidth = -1;
    QLayout::invalidate();
}

QList<HStack::Entry> HStack::visibleEntries() const
{
    QList<Entry> visible;
    for (const Entry &entry : m_entries)
        if (!entry.item || !entry.item->isEmpty())
            visible.append(entry);
    return visible;
}

int HStack::naturalWidth() const
{
    const QList<Entry> entries = visibleEntries();
    int width = m_spacing * std::max<int>(0, int(entries.size()) - 1);
    for (const Entry &entry : entries)
        width += entry.item ? entry.item->sizeHint().width() : entry.minLength;
    return width;
}

HStack::Arranged HStack::arrange(int width) const
{
    const QList<Entry> entries = visibleEntries();
    const int n = int(entries.size());
    QList<int> widths(n, 0);

    int taken = m_spacing * std::max(0, n - 1);
    int flexibleCount = 0;
    int spacerCount = 0;
    for (int i = 0; i < n; ++i) {
        switch (entries[i].kind) {
        case Kind::fixed: widths[i] = entries[i].item->sizeHint().width(); break;
        case Kind::spacer: widths[i] = entries[i].minLength; ++spacerCount; break;
        case Kind::flexible: ++flexibleCount; break;
        }
        taken += widths[i];
    }
    int free = std::max(0, width - taken);
    // Flexible children share what is left, each up to its natural width.
    for (int i = 0; i < n && flexibleCount > 0; ++i) {
        if (entries[i].kind != Kind::flexible)
            continue;
        const int share = free / flexibleCount--;
        widths[i] = std::min(entries[i].item->sizeHint().width(), share);
        free -= widths[i];
    }
    for (int i = 0; i < n && spacerCount > 0; ++i) {
        if (entries[i].kind != Kind::spacer)
            continue;
        const int share = free / spacerCount--;
        widths[i] += share;
        free -= share;
    }

    // Heights at those widths, then the line-up offsets.
    QList<int> heights(n, 0);
    QList<int> anchors(n, 0);
    for (int i = 0; i < n; ++i) {
        QLayoutItem *item = entries[i].item;
        if (!item)
            continue;
        heights[i] = item->hasHeightForWidth() ? item->heightForWidth(widths[i]) : item->sizeHint().height();
        heights[i] = std::max(heights[i], item->minimumSize().height());
        const QWidget *widget = item->widget();
        switch (m_alignment) {
        case Alignment::top: anchors[i] = 0; break;
        case Alignment::center: anchors[i] = heights[i] / 2; break;
        case Alignment::bottom: anchors[i] = heights[i]; break;
        case Alignment::firstTextBaseline:
            anchors[i] = widget ? TextBaseline::firstBaseline(widget, heights[i]) : heights[i];
            break;
        case Alignment::lastTextBaseline:
            anchors[i] = widget ? TextBaseline::lastBaseline(widget, heights[i]) : heights[i];
            break;
        }
    }
    int anchor = 0;
    for (int i = 0; i < n; ++i)
        if (entries[i].item)
            anchor = std::max(anchor, anchors[i]);
    int contentHeight = 0;
    for (int i = 0; i < n; ++i)
        if (entries[i].item)
            contentHeight = std::max(contentHeight, anchor - anchors[i] + heights[i]);
    const int top = std::max(0, (m_minimumHeight - contentHeight) / 2);

    Arranged result;
    result.height = std::max(contentHeight, m_minimumHeight);
    int x = 0;
    for (int i = 0; i < n; ++i) {
        result.rects.append(QRect(x, top + anchor - anchors[i], widths[i], heights[i]));
        x += widths[i] + m_spacing;
    }
    return result;
}

int HStack::heightForWidth(int width) const
{
    if (width != m_cachedWidth) {
        const QMargins m = contentsMargins();
        m_cachedHeight = arrange(width - m.left() - m.right()).height + m.top() + m.bottom();
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

QSize HStack::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width = naturalWidth() + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize HStack::minimumSize() const
{
    // Everything but the flexible children keeps its width; those may
    // narrow to their own minimum (a wrapping text to its longest word).
    const QMargins m = contentsMargins();
    const QList<Entry> entries = visibleEntries();
    int width = m_spacing * std::max<int>(0, int(entries.size()) - 1);
    for (const Entry &entry : entries) {
        switch (entry.kind) {
        case Kind::fixed: width += entry.item->sizeHint().width(); break;
        case Kind::spacer: width += entry.minLength; break;
        case Kind::flexible:
            width += std::min(entry.item->minimumSize().width(), entry.item->sizeHint().width());
            break;
        }
    }
    width += m.left() + m.right();
    return {width, heightForWidth(sizeHint().width())};
}

void HStack::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<Entry> entries = visibleEntries();
    const Arranged arranged = arrange(inner.width());
    const bool rightToLeft = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].item)
            continue;
        QRect r = arranged.rects[i].translated(inner.topLeft());
        if (rightToLeft)
            r.moveLeft(inner.left() + inner.right() - r.right());
        entries[i].item->setGeometry(r);
    }
}

} // namespace korvane
