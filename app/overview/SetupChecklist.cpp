/*
 * Turns a snapshot of setup facts into a four-step checklist card. The static functions hold the
 * rules: they derive the steps, the count, the title and whether the card is worth showing from a
 * State alone, without a widget. The widget builds its rows once, empty, so a setState() call must
 * follow construction before there is anything to read. Clicks go out through the Actions
 * callbacks and change nothing on the card; a step ticks only when a later setState() brings a
 * state that says it is done.
 */
#include "app/overview/SetupChecklist.h"

#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/IconButton.h"
#include "kit/ListItem.h"
#include "kit/Meter.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

bool SetupChecklist::watcherDone(const State &state)
{
    // An enabled watcher is judged on its own: installed, enabled and registered but not running
    // gives false, even if loginEnabled is true. Opening at login counts only when the watcher is
    // not installed or not enabled.
    if (state.watcherInstalled && state.watcherEnabled)
        return state.watcherRegistered && state.watcherRunning;
    return state.loginEnabled;
}

QList<SetupChecklist::Item> SetupChecklist::items(const State &state)
{
    // The order matters: the constructor's callbacks and the rows are matched to these entries by
    // position, so a step added or moved here needs the same change there.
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

bool SetupChecklist::shows(const State &state)
{
    const QList<Item> list = items(state);
    // With three of four done this is true; at four of four, or once hidden, it is false.
    return !state.hidden && doneCount(list) < list.size();
}

QWidget *SetupChecklist::make(const State &state, Actions actions, QWidget *parent)
{
    if (!shows(state))
        return nullptr;
    auto *card = new SetupChecklist(std::move(actions), parent);
    // The constructor leaves the title and rows blank, so the first state is applied before the
    // card is handed out.
    card->setState(state);
    return card;
}

// One thing to set up: ticked and struck through once done, "Do it" until then.
class SetupChecklist::ItemRow : public QWidget {
public:
    explicit ItemRow(std::function<void()> doIt) : m_doIt(std::move(doIt))
    {
        using namespace ViewParts;
        m_stack = new HStack(VerticalAlignment::center, 12, this);
        m_stack->setMinimumHeight(28);
        m_icon = new RowIcon(QStringLiteral("circle"), Theme::secondary());
        m_stack->addFixed(m_icon);
        m_title = text(QString(), Typo::rowTitle());
        m_detail = text(QString(), Typo::detail(), Theme::secondary());
        m_stack->addFlexible(vstack({m_title, m_detail}, 2));
        m_stack->addSpacer(12);
    }

    void setItem(const Item &item)
    {
        m_icon->setSymbol(item.done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
        m_icon->setColor(item.done ? Theme::healthy() : Theme::secondary());
        QFont font = Typo::rowTitle();
        font.setStrikeOut(item.done);
        // The font is built afresh each time, so a step that becomes undone loses its
        // strike-through.
        m_title->setFont(font);
        m_title->setColor(item.done ? Theme::secondary() : Theme::primary());
        m_title->setText(item.title);
        m_detail->setText(item.detail);
        // A done item has no button at all: nothing there to press or tab to.
        if (!item.done && !m_button) {
            m_button = ViewParts::button(QStringLiteral("Do it"), m_doIt);
            quietButton(m_button);
            m_stack->addFixed(m_button);
        } else if (item.done && m_button) {
            m_button->hide();
            // Deletion waits for the event loop because this update may run inside the button's
            // own click handler. Hiding it first removes it from view at once, and the null
            // pointer lets a new button be made if the step becomes undone.
            m_button->deleteLater();
            m_button = nullptr;
        }
        // The buttons all read "Do it", so the step's title is added to tell them apart in a
        // screen reader.
        if (m_button)
            m_button->setAccessibleName(QStringLiteral("Do it: ") + item.title);
    }

private:
    // Kept because the button can be made again long after construction.
    std::function<void()> m_doIt;
    HStack *m_stack;
    RowIcon *m_icon;
    KitLabel *m_title;
    KitLabel *m_detail;
    QPushButton *m_button = nullptr;
};

SetupChecklist::SetupChecklist(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions))
{
    using namespace ViewParts;
    // Each row's "Do it", in table order; they act on the latest state.
    const QList<std::function<void()>> doIt{
        [this] {
            if (m_actions.showRescue)
                m_actions.showRescue();
        },
        [this] {
            // Same split as the step's rule: without an installed watcher, opening at login is
            // what completes it.
            if (m_state.watcherInstalled) {
                if (m_actions.turnOnWatch)
                    m_actions.turnOnWatch();
            } else if (m_actions.openAtLogin) {
                // The returned result is not used here; the row waits for the next state.
                m_actions.openAtLogin();
            }
        },
        [this] {
            if (m_actions.enableWarnings)
                m_actions.enableWarnings();
        },
        [this] {
            if (m_actions.openAutopilot)
                m_actions.openAutopilot();
        },
    };
    auto *hide = new IconButton(QStringLiteral("xmark"), QStringLiteral("Hide checklist"), std::nullopt, [this] {
        // Only reports the wish: the card stays as it is until its owner acts on it.
        if (m_actions.hide)
            m_actions.hide();
    });
    m_header = new SectionHeader(QString(), {}, hide);
    m_meter = new Meter(0, Theme::healthy(), 4);
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < doIt.size(); ++i) {
        auto *row = new ItemRow(doIt[i]);
        m_rows.append(row);
        auto *item = new ListItem(row);
        item->setFirst(i == 0);
        column->addWidget(item);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(vstack({m_header, m_meter, rows}, 12), Card::ordinaryPadding));
}

SetupChecklist::~SetupChecklist() = default;

void SetupChecklist::setState(const State &state)
{
    // Stored because the watcher step's button reads it when clicked.
    m_state = state;
    const QList<Item> list = items(state);
    m_header->textColumn()->setTitle(title(list));
    // The casts keep the fraction: one of four gives 0.25, where integer division would give 0.
    // The list always has four entries, so the divisor is never zero.
    m_meter->setFraction(double(doneCount(list)) / double(list.size()));
    for (qsizetype i = 0; i < list.size() && i < m_rows.size(); ++i)
        m_rows[i]->setItem(list[i]);
}

} // namespace korvane
