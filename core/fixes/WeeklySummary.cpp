/*
 * Adds up the ledger's receipts of the past week and puts the totals into words. The constructor
 * does all the counting in one pass over the receipts, and the sentence is built from those totals
 * alone. The notice makes a fresh summary, then joins its sentence with the lifetime total where
 * that has something to add.
 */
#include "core/fixes/WeeklySummary.h"

#include "core/sampling/Display.h"

#include <limits>

namespace korvane {

WeeklySummary::WeeklySummary(const RecoveryLedger &ledger, const QDateTime &now)
    : lifetimeFreed(ledger.lifetimeFreed)
{
    const QDateTime from = now.addSecs(-week);
    for (const Receipt &receipt : ledger.receipts) {
        // A receipt dated after now (a clock set back) is not this week's.
        if (receipt.date < from || receipt.date > now)
            continue;
        // Saturate: a hand-edited ledger must not wrap the total round.
        freed = receipt.freedBytes > std::numeric_limits<uint64_t>::max() - freed
                    ? std::numeric_limits<uint64_t>::max()
                    : freed + receipt.freedBytes;
        // Counts receipts in the window whatever they freed, so the number of fixes can be above
        // zero while the freed total is zero.
        ++fixes;
        if (preventedFreeze(receipt))
            ++freezesPrevented;
    }
}

bool WeeklySummary::preventedFreeze(const Receipt &receipt)
{
    // The two good outcomes are named one by one, so a pressure reading of another kind after the
    // fix does not count as a rescue.
    return receipt.confirmed && receipt.before.pressure == Pressure::critical
           && (receipt.after.pressure == Pressure::normal || receipt.after.pressure == Pressure::warning)
           && receipt.freedBytes >= minimumRescue;
}

std::optional<QString> WeeklySummary::sentence() const
{
    if (fixes < 1)
        return std::nullopt;
    const QString count = QString::number(fixes) + (fixes == 1 ? QStringLiteral(" fix") : QStringLiteral(" fixes"));
    // The week's sum is compared, not the single fixes: three that freed 300,000 bytes each make
    // 900,000, which is below the limit and reads as none.
    if (freed < noticeableBytes) {
        return QStringLiteral("Korvane ran ") + count + QStringLiteral(" this week. ")
               + (fixes == 1 ? QStringLiteral("It freed no memory") : QStringLiteral("None freed memory"))
               + QStringLiteral(" that could be measured.");
    }
    QString rescue;
    // A rescue frees at least 256 MiB, far above the 1 MiB limit, so the early return above cannot
    // swallow one.
    if (freezesPrevented >= 1) {
        rescue = QStringLiteral(", ")
                 + (freezesPrevented == 1 ? QStringLiteral("once")
                                          : QString::number(freezesPrevented) + QStringLiteral(" times"))
                 + QStringLiteral(" when memory was critically low");
    }
    return QStringLiteral("Korvane freed ") + Display::bytes(freed) + QStringLiteral(" in ") + count
           + QStringLiteral(" this week") + rescue + QLatin1Char('.');
}

std::optional<WeeklyNote::Text> WeeklyNote::text(const RecoveryLedger &ledger, const QDateTime &now)
{
    const WeeklySummary summary(ledger, now);
    const QString title = QStringLiteral("Your computer this week");
    const std::optional<QString> sentence = summary.sentence();

    // Only mention the lifetime total when earlier weeks added to it.
    if (summary.lifetimeFreed >= WeeklySummary::noticeableBytes && summary.lifetimeFreed > summary.freed) {
        const QString lifetime = Display::bytes(summary.lifetimeFreed) + QStringLiteral(" freed since you started.");
        return Text{title, sentence ? *sentence + QLatin1Char(' ') + lifetime
                                    : QStringLiteral("No fixes ran this week. ") + lifetime};
    }
    // Here the lifetime total is either too small to mention or no larger than this week's, so
    // without a fix there is no notice.
    if (!sentence)
        return std::nullopt;
    return Text{title, *sentence};
}

} // namespace korvane
