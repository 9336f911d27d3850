/*
 * Turns the recovery ledger into a card: lifetime figures on top, then a row for each of the
 * newest receipts. make takes its rows from latest and the receipt for the share button from
 * shareable, and both walk the receipts backwards because the newest is at the end of the list.
 * The clicks go to callbacks copied out of the services.
 */
#include "Tavrel/fixflow/LedgerCard.h"

#include "Tavrel/fixflow/ShareReceiptButton.h"
#include "Tavrel/fixflow/UndoButton.h"
#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "TavrelCore/sampling/Display.h"

namespace korvane {

QList<Receipt> LedgerCard::latest(const RecoveryLedger &ledger)
{
    // Stops at rowsShown or at the start of the list, whichever comes first: receipts 1 to 5 give
    // 5, 4, 3, and a ledger with two receipts gives both.
    QList<Receipt> result;
    for (auto it = ledger.receipts.crbegin(); it != ledger.receipts.crend() && result.size() < rowsShown; ++it)
        result.append(*it);
    return result;
}

std::optional<Receipt> LedgerCard::shareable(const RecoveryLedger &ledger)
{
    // The search covers the whole ledger, not just the rows on the card, so the shared receipt can
    // be older than those shown. A receipt that freed nothing is passed over.
    for (auto it = ledger.receipts.crbegin(); it != ledger.receipts.crend(); ++it)
        if (it->freedBytes > 0)
            return *it;
    return std::nullopt;
}

QString LedgerCard::freed(const Receipt &receipt)
{
    return receipt.freedBytes > 0 ? Display::bytes(receipt.freedBytes) : Display::absent;
}

QWidget *LedgerCard::make(const RecoveryLedger &ledger, const ReceiptServices &services, QWidget *parent)
{
    if (ledger.fixes < 1)
        return nullptr;
    QWidget *share = nullptr;
    if (const auto receipt = shareable(ledger)) {
        // The callback and the receipt are copied into the button's handler, which can run long
        // after make has returned.
        auto action = services.share;
        share = new ShareReceiptButton([action, receipt = *receipt] {
            if (action)
                action(receipt);
        });
    }
    // The totals come from the ledger's own counters and are not summed from the receipts.
    auto *metrics = new MetricRow({new Metric(QStringLiteral("Memory freed"), Display::bytes(ledger.lifetimeFreed)),
                                   new Metric(QStringLiteral("Fixes"), QString::number(ledger.fixes)),
                                   new Metric(QStringLiteral("By Autopilot"), QString::number(ledger.autopilotFixes))});
    const QList<Receipt> receipts = latest(ledger);
    auto *rows = new Rows(
        receipts, [](const Receipt &r) { return r.id; },
        [&services](const Receipt &r) -> QWidget * {
            auto *icon = new RowIcon(r.byAutopilot ? QStringLiteral("airplane") : QStringLiteral("checkmark.circle"),
                                     Theme::secondary());
            auto *title = ViewParts::text(r.title, Typo::body(), Theme::primary(), KitLabel::Lines::one);
            auto undoAction = services.undo;
            // The handler keeps its own copy of the receipt. The result can be null, which is why
            // the row checks it before adding the button.
            QWidget *undo = UndoButton::make(services.offer(r), [undoAction, r](const Undo &u) {
                if (undoAction)
                    undoAction(r, u);
            });
            auto *value = new ValueText(freed(r), Theme::primary(), 88);
            auto *date = ViewParts::text(ViewParts::abbreviatedDateTime(r.date), Typo::value(), Theme::secondary(),
                                         KitLabel::Lines::one);
            // This replaces the font given above. Digits of equal width, together with the fixed
            // width and right alignment, keep the dates in one column from row to row.
            date->setFont(Typo::tabularDigits(Typo::caption()));
            date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            date->setFixedWidth(132);
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->addFixed(icon);
            stack->addFlexible(title);
            stack->addSpacer(12);
            if (undo)
                stack->addFixed(undo);
            stack->addFixed(value);
            stack->addFixed(date);
            return row;
        });
    auto *content = ViewParts::vstack({new SectionHeader(QStringLiteral("So far"), {}, share), metrics, new Divider, rows},
                                      12);
    return new Card(content, Card::ordinaryPadding, parent);
}

} // namespace korvane
