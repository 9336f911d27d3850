/*
 * Shows background items as a card that folds open, and words its texts from the flags of each
 * item. make() builds the card for a non-empty list; the constructor lays out the fixed widgets
 * with blank texts, and setItems() fills the summary, rows and footer from one list at each
 * reading. Rows are matched to items by id, and each passes its click to the callbacks held in the
 * card. The open state lives in m_expanded, and setExpanded() applies it to the widgets.
 */
#include "app/fixflow/BackgroundItemsCard.h"

#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/DisclosureChevron.h"
#include "kit/Divider.h"
#include "kit/ListItem.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/sampling/Display.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {


QString BackgroundItemsCard::summary(const QList<BackgroundItem> &items)
{
    qsizetype running = 0, orphaned = 0;
    for (const BackgroundItem &item : items) {
        // The two flags are counted apart, so an orphaned item that still runs adds to both
        // numbers: one such item and one that merely runs end in ", 2 running, 1 from removed
        // apps".
        running += item.running ? 1 : 0;
        orphaned += item.orphaned ? 1 : 0;
    }
    QString text = Display::count(items.size(), QStringLiteral("item"), QStringLiteral("items")) + QStringLiteral(", ")
                   + QString::number(running) + QStringLiteral(" running");
    if (orphaned > 0)
        text += QStringLiteral(", ") + QString::number(orphaned) + QStringLiteral(" from removed apps");
    return text;
}

bool BackgroundItemsCard::summaryWarns(const QList<BackgroundItem> &items)
{
    return std::any_of(items.begin(), items.end(), [](const BackgroundItem &item) { return item.orphaned; });
}

QString BackgroundItemsCard::itemSymbol(const BackgroundItem &item)
{
    // Orphaned is tested before running, here and in itemDetail(), so a leftover that still runs
    // shows the warning triangle and not the filled circle.
    if (item.orphaned)
        return QStringLiteral("exclamationmark.triangle");
    return item.running ? QStringLiteral("circle.fill") : QStringLiteral("circle");
}

QString BackgroundItemsCard::itemDetail(const BackgroundItem &item)
{
    if (item.orphaned)
        return item.scope + QStringLiteral(" \u00b7 app removed");
    // A memory of 0 drops the figure, leaving only the scope and the running state.
    if (item.running)
        return item.scope + QStringLiteral(" \u00b7 running")
               + (item.memory ? QStringLiteral(", ") + Display::bytes(item.memory) + QStringLiteral(" private memory")
                                     : QString());
    return item.scope + QStringLiteral(" \u00b7 not running");
}

QString BackgroundItemsCard::footer(const QList<BackgroundItem> &items)
{
    // Flags rather than counts, so each sentence about leftovers appears at most once. An orphaned
    // item whose scope is not yourLogin counts as a system leftover.
    bool ownLeftovers = false, systemLeftovers = false;
    for (const BackgroundItem &item : items) {
        if (!item.orphaned)
            continue;
        (item.scope == BackgroundItems::yourLogin ? ownLeftovers : systemLeftovers) = true;
    }
    QString text = QStringLiteral("Turn items off in your desktop's startup settings.");
    if (ownLeftovers)
        text += QStringLiteral(" Delete your own leftovers from the folder Show opens.");
    if (systemLeftovers)
        text += QStringLiteral(" Leftovers in system folders go with the package that installed them, or ask your "
                               "administrator.");
    return text;
}

BackgroundItemsCard *BackgroundItemsCard::make(const QList<BackgroundItem> &items, bool expanded, Actions actions,
                                               QWidget *parent)
{
    if (items.isEmpty())
        return nullptr;
    // The constructor leaves the texts blank and the list without rows, so setItems() must follow.
    auto *card = new BackgroundItemsCard(expanded, std::move(actions), parent);
    card->setItems(items);
    return card;
}

// One item: whether it runs, where it comes from, and a way to its file.
class BackgroundItemsCard::ItemRow : public QWidget {
public:
    explicit ItemRow(const Actions &actions) : m_actions(actions)
    {
        using namespace ViewParts;
        // The path is read at the click, so after setItem() the same button passes on the new
        // item's file.
        auto *show = button(QStringLiteral("Show"), [this] {
            if (m_actions.reveal)
                m_actions.reveal(m_path);
        });
        quietButton(show);
        m_icon = new RowIcon(QStringLiteral("circle"), Theme::secondary());
        m_label = middleText(QString(), Typo::rowTitle());
        m_detail = text(QString(), Typo::caption(), Theme::secondary());
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->addFixed(m_icon);
        stack->addFlexible(vstack({m_label, m_detail}, 2));
        stack->addSpacer(12);
        stack->addFixed(show);
    }

