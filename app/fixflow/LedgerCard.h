#pragma once

#include "app/fixflow/ReceiptServices.h"
#include "kit/KeyedRows.h"
#include "core/fixes/RecoveryLedger.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

namespace korvane {

class Metric;

// "So far": the ledger's lifetime totals and its three newest receipts,
// with a way to share the newest one that freed memory.
class LedgerCard {
public:
    static constexpr qsizetype rowsShown = 3;

    class View;
    // Null while the ledger counts no fix.
    static QWidget *make(const RecoveryLedger &ledger, const ReceiptServices &services, QWidget *parent = nullptr);

    // The newest receipts, newest first.
    static QList<Receipt> latest(const RecoveryLedger &ledger);
    // The newest receipt that freed something, to share.
    static std::optional<Receipt> shareable(const RecoveryLedger &ledger);
    // A row's figure: the bytes freed, or "—" for nothing.
    static QString freed(const Receipt &receipt);
};

// The card as shown, kept across readings: its figures change in place and
// its rows are kept per receipt.
class LedgerCard::View : public QWidget {
    Q_OBJECT

public:
    explicit View(ReceiptServices services, QWidget *parent = nullptr);
    ~View() override;
    void setState(const RecoveryLedger &ledger);
    // The row of a receipt shown, or null.
    QWidget *row(const QString &receiptID) const;

private:
    class ReceiptRow;

    ReceiptServices m_services;
    std::optional<Receipt> m_shareable;
    QWidget *m_share;
    Metric *m_freed;
    Metric *m_fixes;
    Metric *m_autopilot;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_rows;
};

} // namespace korvane
