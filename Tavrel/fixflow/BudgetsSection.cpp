/*
 * Builds the section where an app gets a memory limit. rows() merges heavy apps with budgeted
 * ones, selection() finds the limit a menu starts at, and choose() turns a pick into the budget
 * lists handed to setBudgets. Below the rows, hint() decides whether a delivery problem deserves a
 * note and hintButton() which button goes with it. No budget state is kept between calls: a menu
 * works from the budgets it was built with.
 */
#include "Tavrel/fixflow/BudgetsSection.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/Note.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "TavrelCore/sampling/Display.h"

#include <QComboBox>
#include <QPushButton>

#include <algorithm>

namespace korvane {

// 2, 4, 8, 12 and 16 GiB in bytes. Zero is absent because make() adds it separately as "No
// budget".
const QList<uint64_t> &BudgetsSection::presets()
{
    static const QList<uint64_t> values{2'147'483'648ULL, 4'294'967'296ULL, 8'589'934'592ULL, 12'884'901'888ULL,
                                        17'179'869'184ULL};
    return values;
}

// Apps below heavy are dropped, the rest sorted largest first and cut to heavyShown. Budgeted apps
// missing from that list are then appended past the cap, so a limit can still be changed when its
// app is light or has no footprint, which is reported as 0. Searching the growing result also
// keeps an app with two budgets from appearing twice.
QList<BudgetsSection::Row> BudgetsSection::rows(const QMap<QString, uint64_t> &footprints,
                                                const QList<MemoryBudget> &budgets)
{
    QList<Row> result;
    for (auto it = footprints.cbegin(); it != footprints.cend(); ++it)
        if (it.value() >= heavy)
            result.append({it.key(), it.value()});
    // QMap iterates by key, so the stable sort leaves apps of equal size in name order.
    std::stable_sort(result.begin(), result.end(), [](const Row &a, const Row &b) { return a.footprint > b.footprint; });
    result = result.mid(0, heavyShown);
    for (const MemoryBudget &budget : budgets) {
        const bool listed = std::any_of(result.begin(), result.end(), [&](const Row &r) { return r.app == budget.app; });
        if (!listed)
            result.append({budget.app, footprints.value(budget.app, 0)});
    }
    return result;
}

// The first budget for the app wins. 0 means no budget and matches the data of the menu's first
// entry.
uint64_t BudgetsSection::selection(const QString &app, const QList<MemoryBudget> &budgets)
{
    for (const MemoryBudget &budget : budgets)
        if (budget.app == app)
            return budget.limit;
    return 0;
}

// The first list has the app removed; for a non-zero value a second has it back with the new
// limit. They are applied in order, the last being the final state. With A at 4 GiB and B at 8
// GiB, choosing 2 GiB for A gives {B}, then {B, A at 2 GiB}. Choosing 0 gives {B} alone.
QList<QList<MemoryBudget>> BudgetsSection::choose(const QString &app, uint64_t value, const QList<MemoryBudget> &budgets)
{
    QList<MemoryBudget> kept;
    for (const MemoryBudget &budget : budgets)
        if (budget.app != app)
            kept.append(budget);
    QList<QList<MemoryBudget>> assignments{kept};
    if (value != 0) {
        MemoryBudget added;
        added.app = app;
        added.limit = value;
        kept.append(added);
        assignments.append(kept);
    }
    return assignments;
}

// The order sets the priority: without a budget there is nothing to warn about, and disabled
// warnings are reported ahead of a missing watcher. The watcher counts as present only when it is
// bundled, enabled and running together.
BudgetsSection::Hint BudgetsSection::hint(const QList<MemoryBudget> &budgets, const Delivery &delivery)
{
    if (budgets.isEmpty())
        return Hint::none;
    if (!delivery.shieldWarnings || !delivery.warningsAllowed)
        return Hint::warningsOff;
    if (delivery.watcherBundled && delivery.watcherEnabled && delivery.watcherRunning)
        return Hint::none;
    return Hint::watcherMissing;
}

// Repeats the warnings test of hint(), so the answer holds without calling that first. An enabled
// watcher gets "start", a disabled one "turn on", and one that isn't bundled gets no button.
BudgetsSection::HintButton BudgetsSection::hintButton(const Delivery &delivery)
{
    if (!delivery.shieldWarnings || !delivery.warningsAllowed)
        return HintButton::turnOnWarnings;
    if (!delivery.watcherBundled)
        return HintButton::none;
    return delivery.watcherEnabled ? HintButton::startWatch : HintButton::turnOnWatch;
}

QString BudgetsSection::menuTitle(uint64_t value)
{
    return value == 0 ? QStringLiteral("No budget") : QStringLiteral("Warn above ") + Display::bytes(value);
}

QWidget *BudgetsSection::make(const QMap<QString, uint64_t> &footprints, const QList<MemoryBudget> &budgets,
                              const Delivery &delivery, Actions actions, QWidget *parent)
{
    using namespace ViewParts;
    const QList<Row> list = rows(footprints, budgets);
    QList<QWidget *> parts{new SectionHeader(QStringLiteral("Memory budgets"),
                                             QStringLiteral("Get a warning when an app goes over its limit."))};
    auto setBudgets = actions.setBudgets;
    // The row builder holds budgets by reference, so it must run while the caller's list is alive.
    // The menu handler runs later and therefore copies the list.
    parts.append(new Rows(
        list, [](const Row &r) { return r.app; },
        [&budgets, setBudgets](const Row &r) -> QWidget * {
            auto *menu = new QComboBox;
            menu->setFixedWidth(menuWidth);
            menu->setAccessibleName(QStringLiteral("Budget for ") + r.app);
            menu->addItem(menuTitle(0), QVariant::fromValue<qulonglong>(0));
            for (uint64_t preset : presets())
                menu->addItem(menuTitle(preset), QVariant::fromValue<qulonglong>(preset));
            // A stored limit that is no preset selects nothing.
            menu->setCurrentIndex(menu->findData(QVariant::fromValue<qulonglong>(selection(r.app, budgets))));
            // activated comes from user picks and not from the setCurrentIndex() above, so
            // building the menu sends nothing. The other apps' budgets are those of build time, so
            // the section has to be built again after a change for later picks to start from the
            // new list.
            QObject::connect(menu, &QComboBox::activated, menu, [menu, app = r.app, budgets, setBudgets](int index) {
                const uint64_t value = menu->itemData(index).toULongLong();
                if (setBudgets)
                    for (const QList<MemoryBudget> &assignment : choose(app, value, budgets))
                        setBudgets(assignment);
            });
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->setMinimumHeight(28);
            stack->addFlexible(text(r.app, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
            stack->addSpacer(12);
            stack->addFixed(new ValueText(r.footprint > 0 ? Display::bytes(r.footprint) : QStringLiteral("not running"),
                                          Theme::primary(), valueWidth));
            stack->addFixed(menu);
            return row;
        }));
    // An empty list also means there are no budgets, since rows() would have added them, so no
    // hint follows this line.
    if (list.isEmpty())
        parts.append(text(QStringLiteral("No app is using much memory right now."), Typo::detail(), Theme::secondary()));
    const Hint kind = hint(budgets, delivery);
    if (kind != Hint::none) {
        Note *note = kind == Hint::warningsOff
                         ? new Note(QStringLiteral("bell.slash"),
                                    QStringLiteral("Warnings are off, so you won't hear when an app goes over its budget."),
                                    Theme::warning())
                         : new Note(QStringLiteral("info.circle"),
                                    QStringLiteral("You'll be warned while Korvane is open. Turn on Korvane Watch to "
                                                   "be warned when it's closed too."));
        QPushButton *action = nullptr;
        switch (kind == Hint::warningsOff ? HintButton::turnOnWarnings : hintButton(delivery)) {
        case HintButton::turnOnWarnings:
            action = button(QStringLiteral("Turn on warnings"), actions.enableWarnings);
            break;
        // Both watch buttons call turnOnWatch; the label alone differs.
        case HintButton::startWatch:
            action = button(QStringLiteral("Start Korvane Watch"), actions.turnOnWatch);
            break;
        case HintButton::turnOnWatch:
            action = button(QStringLiteral("Turn on Korvane Watch"), actions.turnOnWatch);
            break;
        case HintButton::none:
            break;
        }
        if (action)
            secondaryButton(action);
        parts.append(new Divider);
        // A watcher that isn't bundled leaves action null, and the note then stands alone.
        parts.append(action ? hstackFlexible({note, nullptr, action}, 0, VerticalAlignment::center, 12) : note);
    }
    return new Card(vstack(parts, 8), Card::ordinaryPadding, parent);
}

} // namespace korvane