    void setItem(const BackgroundItem &item)
    {
        m_path = item.entryPath;
        m_icon->setSymbol(itemSymbol(item));
        m_icon->setColor(item.orphaned ? Theme::warning() : item.running ? Theme::healthy() : Theme::secondary());
        m_label->setText(item.label);
        m_detail->setText(itemDetail(item));
    }

private:
    // Refers to the card's own m_actions and is no copy, so the constructor must not be given a
    // temporary.
    const Actions &m_actions;
    QString m_path;
    RowIcon *m_icon;
    KitLabel *m_label;
    KitLabel *m_detail;
};

BackgroundItemsCard::BackgroundItemsCard(bool expanded, Actions actions, QWidget *parent)
    : QWidget(parent), m_expanded(expanded), m_actions(std::move(actions))
{
    using namespace ViewParts;
    m_chevron = new DisclosureChevron(expanded, QStringLiteral("Background items"));
    // The chevron sits inside the header button: clicks have to pass through it to reach the
    // button, and without focus of its own the header stays a single keyboard stop.
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setFocusPolicy(Qt::NoFocus);
    m_summary = text(QString(), Typo::detail(), Theme::secondary());
    auto *titles = vstack({text(QStringLiteral("Background items"), Typo::section()), m_summary}, 2);
    auto *headerContent = hstackFlexible({titles, nullptr, m_chevron}, 0, VerticalAlignment::center, 12);
    auto *header = plainButton(headerContent);
    header->setAccessibleName(QStringLiteral("Background items"));
    connect(header, &QAbstractButton::clicked, this, [this] {
        // m_expanded is switched first, so the callback gets the new state. A direct call to
        // setExpanded() does not reach the callback.
        setExpanded(!m_expanded);
        if (m_actions.expandedChanged)
            m_actions.expandedChanged(m_expanded);
    });
    m_header = header;

    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_rows = std::make_unique<KeyedRows<QString, QWidget>>(column);
    auto *openItems = button(QStringLiteral("Open autostart folder"), [this] {
        if (m_actions.openLoginItems)
            m_actions.openLoginItems();
    });
    secondaryButton(openItems);
    m_footer = text(QString(), Typo::caption(), Theme::secondary());
    auto *footerRow = hstackFlexible({m_footer, nullptr, openItems}, 0, VerticalAlignment::center, 12);
    m_body = vstack({new Divider, m_list, new Divider, footerRow}, 8);

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(vstack({header, m_body}, 8));
    layout->addWidget(card);
    setLayout(layout);
    // Has to come last: it uses m_body, m_chevron and m_header, and a closed card needs its body
    // hidden from the start.
    setExpanded(expanded);
}

BackgroundItemsCard::~BackgroundItemsCard() = default;

void BackgroundItemsCard::setItems(const QList<BackgroundItem> &items)
{
    // The summary, its colour and the footer take the whole list while the rows stop at
    // itemsShown: with 40 items the header counts 40, 30 rows appear, and the footer can speak of
    // a leftover that has no row.
    m_summary->setText(summary(items));
    m_summary->setColor(summaryWarns(items) ? Theme::warning() : Theme::secondary());
    m_rows->sync(
        items.mid(0, itemsShown), [](const BackgroundItem &item) { return item.id(); },
        [this](const BackgroundItem &) -> QWidget * { return new ListItem(new ItemRow(m_actions)); },
        [](QWidget *holder, const BackgroundItem &item, int index) {
            // The casts hold because the function above builds each holder as a ListItem around an
            // ItemRow. The first position is set again at each sync, as another item may have
            // moved to the top.
            auto *listItem = static_cast<ListItem *>(holder);
            listItem->setFirst(index == 0);
            static_cast<ItemRow *>(listItem->row())->setItem(item);
        });
    m_footer->setText(footer(items));
}

void BackgroundItemsCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_body->setVisible(expanded);
    m_chevron->setExpanded(expanded);
    m_header->setAccessibleDescription(DisclosureChevron::accessibilityValue(expanded));
}

} // namespace korvane
