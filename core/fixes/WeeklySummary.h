#pragma once

#include "core/fixes/Receipt.h"
#include "core/fixes/RecoveryLedger.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// What the fixes of the last seven days did, from the ledger, and the one
// sentence that tells it. Computed on demand; nothing is kept.
struct WeeklySummary {
    // The least a fix must free to count as having pulled the machine back
    // from critically low memory.
    static constexpr uint64_t minimumRescue = 268'435'456; // 256 MiB
    static constexpr qint64 week = 604'800;                 // seconds
    // Below this the week's freed memory is not worth a number.
    static constexpr uint64_t noticeableBytes = 1'048'576; // 1 MiB

    uint64_t freed = 0;
    int64_t fixes = 0;
    int64_t freezesPrevented = 0;
    uint64_t lifetimeFreed = 0;

    // The receipts dated from `now` minus seven days up to `now`, both ends included.
    WeeklySummary(const RecoveryLedger &ledger, const QDateTime &now);

    // Confirmed, critical pressure before and normal or elevated after, and
    // at least `minimumRescue` freed.
    static bool preventedFreeze(const Receipt &receipt);

    // Absent when no fix ran this week.
    std::optional<QString> sentence() const;

    friend bool operator==(const WeeklySummary &, const WeeklySummary &) = default;
};

// The weekly notice built from the summary. Lives beside it because it is
// nothing but the summary's words arranged for a notification.
namespace WeeklyNote {

struct Text {
    QString title;
    QString body;

    friend bool operator==(const Text &, const Text &) = default;
};

// Absent when there is nothing to say this week.
std::optional<Text> text(const RecoveryLedger &ledger, const QDateTime &now);

} // namespace WeeklyNote
} // namespace korvane
