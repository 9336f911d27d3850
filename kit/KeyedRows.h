#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

namespace korvane {

// Rows of a box layout keyed by what they stand for (a workload, a process
// identity, a finding id, a socket, a folder, a card of a page). sync()
// makes a row only for a key it has not seen, updates every row in place,
// puts the rows in the items' order and removes the rows whose key went.
// A row that stays is the same widget from reading to reading, so whatever
// the user was doing in it (a menu, focus, hover, a selection) survives.
//
// The same mechanism keeps a page's structure: the cards a page shows are
// rows keyed by which card they are.
template <typename Key, typename Row = QWidget>
class KeyedRows {
public:
    // Rows live in `layout` from index `first` on; what stands before that
    // index belongs to the owner and is left alone.
    explicit KeyedRows(QBoxLayout *layout, int first = 0) : m_layout(layout), m_first(first) {}

    // make(item) -> Row*: a new row for a new key (not yet filled);
    // update(Row *, item, index): fills a row, new or kept, for this reading.
    template <typename Items, typename KeyOf, typename Make, typename Update>
    void sync(const Items &items, KeyOf keyOf, Make make, Update update)
    {
        using Item = std::remove_cvref_t<decltype(*std::begin(items))>;
        QHash<Key, QPointer<Row>> previous;
        previous.swap(m_rows);
        QList<Key> order;
        QList<const Item *> shown;
        order.reserve(qsizetype(std::size(items)));
        shown.reserve(qsizetype(std::size(items)));
        QSet<Key> seen;
        seen.reserve(qsizetype(std::size(items)));
        for (const auto &item : items) {
            Key key = keyOf(item);
            if (seen.contains(key))
                continue; // a repeated key shows once, as the first of its items
            seen.insert(key);
            order.append(std::move(key));
            shown.append(&item);
        }
        // The keyboard was in a row that goes (its fix ran, it was hidden):
        // it moves to the row now in that place, or the list, never on to
        // whatever control happens to come next in the window.
        QWidget *owner = m_layout->parentWidget();
        QWidget *focus = owner ? owner->window()->focusWidget() : nullptr;
        qsizetype lostAt = -1;
        for (qsizetype i = 0; focus && i < m_order.size(); ++i) {
            if (seen.contains(m_order[i]))
                continue;
            Row *was = previous.value(m_order[i]).data();
            if (was && (was == focus || was->isAncestorOf(focus)))
                lostAt = i;
        }
        // The rows that went leave first, so the rows that stay are found in
        // their places and are not moved one by one.
        for (auto it = previous.begin(); it != previous.end();) {
            if (seen.contains(it.key())) {
                ++it;
                continue;
            }
            retire(it->data());
            it = previous.erase(it);
        }
        for (qsizetype index = 0; index < order.size(); ++index) {
            const Key &key = order[index];
            QPointer<Row> row = previous.take(key);
            if (!row)
                row = make(*shown[index]);
            m_rows.insert(key, row);
            update(row.data(), *shown[index], int(index));
            place(row.data(), m_first + int(index));
        }
        m_order = std::move(order);
        if (lostAt >= 0)
            refocus(lostAt, owner);
    }

    // The row shown for `key`, or null.
    Row *row(const Key &key) const { return m_rows.value(key).data(); }
    // The rows in the order they are shown.
    QList<Row *> rows() const
    {
        QList<Row *> result;
        result.reserve(m_order.size());
        for (const Key &key : m_order)
            result.append(m_rows.value(key).data());
        return result;
    }
    const QList<Key> &keys() const { return m_order; }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }

    // Removes every row.
    void clear()
    {
        for (const QPointer<Row> &row : std::as_const(m_rows))
            retire(row.data());
        m_rows.clear();
        m_order.clear();
    }

private:
    void place(Row *row, int at)
    {
        // Moving a widget within a layout costs a relayout: only when it is
        // not already where it belongs. Looking at that one place is enough
        // to know; searching the layout for the row is not done per row.
        if (QLayoutItem *there = m_layout->itemAt(at); there && there->widget() == row)
            return;
        if (row->parentWidget() && m_layout->indexOf(row) >= 0)
            m_layout->removeWidget(row);
        // A new row in a shown layout is shown (unless its update hid it on
        // purpose) now, not by the layout's queued call a pass later, so it
        // is laid out with the rest of the reading.
        m_layout->insertWidget(at, row);
        QWidget *owner = m_layout->parentWidget();
        if (owner && owner->isVisible() && row->isHidden() && !row->testAttribute(Qt::WA_WState_ExplicitShowHide))
            row->show();
    }

    void refocus(qsizetype at, QWidget *owner)
    {
        QWidget *target = owner;
        if (!m_order.isEmpty()) {
            QWidget *row = m_rows.value(m_order.value(std::min(at, m_order.size() - 1))).data();
            QList<QWidget *> candidates;
            if (row)
                candidates = QList<QWidget *>{row} + row->template findChildren<QWidget *>();
            for (QWidget *child : std::as_const(candidates)) {
                if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(row)) {
                    target = child;
                    break;
                }
            }
        }
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }

    void retire(Row *row)
    {
        if (!row)
            return;
        // The row may hold the control whose click led here: it goes once
        // control is back in the event loop, and with the layout's owner if
        // that goes first.
        m_layout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }

    QBoxLayout *m_layout;
    int m_first;
    QHash<Key, QPointer<Row>> m_rows;
    QList<Key> m_order;
};

} // namespace korvane
