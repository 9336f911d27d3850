#pragma once

#include "kit/KeyedRows.h"
#include "core/stability/BackgroundItems.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace korvane {

class DisclosureChevron;
class KitLabel;

// The login and background items installed on the computer, counted in
// the header; opened, each item with its state and a way to show its file.
class BackgroundItemsCard : public QWidget {
    Q_OBJECT

public:
    static constexpr qsizetype itemsShown = 30;

    struct Actions {
        std::function<void(const QString &path)> reveal;
        std::function<void()> openLoginItems;
        // The open state changed; the page keeps it across rebuilds.
        std::function<void(bool)> expandedChanged;
    };

    // Null without an item.
    static BackgroundItemsCard *make(const QList<BackgroundItem> &items, bool expanded, Actions actions,
                                     QWidget *parent = nullptr);

    static QString summary(const QList<BackgroundItem> &items);
    static bool summaryWarns(const QList<BackgroundItem> &items);
    static QString itemSymbol(const BackgroundItem &item);
    static QString itemDetail(const BackgroundItem &item);
    // Where to turn items off, and what to do with leftovers: deleting is
    // advised only for the user's own files, never for a system folder's.
    static QString footer(const QList<BackgroundItem> &items);

    // Kept across readings: setItems() changes the summary, the rows (one
    // per item) and the footer in place; the card stays open or closed.
    BackgroundItemsCard(bool expanded, Actions actions, QWidget *parent = nullptr);
    ~BackgroundItemsCard() override;
    void setItems(const QList<BackgroundItem> &items);

    // The list of items, and how many rows it shows.
    QWidget *list() const { return m_list; }
    qsizetype rowCount() const { return m_rows->size(); }

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    class ItemRow;

    bool m_expanded;
    Actions m_actions;
    QWidget *m_body = nullptr;
    QWidget *m_header = nullptr;
    DisclosureChevron *m_chevron = nullptr;
    KitLabel *m_summary = nullptr;
    QWidget *m_list = nullptr;
    KitLabel *m_footer = nullptr;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_rows;
};

} // namespace korvane
