#include "kit/VirtualRows.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>

namespace korvane {

namespace {

// Lines made beyond each edge of what is seen, so a small scroll shows
// lines that are already laid out.
constexpr int overscan = 120;

// The widget itself or the first of its children that Tab stops at.
QWidget *tabStop(QWidget *widget)
{
    if (!widget)
        return nullptr;
    if (widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
        return widget;
    for (QWidget *child : widget->findChildren<QWidget *>())
        if (child->isVisibleTo(widget) && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus))
            return child;
    return nullptr;
}

} // namespace

VirtualRows::VirtualRows(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_tops.append(0);
}

VirtualRows::~VirtualRows() = default;

int VirtualRows::addKind(Kind kind)
{
    m_kinds.append(std::move(kind));
    m_heights.append(-1);
    return int(m_kinds.size()) - 1;
}

int VirtualRows::kindHeight(int kind) const
{
    if (kind < 0 || kind >= m_kinds.size())
        return 0;
    if (m_heights[kind] < 0)
        const_cast<VirtualRows *>(this)->measure();
    return m_heights[kind];
}

void VirtualRows::measure()
{
    // One empty widget of each kind, in this list's fonts and style, tells
    // the kind's height and how narrow the list may become.
    m_minimum = QSize();
    for (qsizetype kind = 0; kind < m_kinds.size(); ++kind) {
        if (!m_kinds[kind].make) {
            m_heights[kind] = m_kinds[kind].height;
            continue;
        }
        QWidget *sample = m_kinds[kind].make();
        sample->setParent(this);
        sample->hide();
        if (QLayout *layout = sample->layout())
            layout->activate();
        // As a layout would size it: its hint within its own minimum and maximum.
        const QSize hint = sample->sizeHint()
                               .expandedTo(sample->minimumSizeHint())
                               .expandedTo(sample->minimumSize())
                               .boundedTo(sample->maximumSize());
        m_heights[kind] = hint.height();
        const int narrowest = sample->minimumWidth() > 0 ? sample->minimumWidth() : sample->minimumSizeHint().width();
        m_minimum.setWidth(std::max(m_minimum.width(), narrowest));
        delete sample;
    }
}

void VirtualRows::setLines(QList<Line> lines)
{
    // What is drawn under the widgets follows from the lines alone: the same
    // lines as before need no repaint (the widgets repaint what they change).
    const bool sameLines = lines == m_lines;
    m_lines = std::move(lines);
    m_index.clear();
    m_fresh.clear();
    const int before = m_tops.constLast();
    m_tops.resize(m_lines.size() + 1);
    int y = 0;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        m_tops[i] = y;
        y += kindHeight(m_lines[i].kind);
    }
    m_tops[m_lines.size()] = y;
    if (y != before)
        updateGeometry();
    // Every widget shown gets this reading's figures; the rest is drawn anew
    // only where it is seen.
    place();
    if (!sameLines)
        update();
}

QWidget *VirtualRows::widget(const QString &key) const
{
    return m_made.value(key).data();
}

QRect VirtualRows::lineRect(const QString &key) const
{
    if (m_index.isEmpty() && !m_lines.isEmpty()) {
        auto &index = const_cast<QHash<QString, int> &>(m_index);
        index.reserve(m_lines.size());
        for (qsizetype i = 0; i < m_lines.size(); ++i)
            if (!m_lines[i].key.isEmpty())
                index.insert(m_lines[i].key, int(i));
    }
    const auto found = m_index.constFind(key);
    if (found == m_index.cend())
        return {};
    return QRect(0, m_tops[*found], width(), m_tops[*found + 1] - m_tops[*found]);
}

QWidget *VirtualRows::reveal(const QString &key)
{
    const QRect rect = lineRect(key);
    if (!rect.isValid())
        return nullptr;
    scrollTo(lineAt(rect.top()));
    place();
    return widget(key);
}

void VirtualRows::scrollTo(int index)
{
    if (index < 0 || index >= m_lines.size())
        return;
    const int top = m_tops[index];
    const int height = m_tops[index + 1] - top;
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(up);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this))
            continue;
        const QPoint at = mapTo(area->widget(), QPoint(0, top + height / 2));
        area->ensureVisible(at.x(), at.y(), 0, height / 2 + 8);
        break;
    }
}

QSize VirtualRows::sizeHint() const
{
    return {minimumSizeHint().width(), m_tops.constLast()};
}

QSize VirtualRows::minimumSizeHint() const
{
    if (!m_kinds.isEmpty() && m_heights.constFirst() < 0)
        const_cast<VirtualRows *>(this)->measure();
    return {m_minimum.width(), m_tops.constLast()};
}

int VirtualRows::lineAt(int y) const
{
    // The last line whose top is at or above y.
    const auto end = m_tops.cbegin() + m_lines.size();
    const auto found = std::upper_bound(m_tops.cbegin(), end, y);
    return std::max(0, int(found - m_tops.cbegin()) - 1);
}

int VirtualRows::lineOf(const QWidget *widget) const
{
    for (auto it = m_made.cbegin(); it != m_made.cend(); ++it) {
        if (it->data() != widget && !(it->data() && it->data()->isAncestorOf(widget)))
            continue;
        const QRect rect = lineRect(it.key());
        return rect.isValid() ? lineAt(rect.top()) : -1;
    }
    return -1;
}

