/*
 * Shows what the fixes have achieved so far: three totals, the newest receipts and a share button.
 * The static functions choose and word the data, and the View turns a ledger into figures and
 * keyed rows with each setState. Receipts are read from the back of the ledger, so new ones must
 * be appended at its end. Clicks on share and undo are passed to ReceiptServices, and their
 * outcome shows once a new ledger or offer comes in through setState.
 */
#include "app/fixflow/LedgerCard.h"

#include "app/fixflow/ShareReceiptButton.h"
#include "app/fixflow/UndoButton.h"
#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/ListItem.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "core/sampling/Display.h"

#include <QVBoxLayout>

namespace korvane {

// Walks backwards and stops at rowsShown: receipts A, B, C, D give D, C, B. A shorter ledger gives
// all it has.
QList<Receipt> LedgerCard::latest(const RecoveryLedger &ledger)
{
    QList<Receipt> result;
    for (auto it = ledger.receipts.crbegin(); it != ledger.receipts.crend() && result.size() < rowsShown; ++it)
        result.append(*it);
    return result;
}

// Searches the whole ledger and not just the rows shown, so the receipt shared may be older than
// the three on the card.
std::optional<Receipt> LedgerCard::shareable(const RecoveryLedger &ledger)
{
    for (auto it = ledger.receipts.crbegin(); it != ledger.receipts.crend(); ++it)
        if (it->freedBytes > 0)
            return *it;
    return std::nullopt;
}

QString LedgerCard::freed(const Receipt &receipt)
{
    return receipt.freedBytes > 0 ? Display::bytes(receipt.freedBytes) : Display::absent;
}

// Decides by the count of fixes, not by the receipts, so a card can appear with totals and no
// rows.
QWidget *LedgerCard::make(const RecoveryLedger &ledger, const ReceiptServices &services, QWidget *parent)
{
    if (ledger.fixes < 1)
        return nullptr;
    auto *card = new View(services, parent);
    card->setState(ledger);
    return card;
}

// One receipt: what was done, its undo while on offer, what it freed and when.
class LedgerCard::View::ReceiptRow : public QWidget {
public:
    // Takes the services by reference and keeps that reference, so the argument has to live as
    // long as the row. The view passes its own member, never a temporary.
    explicit ReceiptRow(const ReceiptServices &services) : m_services(services)
    {
        m_icon = new RowIcon(QStringLiteral("checkmark.circle"), Theme::secondary());
        m_title = ViewParts::text(QString(), Typo::body(), Theme::primary(), KitLabel::Lines::one);
        m_undoBox = new QWidget;
        auto *undo = new QVBoxLayout(m_undoBox);
        undo->setContentsMargins(0, 0, 0, 0);
        m_value = new ValueText(QString(), Theme::primary(), 88);
        m_date = ViewParts::text(QString(), Typo::value(), Theme::secondary(), KitLabel::Lines::one);
        m_date->setFont(Typo::tabularDigits(Typo::caption()));
        m_date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_date->setFixedWidth(132);
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->addFixed(m_icon);
        stack->addFlexible(m_title);
        stack->addSpacer(12);
        stack->addFixed(m_undoBox);
        stack->addFixed(m_value);
        stack->addFixed(m_date);
    }

    // Refreshes the row in place. m_receipt is replaced on each call, so an undo button that stays
    // still hands over the latest receipt when clicked.
    void setReceipt(const Receipt &receipt)
    {
        m_receipt = receipt;
        m_icon->setSymbol(receipt.byAutopilot ? QStringLiteral("airplane") : QStringLiteral("checkmark.circle"));
        m_title->setText(receipt.title);
        m_value->setText(freed(receipt));
        m_date->setText(ViewParts::abbreviatedDateTime(receipt.date));
        // The undo button comes and goes with its offer.
        const std::optional<Undo> offer = m_services.offer(receipt);
        // The button is rebuilt only when the offer has changed, so an ordinary reading doesn't
        // swap it out under the pointer. On a first call without an offer both sides are empty and
        // no button is made.
        if (offer != m_offer) {
            if (m_undo) {
                // Hidden at once so that the old and new buttons don't show together. deleteLater
                // keeps the old one alive until control returns to the event loop, in case this
                // refresh was set off by its own click.
                m_undo->hide();
                m_undo->deleteLater();
            }
            m_undo = UndoButton::make(offer, [this](const Undo &u) {
                if (m_services.undo)
                    m_services.undo(m_receipt, u);
            });
            if (m_undo)
                m_undoBox->layout()->addWidget(m_undo);
            m_offer = offer;
        }
        // Without a button the box is hidden too, so the row doesn't keep an empty item in its
        // place.
        m_undoBox->setVisible(m_undo != nullptr);
    }

private:
    const ReceiptServices &m_services;
    Receipt m_receipt;
    std::optional<Undo> m_offer;
    RowIcon *m_icon;
    KitLabel *m_title;
    QWidget *m_undoBox;
    QWidget *m_undo = nullptr;
    ValueText *m_value;
    KitLabel *m_date;
};

// Builds the frame with empty figures and no rows; setState fills them. The share button reads
// m_shareable at the click and does nothing while there is no receipt to share or no service to
// take it.
LedgerCard::View::View(ReceiptServices services, QWidget *parent) : QWidget(parent), m_services(std::move(services))
{
    m_share = new ShareReceiptButton([this] {
        if (m_shareable && m_services.share)
            m_services.share(*m_shareable);
    });
    m_freed = new Metric(QStringLiteral("Memory freed"), QString());
    m_fixes = new Metric(QStringLiteral("Fixes"), QString());
    m_autopilot = new Metric(QStringLiteral("By Autopilot"), QString());
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_rows = std::make_unique<KeyedRows<QString, QWidget>>(column);
    auto *content = ViewParts::vstack({new SectionHeader(QStringLiteral("So far"), {}, m_share),
                                       new MetricRow({m_freed, m_fixes, m_autopilot}), new Divider, rows},
                                      12);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content, Card::ordinaryPadding));
}

LedgerCard::View::~View() = default;

// The id must be in the form that id.toString() gives, as that is the key used in setState. The
// cast relies on the rows being wrapped in a ListItem there.
QWidget *LedgerCard::View::row(const QString &receiptID) const
{
    auto *item = static_cast<ListItem *>(m_rows->row(receiptID));
    return item ? item->row() : nullptr;
}

void LedgerCard::View::setState(const RecoveryLedger &ledger)
{
    m_shareable = shareable(ledger);
    m_share->setVisible(m_shareable.has_value());
    m_freed->setValue(Display::bytes(ledger.lifetimeFreed));
    m_fixes->setValue(QString::number(ledger.fixes));
    m_autopilot->setValue(QString::number(ledger.autopilotFixes));
    // The second function only builds the row; the receipt goes in through the third, for new and
    // kept rows alike. The first-row flag moves on when a newer receipt takes the top place.
    m_rows->sync(
        latest(ledger), [](const Receipt &r) { return r.id.toString(); },
        [this](const Receipt &) -> QWidget * { return new ListItem(new ReceiptRow(m_services)); },
        [](QWidget *holder, const Receipt &r, int index) {
            auto *item = static_cast<ListItem *>(holder);
            item->setFirst(index == 0);
            static_cast<ReceiptRow *>(item->row())->setReceipt(r);
        });
}

} // namespace korvane
