/*
 * Shows startup items in a card that folds. Helpers turn the item list into the header summary,
 * row icons, row details and footer advice; the constructor assembles these into a clickable
 * header and a body with rows. m_expanded holds the folded state, and setExpanded() brings the
 * body, chevron and accessibility description in line with it. A click on the header goes through
 * setExpanded() and then reports the new state, while the row and footer buttons call the actions
 * the owner supplied.
 */
#include "Tavrel/fixflow/BackgroundItemsCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "TavrelCore/sampling/Display.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {


// Counts the whole list, though the rows stop at itemsShown, so the numbers can exceed what is
// listed. An item both running and orphaned counts in both figures. Five items with two running
// and one orphaned give "5 items, 2 running, 1 from removed apps".
QString BackgroundItemsCard::summary(const QList<BackgroundItem> &items)
{
    qsizetype running = 0, orphaned = 0;
    for (const BackgroundItem &item : items) {
        running += item.running ? 1 : 0;
        orphaned += item.orphaned ? 1 : 0;
    }
    QString text = QString::number(items.size()) + QStringLiteral(" items, ") + QString::number(running)
                   + QStringLiteral(" running");
    if (orphaned > 0)
        text += QStringLiteral(", ") + QString::number(orphaned) + QStringLiteral(" from removed apps");
    return text;
}

// One orphaned item is enough to colour the header summary as a warning; an empty list gives
// false.
bool BackgroundItemsCard::summaryWarns(const QList<BackgroundItem> &items)
{
    return std::any_of(items.begin(), items.end(), [](const BackgroundItem &item) { return item.orphaned; });
}

// Orphaned is tested before running, so a leftover that still runs gets the warning triangle. The
// row colour and itemDetail() use the same order and have to change together with this.
QString BackgroundItemsCard::itemSymbol(const BackgroundItem &item)
{
    if (item.orphaned)
        return QStringLiteral("exclamationmark.triangle");
    return item.running ? QStringLiteral("circle.fill") : QStringLiteral("circle");
}

QString BackgroundItemsCard::itemDetail(const BackgroundItem &item)
{
    if (item.orphaned)
        return item.scope + QStringLiteral(" \u00b7 app removed");
    // Memory of 0 is left out, so the detail then ends at "running".
    if (item.running)
        return item.scope + QStringLiteral(" \u00b7 running")
               + (item.memory ? QStringLiteral(", ") + Display::bytes(item.memory) : QString());
    return item.scope + QStringLiteral(" \u00b7 not running");
}

// Picks advice by where the leftovers live: the scope yourLogin counts as the user's own, other
// scopes as system. Both sentences appear when both kinds exist, neither without orphaned items.
// Leftovers past itemsShown count too.
QString BackgroundItemsCard::footer(const QList<BackgroundItem> &items)
{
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

// Null for an empty list, so callers must check the result before adding it to a layout.
BackgroundItemsCard *BackgroundItemsCard::make(const QList<BackgroundItem> &items, bool expanded, Actions actions,
                                               QWidget *parent)
{
    if (items.isEmpty())
        return nullptr;
    return new BackgroundItemsCard(items, expanded, std::move(actions), parent);
}

BackgroundItemsCard::BackgroundItemsCard(const QList<BackgroundItem> &items, bool expanded, Actions actions,
                                         QWidget *parent)
    : QWidget(parent), m_expanded(expanded), m_actions(std::move(actions))
{
    using namespace ViewParts;
    m_chevron = new DisclosureChevron(expanded, QStringLiteral("Background items"));
    // The chevron sits inside the header button. Letting mouse events pass through and refusing
    // focus leaves the header as the one control to click or tab to.
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setFocusPolicy(Qt::NoFocus);
    auto *titles = vstack({text(QStringLiteral("Background items"), Typo::section()),
                           text(summary(items), Typo::detail(), summaryWarns(items) ? Theme::warning() : Theme::secondary())},
                          2);
    auto *headerContent = hstackFlexible({titles, nullptr, m_chevron}, 0, VerticalAlignment::center, 12);
    auto *header = plainButton(headerContent);
    header->setAccessibleName(QStringLiteral("Background items"));
    // setExpanded() runs first and updates m_expanded, so the callback receives the new state.
    connect(header, &QAbstractButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        if (m_actions.expandedChanged)
            m_actions.expandedChanged(m_expanded);
    });
    m_header = header;

    auto reveal = m_actions.reveal;
    auto *rows = new Rows(
        items.mid(0, itemsShown), [](const BackgroundItem &item) { return item.id(); },
        [reveal](const BackgroundItem &item) -> QWidget * {
            const ThemeColor color = item.orphaned ? Theme::warning() : item.running ? Theme::healthy() : Theme::secondary();
            // Copies the path because the click comes later, when the item reference may be gone.
            auto *show = button(QStringLiteral("Show"), [reveal, path = item.plistPath] {
                if (reveal)
                    reveal(path);
            });
            quietButton(show);
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->addFixed(new RowIcon(itemSymbol(item), color));
            stack->addFlexible(vstack({middleText(item.label, Typo::rowTitle()),
                                       text(itemDetail(item), Typo::caption(), Theme::secondary())},
                                      2));
            stack->addSpacer(12);
            stack->addFixed(show);
            return row;
        });
    auto *openItems = button(QStringLiteral("Open Autostart Folder"), [this] {
        if (m_actions.openLoginItems)
            m_actions.openLoginItems();
    });
    secondaryButton(openItems);
    auto *footerRow = hstackFlexible(
        {text(footer(items), Typo::caption(), Theme::secondary()),
         nullptr, openItems},
        0, VerticalAlignment::center, 12);
    m_body = vstack({new Divider, rows, new Divider, footerRow}, 8);

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(vstack({header, m_body}, 8));
    layout->addWidget(card);
    setLayout(layout);
    // Runs last because setExpanded() dereferences m_body, m_chevron and m_header, which must
    // exist by then.
    setExpanded(expanded);
}

// Doesn't call expandedChanged, so setting the state from code, as the constructor does, sends no
// echo to the owner.
void BackgroundItemsCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_body->setVisible(expanded);
    m_chevron->setExpanded(expanded);
    m_header->setAccessibleDescription(DisclosureChevron::accessibilityValue(expanded));
}

} // namespace korvane
