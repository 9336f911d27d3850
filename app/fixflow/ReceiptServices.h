#pragma once

#include "core/fixes/Receipt.h"
#include "core/fixes/Undo.h"

#include <functional>
#include <optional>

namespace korvane {

// What the views that show receipts ask of the fix model: whether a
// receipt's undo is on offer, taking it, and sharing a receipt.
struct ReceiptServices {
    std::function<std::optional<Undo>(const Receipt &)> undoAvailable;
    std::function<void(const Receipt &, const Undo &)> undo;
    std::function<void(const Receipt &)> share;

    std::optional<Undo> offer(const Receipt &receipt) const
    {
        return undoAvailable ? undoAvailable(receipt) : std::nullopt;
    }
};

} // namespace korvane
