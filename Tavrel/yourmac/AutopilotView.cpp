/*
 * Shows the Autopilot page as a picture of one state. rebuild() asks the source for the state,
 * builds the switches, the budgets and the recent receipts from it, and puts them in place of the
 * previous content. The switches pass the user's choice to the actions and store nothing
 * themselves, so a change in the state reaches the page through another rebuild.
 */
#include "Tavrel/yourmac/AutopilotView.h"

#include "Tavrel/fixflow/ReceiptCard.h"
#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/ToggleRow.h"
#include "Tavrel/kit/Typo.h"

#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

// Off when paused and also when the app is not alive, whatever the stored setting says.
bool AutopilotView::mainSwitch(const State &state)
{
    return state.appAlive && !state.autopilot.paused;
}

QList<AutopilotRule> AutopilotView::rules(const AutopilotState &autopilot)
{
    return AutopilotEngine::visibleRules(autopilot.rules, false);
}

// A rule that is not in the eligible table shows its id in place of a title.
QString AutopilotView::ruleTitle(const AutopilotRule &rule)
{
    return AutopilotEngine::eligible().value(rule.id, rule.id);
}

// The cooldown is in seconds and a part minute is dropped: 5400 and 5430 both read as 90 minutes.
QString AutopilotView::ruleDetail(const AutopilotRule &rule)
{
    return QStringLiteral("Up to ") + QString::number(rule.maxPerDay) + QStringLiteral(" times a day, at most every ")
           + QString::number(qint64(rule.cooldown / 60)) + QStringLiteral(" minutes.");
}

// Walks from the end of the list, so the last receipt comes first, and stops once receiptsShown
// have been found. Receipts not made by Autopilot are skipped and do not count towards that limit.
QList<Receipt> AutopilotView::autopilotReceipts(const QList<Receipt> &receipts)
{
    QList<Receipt> result;
    for (auto it = receipts.crbegin(); it != receipts.crend() && result.size() < receiptsShown; ++it)
        if (it->byAutopilot)
            result.append(*it);
    return result;
}

AutopilotView::AutopilotView(Source source, QWidget *parent) : QWidget(parent), m_source(std::move(source))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void AutopilotView::scheduleRebuild()
{
    m_rebuild.schedule();
}

void AutopilotView::rebuild()
{
    // Without a state function the current content stays as it is.
    if (!m_source.state)
        return;
    using namespace ViewParts;
    const State state = m_source.state();
    const Actions &actions = m_source.actions;

    auto *main = new ToggleRow(QStringLiteral("Autopilot"), {}, mainSwitch(state), std::nullopt, true);
    // Holds its own copy of the action, which may be empty and is tested before the call.
    connect(main, &ToggleRow::toggled, main, [set = actions.setAutopilot](bool on) {
        if (set)
            set(on);
    });
    QList<QWidget *> rows{main, text(explanation, Typo::detail(), Theme::secondary()), new Divider};
    for (const AutopilotRule &rule : rules(state.autopilot)) {
        auto *row = new ToggleRow(ruleTitle(rule), ruleDetail(rule), rule.enabled);
        // The id is copied because the rule belongs to a temporary list that is gone when the
        // switch is used.
        connect(row, &ToggleRow::toggled, row, [set = actions.setRule, id = rule.id](bool on) {
            if (set)
                set(id, on);
        });
        rows.append(row);
    }
    QList<QWidget *> parts{new Card(vstack(rows, 12)),
                           BudgetsSection::make(state.footprints, state.budgets, state.delivery, actions.budgets)};
    const QList<Receipt> receipts = autopilotReceipts(state.receipts);
    // Without receipts the heading is left out as well, so it never stands over nothing.
    if (!receipts.isEmpty()) {
        auto *header = new SectionHeader(QStringLiteral("Autopilot receipts"));
        header->setContentsMargins(4, 8, 4, 0);
        parts.append(header);
        for (const Receipt &receipt : receipts)
            parts.append(new ReceiptCard(receipt, receipt.confirmed));
    }
    QWidget *content = vstack(parts, 16);
    ViewParts::replaceContent(m_column, m_content, content, this);
}

} // namespace korvane
