/*
 * Builds the setup card from a state: items() decides which tasks are done, make() adds the title,
 * the meter and one row per task with a button for those still open. The widgets are not updated
 * afterwards, so a changed state needs a new card. The tasks and their actions are two lists
 * matched by position.
 */
#include "Tavrel/yourmac/SetupChecklist.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/IconButton.h"
#include "Tavrel/kit/Meter.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

#include <QPushButton>

namespace korvane {

// With a watcher that is both bundled and enabled, it must be registered and running; opening at
// login does not make up for it. In the other cases opening at login is what counts.
bool SetupChecklist::watcherDone(const State &state)
{
    if (state.watcherBundled && state.watcherEnabled)
        return state.watcherRegistered && state.watcherRunning;
    return state.loginEnabled;
}

// The order is tied to the doIt list in make(), so a task added or moved here has to be added or
// moved there too.
QList<SetupChecklist::Item> SetupChecklist::items(const State &state)
{
    return {
        {QStringLiteral("Make your first fix"), QStringLiteral("See what it frees"), state.ledgerFixes > 0},
        {QStringLiteral("Watch in the background"), QStringLiteral("Warns you even when Korvane is closed"),
         watcherDone(state)},
        {QStringLiteral("Turn on warnings"), QStringLiteral("Before your computer runs out of memory"),
         state.warningsAllowed},
        {QStringLiteral("Turn on Autopilot"), QStringLiteral("Approved fixes happen on their own"), state.anyRuleEnabled},
    };
}

int SetupChecklist::doneCount(const QList<Item> &list)
{
    return int(std::count_if(list.begin(), list.end(), [](const Item &item) { return item.done; }));
}

QString SetupChecklist::title(const QList<Item> &list)
{
    return QStringLiteral("Setup \u00b7 ") + QString::number(doneCount(list)) + QStringLiteral(" of ")
           + QString::number(list.size());
}

// Returns null when the checklist is hidden or all tasks are done, so the caller has to be ready
// for no card.
QWidget *SetupChecklist::make(const State &state, Actions actions, QWidget *parent)
{
    const QList<Item> list = items(state);
    if (state.hidden || doneCount(list) >= list.size())
        return nullptr;
    using namespace ViewParts;
    // Each row's "Do it", in table order.
    const QList<std::function<void()>> doIt{
        actions.showRescue,
        [state, actions] {
            // The handler runs after make() has returned, so it holds copies of the state and the
            // actions. A bundled watcher takes precedence: if its action is empty, opening at
            // login is not tried instead.
            if (state.watcherBundled) {
                if (actions.turnOnWatch)
                    actions.turnOnWatch();
            } else if (actions.openAtLogin) {
                actions.openAtLogin();
            }
        },
        actions.enableWarnings,
        actions.openAutopilot,
    };
    auto *hide = new IconButton(QStringLiteral("xmark"), QStringLiteral("Hide checklist"), std::nullopt, actions.hide);
    // One task of four gives 0.25. The meter never reaches 1, as a finished list has returned null
    // above.
    auto *meter = new Meter(double(doneCount(list)) / double(list.size()), Theme::healthy(), 4);
    // Rows are built from positions and not from items, so that one index can reach both the item
    // and its action.
    QList<int> positions;
    for (int i = 0; i < list.size(); ++i)
        positions.append(i);
    // The builder refers to the local lists without copying them, so it may run just while make()
    // is still active.
    auto *rows = new Rows(
        positions, [](int i) { return i; },
        [&list, &doIt](int i) -> QWidget * {
            const Item &item = list[i];
            auto *title = text(item.title, Typo::rowTitle(), item.done ? Theme::secondary() : Theme::primary());
            if (item.done) {
                QFont struck = Typo::rowTitle();
                struck.setStrikeOut(true);
                title->setFont(struck);
            }
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->setMinimumHeight(28);
            stack->addFixed(item.done ? new RowIcon(QStringLiteral("checkmark.circle.fill"), Theme::healthy())
                                      : new RowIcon(QStringLiteral("circle"), Theme::secondary()));
            stack->addFlexible(vstack({title, text(item.detail, Typo::detail(), Theme::secondary())}, 2));
            stack->addSpacer(12);
            // A finished task has no button; its tick, struck title and paler colour say that it
            // is done.
            if (!item.done) {
                auto *b = button(QStringLiteral("Do it"), doIt[i]);
                quietButton(b);
                // The visible text is the same on each button, so the spoken name adds the task to
                // tell them apart.
                b->setAccessibleName(QStringLiteral("Do it: ") + item.title);
                stack->addFixed(b);
            }
            return row;
        });
    return new Card(vstack({new SectionHeader(title(list), {}, hide), meter, rows}, 12), Card::ordinaryPadding, parent);
}

} // namespace korvane
