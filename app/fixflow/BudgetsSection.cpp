/*
 * Works out which apps the memory budget section lists, which limit each menu shows and which hint
 * appears, and keeps the widgets for them. Apart from make(), the static functions hold the rules
 * and touch no widgets; View::setState() runs them on each reading and passes the results to rows
 * matched by app name. A menu choice goes the other way: choose() turns it into new lists for the
 * setBudgets callback. The view's own m_budgets changes only in setState(), so the owner has to
 * call that again before later choices can build on the new list.
 */
#include "app/fixflow/BudgetsSection.h"

#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/Note.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "core/sampling/Display.h"

#include <QComboBox>
#include <QVBoxLayout>
#include <QPushButton>

#include <algorithm>

namespace korvane {

const QList<uint64_t> &BudgetsSection::presets()
{
    // These are 2, 4, 8, 12 and 16 GiB in bytes. The list is static, so the returned reference
    // stays valid.
    static const QList<uint64_t> values{2'147'483'648ULL, 4'294'967'296ULL, 8'589'934'592ULL, 12'884'901'888ULL,
                                        17'179'869'184ULL};
    return values;
}

QList<BudgetsSection::Row> BudgetsSection::rows(const QMap<QString, uint64_t> &footprints,
                                                const QList<MemoryBudget> &budgets)
{
    QList<Row> result;
    for (auto it = footprints.cbegin(); it != footprints.cend(); ++it)
        if (it.value() >= heavy)
            result.append({it.key(), it.value()});
    // The map is walked in key order and the sort is stable, so apps of equal footprint stay in
    // name order and do not swap places between readings.
    std::stable_sort(result.begin(), result.end(), [](const Row &a, const Row &b) { return a.footprint > b.footprint; });
    result = result.mid(0, heavyShown);
    // Budgeted apps are added after the cut, in budget order and not by size. If nine apps are
    // heavy and the smallest has a budget, it is cut at eight and comes back here with its
    // footprint. An app missing from the map gets 0. Checking result itself also keeps an app with
    // two budgets to one row.
    for (const MemoryBudget &budget : budgets) {
        const bool listed = std::any_of(result.begin(), result.end(), [&](const Row &r) { return r.app == budget.app; });
        if (!listed)
            result.append({budget.app, footprints.value(budget.app, 0)});
    }
    return result;
}

uint64_t BudgetsSection::selection(const QString &app, const QList<MemoryBudget> &budgets)
{
    for (const MemoryBudget &budget : budgets)
        if (budget.app == app)
            return budget.limit;
    // The same 0 is the data of the "No budget" menu entry, so the result can be looked up in the
    // menu directly.
    return 0;
}

QList<QList<MemoryBudget>> BudgetsSection::choose(const QString &app, uint64_t value, const QList<MemoryBudget> &budgets)
{
    QList<MemoryBudget> kept;
    for (const MemoryBudget &budget : budgets)
        if (budget.app != app)
            kept.append(budget);
    // Takes its own copy of kept, so the append below does not change the first assignment. With
    // budgets for apps A and B, choosing 8 GiB for A gives {B}, then {B, A at 8 GiB}; choosing 0
    // gives {B} alone.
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

BudgetsSection::Hint BudgetsSection::hint(const QList<MemoryBudget> &budgets, const Delivery &delivery)
{
    if (budgets.isEmpty())
        return Hint::none;
    // With warnings off the state of the watcher makes no difference, so this is tested first.
    if (!delivery.shieldWarnings || !delivery.warningsAllowed)
        return Hint::warningsOff;
    if (delivery.watcherInstalled && delivery.watcherEnabled && delivery.watcherRunning)
        return Hint::none;
    return Hint::watcherMissing;
}

BudgetsSection::HintButton BudgetsSection::hintButton(const Delivery &delivery)
{
    if (!delivery.shieldWarnings || !delivery.warningsAllowed)
        return HintButton::turnOnWarnings;
    // Without an installed watcher no button is offered. One that is enabled and already running
    // would end at startWatch below, so the answer fits only when hint() has returned
    // watcherMissing or warningsOff.
    if (!delivery.watcherInstalled)
        return HintButton::none;
    return delivery.watcherEnabled ? HintButton::startWatch : HintButton::turnOnWatch;
}

QString BudgetsSection::menuTitle(uint64_t value)
{
    return value == 0 ? QStringLiteral("No budget") : QStringLiteral("Warn above ") + Display::bytes(value);
}

BudgetsSection::View *BudgetsSection::make(const QMap<QString, uint64_t> &footprints,
                                            const QList<MemoryBudget> &budgets, const Delivery &delivery,
                                            Actions actions, QWidget *parent)
{
    // Empty input still gives a view, which then shows the m_empty text; there is no null to check
    // for.
    auto *view = new View(std::move(actions), parent);
    view->setState(footprints, budgets, delivery);
    return view;
}

class BudgetsSection::View::AppRow : public QWidget {
public:
    AppRow(const QString &app, View *view) : m_app(app)
    {
        using namespace ViewParts;
        m_menu = new QComboBox;
        m_menu->setFixedWidth(menuWidth);
        m_menu->setAccessibleName(QStringLiteral("Budget for ") + app);
        // Each entry carries its limit in bytes as qulonglong, the type findData() is given in
        // setState(); change both together.
        m_menu->addItem(menuTitle(0), QVariant::fromValue<qulonglong>(0));
        for (uint64_t preset : presets())
            m_menu->addItem(menuTitle(preset), QVariant::fromValue<qulonglong>(preset));
        // A choice applies to the budgets as they are now, not as they were
        // when the row was made.
        QObject::connect(m_menu, &QComboBox::activated, m_menu, [this, view](int index) {
            // choose() below runs once, before the first setBudgets call, so both assignments come
            // from the same budgets even if that call leads back to setState() and replaces
            // m_budgets in between.
            const uint64_t value = m_menu->itemData(index).toULongLong();
            if (view->m_actions.setBudgets)
                for (const QList<MemoryBudget> &assignment : choose(m_app, value, view->m_budgets))
                    view->m_actions.setBudgets(assignment);
        });
        m_value = new ValueText(QString(), Theme::primary(), valueWidth);
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setMinimumHeight(28);
        stack->addFlexible(text(app, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
        stack->addSpacer(12);
        stack->addFixed(m_value);
        stack->addFixed(m_menu);
    }

    void setState(uint64_t footprint, uint64_t selected)
    {
        m_value->setText(footprint > 0 ? Display::bytes(footprint) : QStringLiteral("not running"));
        // A stored limit that is no preset selects nothing. Left alone while
        // it already shows it: the menu may be open.
        const int index = m_menu->findData(QVariant::fromValue<qulonglong>(selected));
        // A limit of 3 GiB is not among the presets: findData() gives -1, which leaves the menu
        // blank. setCurrentIndex() does not emit activated, so a reading does not write budgets
        // back.
        if (m_menu->currentIndex() != index)
            m_menu->setCurrentIndex(index);
    }

    QComboBox *menu() const { return m_menu; }

private:
    QString m_app;
    QComboBox *m_menu;
    ValueText *m_value;
};

BudgetsSection::View::View(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions))
{
    using namespace ViewParts;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionHeader(QStringLiteral("Memory budgets"),
                                        QStringLiteral("Get a warning when an app goes over its limit.")));
    m_rowsBox = new QWidget;
    auto *rows = new QVBoxLayout(m_rowsBox);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_rows = std::make_unique<KeyedRows<QString, QWidget>>(rows);
    column->addWidget(m_rowsBox);
    m_empty = text(QStringLiteral("No app is using much memory right now."), Typo::detail(), Theme::secondary());
    column->addWidget(m_empty);
    m_hintDivider = new Divider;
    column->addWidget(m_hintDivider);
    m_hintNote = new Note(QStringLiteral("info.circle"), QString());
    m_hintButton = button(QString(), [this] {
        // What the button says decides what it does.
        if (m_hintAction == HintButton::turnOnWarnings) {
            if (m_actions.enableWarnings)
                m_actions.enableWarnings();
        } else if (m_hintAction != HintButton::none && m_actions.turnOnWatch) {
            // Starting and turning on the watcher share this one callback; only the button's text
            // differs.
            m_actions.turnOnWatch();
        }
    });
    secondaryButton(m_hintButton);
    m_hint = hstackFlexible({m_hintNote, nullptr, m_hintButton}, 0, VerticalAlignment::center, 12);
    column->addWidget(m_hint);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content, Card::ordinaryPadding));
}

BudgetsSection::View::~View() = default;

QWidget *BudgetsSection::View::row(const QString &app) const
{
    // A null from m_rows stays null through the cast, so the test below covers an app without a
    // row.
    auto *holder = static_cast<ViewParts::DividedRow *>(m_rows->row(app));
    return holder ? holder->row() : nullptr;
}

void BudgetsSection::View::setState(const QMap<QString, uint64_t> &footprints, const QList<MemoryBudget> &budgets,
                                    const Delivery &delivery)
{
    using namespace ViewParts;
    // Kept for the menus, which read it at the moment of a choice.
    m_budgets = budgets;
    const QList<Row> list = rows(footprints, budgets);
    m_rows->sync(
        list, [](const Row &r) { return r.app; },
        [this](const Row &r) -> QWidget * { return new DividedRow(new AppRow(r.app, this)); },
        [&budgets](QWidget *holder, const Row &r, int index) {
            auto *divided = static_cast<DividedRow *>(holder);
            divided->setFirst(index == 0);
            static_cast<AppRow *>(divided->row())->setState(r.footprint, selection(r.app, budgets));
        });
    // Exactly one of the two is set visible. A budget alone is enough for a row, so the empty text
    // needs both no heavy app and no budget.
    m_rowsBox->setVisible(!list.isEmpty());
    m_empty->setVisible(list.isEmpty());

    const Hint kind = hint(budgets, delivery);
    m_hint->setVisible(kind != Hint::none);
    m_hintDivider->setVisible(kind != Hint::none);
    // The button's text and m_hintAction keep their last values here; the button is inside m_hint
    // and hidden with it.
    if (kind == Hint::none)
        return;
    if (kind == Hint::warningsOff)
        m_hintNote->setContent(QStringLiteral("bell.slash"),
                               QStringLiteral("Warnings are off, so you won't hear when an app goes over its budget."),
                               Theme::warning());
    else
        m_hintNote->setContent(QStringLiteral("info.circle"),
                               QStringLiteral("You'll be warned while Korvane is open. Turn on Korvane Watch to be "
                                              "warned when it's closed too."));
    // hintButton() is asked only for watcherMissing here, where it picks startWatch, turnOnWatch
    // or none.
    m_hintAction = kind == Hint::warningsOff ? HintButton::turnOnWarnings : hintButton(delivery);
    switch (m_hintAction) {
    case HintButton::turnOnWarnings: m_hintButton->setText(QStringLiteral("Turn on warnings")); break;
    case HintButton::startWatch: m_hintButton->setText(QStringLiteral("Start Korvane Watch")); break;
    case HintButton::turnOnWatch: m_hintButton->setText(QStringLiteral("Turn on Korvane Watch")); break;
    case HintButton::none: break;
    }
    m_hintButton->setAccessibleName(m_hintButton->text());
    // With no watcher installed the note stands without a button, and the text left on the button
    // does not show.
    m_hintButton->setVisible(m_hintAction != HintButton::none);
}

} // namespace korvane
