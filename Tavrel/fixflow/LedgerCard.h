#pragma once

#include "Tavrel/fixflow/ReceiptServices.h"
#include "TavrelCore/fixes/RecoveryLedger.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace korvane {

// "So far": the ledger's lifetime totals and its three newest receipts,
// with a way to share the newest one that freed memory.
class LedgerCard {
public:
    static constexpr qsizetype rowsShown = 3;

    // Null while the ledger counts no fix.
    static QWidget *make(const RecoveryLedger &ledger, const ReceiptServices &services, QWidget *parent = nullptr);

    // The newest receipts, newest first.
    static QList<Receipt> latest(const RecoveryLedger &ledger);
    // The newest receipt that freed something, to share.
    static std::optional<Receipt> shareable(const RecoveryLedger &ledger);
    // A row's figure: the bytes freed, or "—" for nothing.
    static QString freed(const Receipt &receipt);
};

} // namespace korvane
