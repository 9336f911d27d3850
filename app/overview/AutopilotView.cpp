/*
 * Builds the Autopilot page once and then keeps it in step with a state function supplied by the
 * owner. refresh() takes one snapshot and hands it to the switches, the budgets and the receipts.
 * Clicks travel the other way, out through the action callbacks, and show up again with a later
 * snapshot. The static functions turn parts of a snapshot into what the page shows.
 */
#include "app/overview/AutopilotView.h"

#include "core/sampling/Display.h"
#include "app/fixflow/ReceiptCard.h"
#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "kit/Typo.h"

#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

bool AutopilotView::mainSwitch(const State &state)
{
    return state.appAlive && !state.autopilot.paused;
}

QList<AutopilotRule> AutopilotView::rules(const AutopilotState &autopilot)
{
    return AutopilotEngine::visibleRules(autopilot.rules, false);
}

QString AutopilotView::ruleTitle(const AutopilotRule &rule)
{
    // An id without an entry in the table is shown as it is.
    return AutopilotEngine::eligible().value(rule.id, rule.id);
}

QString AutopilotView::ruleDetail(const AutopilotRule &rule)
{
    const QString often = rule.maxPerDay == 1 ? QStringLiteral("once")
                                              : QString::number(rule.maxPerDay) + QStringLiteral(" times");
    // Seconds are cut down to whole minutes: a cooldown of 5400 counts as 90, one of 119 as 1.
    return QStringLiteral("Up to ") + often + QStringLiteral(" a day, at most every ")
           + Display::count(qint64(rule.cooldown / 60), QStringLiteral("minute"), QStringLiteral("minutes"))
           + QLatin1Char('.');
}

QList<Receipt> AutopilotView::autopilotReceipts(const QList<Receipt> &receipts)
{
    QList<Receipt> result;
    // Walks from the back, where the newest receipts are, and stops at five: of eight autopilot
    // receipts the first three are left out.
    for (auto it = receipts.crbegin(); it != receipts.crend() && result.size() < receiptsShown; ++it)
        if (it->byAutopilot)
            result.append(*it);
    return result;
}

AutopilotView::AutopilotView(Source source, QWidget *parent) : LiveView(parent), m_source(std::move(source))
{
    using namespace ViewParts;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_main = new ToggleRow(QStringLiteral("Autopilot"), {}, false, std::nullopt, true);
    connect(m_main, &ToggleRow::toggled, m_main, [this](bool on) {
        // Calling an empty std::function would throw, so an unset action is skipped.
        if (m_source.actions.setAutopilot)
            m_source.actions.setAutopilot(on);
    });
    auto *switches = new QWidget;
    auto *rows = new QVBoxLayout(switches);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(m_main);
    rows->addWidget(text(explanation, Typo::detail(), Theme::secondary()));
    rows->addWidget(new Divider);
    m_rules = std::make_unique<KeyedRows<QString>>(rows, rows->count());
    column->addWidget(new Card(switches));

    m_budgets = BudgetsSection::make({}, {}, {}, m_source.actions.budgets);
    column->addWidget(m_budgets);

    auto *header = new SectionHeader(QStringLiteral("Autopilot receipts"));
    header->setContentsMargins(4, 8, 4, 0);
    m_receiptsHeader = header;
    column->addWidget(header);
    m_receipts = std::make_unique<KeyedRows<QString>>(column, column->count());
    // Comes last because refresh() uses the widgets and row lists above without checking them.
    refreshNow();
}

AutopilotView::~AutopilotView() = default;

void AutopilotView::refresh()
{
    if (!m_source.state)
        return;
    const State state = m_source.state();
    m_main->setOn(mainSwitch(state));
    // A rule's row is kept while its title and limits stay.
    m_rules->sync(
        rules(state.autopilot),
        [](const AutopilotRule &rule) { return rule.id + QChar(0x1e) + ruleDetail(rule); },
        [this](const AutopilotRule &rule) -> QWidget * {
            // The enabled flag is not part of the key, so flipping a rule goes through the last
            // function below and keeps its row.
            auto *row = new ToggleRow(ruleTitle(rule), ruleDetail(rule), rule.enabled);
            // The id is copied, as the handler outlives the rule passed in here.
            connect(row, &ToggleRow::toggled, row, [this, id = rule.id](bool on) {
                if (m_source.actions.setRule)
                    m_source.actions.setRule(id, on);
            });
            return row;
        },
        [](QWidget *row, const AutopilotRule &rule, int) { static_cast<ToggleRow *>(row)->setOn(rule.enabled); });
    m_budgets->setState(state.footprints, state.budgets, state.delivery);
    const QList<Receipt> receipts = autopilotReceipts(state.receipts);
    m_receiptsHeader->setVisible(!receipts.isEmpty());
    // A receipt's card changes only when its receipt does (it is confirmed).
    m_receipts->sync(
        receipts,
        [](const Receipt &receipt) {
            // The update function below does nothing, so whatever the card shows has to be in this
            // key; a value left out would stay as it was first drawn.
            return receipt.id.toString() + QChar(0x1e) + ReceiptCard::badge(receipt.confirmed) + receipt.outcome
                   + ReceiptCard::freed(receipt) + ReceiptCard::swap(receipt).value_or(QString()) + ReceiptCard::pressure(receipt);
        },
        [](const Receipt &receipt) -> QWidget * { return new ReceiptCard(receipt, receipt.confirmed); },
        [](QWidget *, const Receipt &, int) {});
}

} // namespace korvane