QRect VirtualRows::seenRect() const
{
    if (!isVisible())
        return {};
    QRect seen = rect();
    for (const QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        seen &= QRect(mapFrom(up, QPoint(0, 0)), up->size());
        if (up->isWindow())
            break;
    }
    return seen;
}

void VirtualRows::retire(QWidget *widget)
{
    if (!widget)
        return;
    // It may hold the control whose click led here: it goes once control is
    // back in the event loop. Nothing may take it for another line meanwhile.
    widget->hide();
    widget->setObjectName(QString());
    widget->deleteLater();
}

void VirtualRows::place()
{
    if (m_placing)
        return;
    m_placing = true;
    const QRect seen = seenRect();
    int first = 0;
    int last = -1;
    if (!seen.isEmpty() && !m_lines.isEmpty()) {
        first = lineAt(seen.top() - overscan);
        last = lineAt(seen.bottom() + overscan);
    }
    const QWidget *focused = QApplication::focusWidget();
    QHash<QString, QPointer<QWidget>> previous;
    previous.swap(m_made);
    QList<QWidget *> shown;
    const auto show = [&](int index) {
        const Line &line = m_lines[index];
        const Kind &kind = m_kinds.value(line.kind);
        if (!kind.make || line.key.isEmpty() || m_made.contains(line.key))
            return;
        QPointer<QWidget> widget = previous.take(line.key);
        const bool made = !widget;
        if (made) {
            widget = kind.make();
            widget->setParent(this);
        }
        // A kept widget is filled once per reading, not at every scroll step.
        if (m_fill && (made || !m_fresh.contains(line.key)))
            m_fill(widget, line);
        m_fresh.insert(line.key);
        widget->setGeometry(0, m_tops[index], width(), m_tops[index + 1] - m_tops[index]);
        if (made)
            widget->show();
        m_made.insert(line.key, widget);
        shown.append(widget);
    };
    for (int i = first; i <= last; ++i)
        show(i);
    // The line holding the keyboard keeps its widget out of sight, so focus
    // stays where the user put it.
    if (focused && isAncestorOf(focused)) {
        for (auto it = previous.begin(); it != previous.end(); ++it) {
            if (!it->data() || (it->data() != focused && !it->data()->isAncestorOf(focused)))
                continue;
            const QRect rect = lineRect(it.key());
            if (rect.isValid())
                show(lineAt(rect.top()));
            break;
        }
    }
    for (const QPointer<QWidget> &gone : std::as_const(previous))
        retire(gone.data());
    order(shown);
    m_placing = false;
}

void VirtualRows::order(const QList<QWidget *> &shown)
{
    // Tab follows the lines' order, whatever order their widgets were made in.
    bool same = shown.size() == m_tabOrder.size();
    for (qsizetype i = 0; same && i < shown.size(); ++i)
        same = m_tabOrder[i].data() == shown[i];
    if (same)
        return;
    m_tabOrder.clear();
    QWidget *previous = this;
    for (QWidget *widget : shown) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
        m_tabOrder.append(widget);
    }
}

void VirtualRows::paintEvent(QPaintEvent *event)
{
    if (!m_paint || m_lines.isEmpty())
        return;
    QPainter painter(this);
    const QRect area = event->rect();
    const int first = lineAt(area.top());
    for (int i = first; i < m_lines.size() && m_tops[i] <= area.bottom(); ++i)
        m_paint(painter, QRect(0, m_tops[i], width(), m_tops[i + 1] - m_tops[i]), m_lines[i]);
}

void VirtualRows::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void VirtualRows::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    place();
}

void VirtualRows::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchScrolling();
    place();
}

void VirtualRows::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        std::fill(m_heights.begin(), m_heights.end(), -1);
        relayout();
    }
}

bool VirtualRows::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        watchScrolling();
    return QWidget::event(event);
}

void VirtualRows::relayout()
{
    setLines(std::move(m_lines));
}

void VirtualRows::watchScrolling()
{
    // What is seen changes when a scrolling ancestor scrolls or its viewport
    // changes size, and when any ancestor is resized.
    for (const QPointer<QObject> &watched : std::as_const(m_watched))
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        up->installEventFilter(this);
        m_watched.append(up);
        // Scrolling moves the scrolled content, an ancestor: its move says so.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
            area->viewport()->installEventFilter(this);
            m_watched.append(area->viewport());
        }
        if (up->isWindow())
            break;
    }
}

bool VirtualRows::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        place();
    return false;
}

bool VirtualRows::focusNextPrevChild(bool next)
{
    const int from = lineOf(QApplication::focusWidget());
    if (from >= 0) {
        const int step = next ? 1 : -1;
        for (int i = from + step; i >= 0 && i < m_lines.size(); i += step) {
            const Line &line = m_lines[i];
            if (!m_kinds.value(line.kind).make || line.key.isEmpty())
                continue;
            scrollTo(i);
            place();
            QWidget *target = tabStop(m_made.value(line.key).data());
            if (!target)
                continue;
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

} // namespace korvane
