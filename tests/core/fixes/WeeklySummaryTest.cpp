/*
 * Checks which fixes count towards the past week, when a fix counts as a prevented freeze, and how
 * both are put into words. Each test describes its fixes as short Done entries; receipt turns one
 * into a full receipt dated relative to the fixed now, and ledgerOf gathers them with a lifetime
 * total. The ledger then goes to WeeklySummary for the figures and the sentence, and to WeeklyNote
 * for the text shown to the user.
 */
#include "core/fixes/WeeklySummary.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Filled by position in the cases, so the order of the fields matters. The defaults describe a
// confirmed fix from an hour ago that freed nothing under normal pressure.
struct Done {
    qint64 age = 3600; // seconds before now
    uint64_t freed = 0;
    bool confirmed = true;
    Pressure before = Pressure::normal;
    Pressure after = Pressure::normal;
};

Receipt receipt(const Done &fix)
{
    // An age of -1 dates the receipt one second after now.
    const QDateTime date = now.addSecs(-fix.age);
    Receipt r(QUuid::createUuid(), date, QStringLiteral("Stop leftover helpers"), QStringLiteral("Sample"),
              QStringLiteral("leftovers"), 900 * MiB, Measurement{900 * MiB, {}, {}, fix.before, date}, false,
              false);
    // The freed amount is set directly instead of being worked out from the two measurements, so a
    // case controls it alone.
    r.freedBytes = fix.freed;
    r.confirmed = fix.confirmed;
    r.after = Measurement{900 * MiB - fix.freed, {}, {}, fix.after, date.addSecs(60)};
    return r;
}

// The ledger as it stands on disk: the receipts held and the lifetime total,
// which also counts fixes of earlier weeks.
RecoveryLedger ledgerOf(const QList<Done> &fixes, std::optional<uint64_t> lifetime = std::nullopt)
{
    RecoveryLedger ledger;
    uint64_t total = 0;
    for (const Done &fix : fixes) {
        ledger.receipts.append(receipt(fix));
        total += fix.freed;
    }
    ledger.fixes = fixes.size();
    // Without an explicit lifetime the total equals the sum of the given fixes, which is the state
    // of a ledger with no earlier history.
    ledger.lifetimeFreed = lifetime.value_or(total);
    return ledger;
}

} // namespace

TEST(WeeklySummary, WeekEndsAreIncluded)
{
    struct Case {
        qint64 age;
        int64_t fixes;
    };
    // A week is 7 * 86400 = 604800 seconds. A fix exactly that old still counts, one second more
    // does not, and neither does one dated in the future.
    const Case cases[] = {{604'800, 1}, {604'801, 0}, {0, 1}, {-1, 0}};
    for (const Case &c : cases) {
        const WeeklySummary summary(ledgerOf({{c.age, 300 * MiB}}, 5 * GiB), now);
        EXPECT_EQ(summary.fixes, c.fixes) << c.age;
        // Also covers the excluded fixes: a count of 0 must come with 0 bytes freed.
        EXPECT_EQ(summary.freed, c.fixes * 300 * MiB) << c.age;
        // The lifetime total is taken from the ledger and must not depend on the week's limits.
        EXPECT_EQ(summary.lifetimeFreed, 5 * GiB) << c.age;
    }
}

TEST(WeeklySummary, PreventedFreeze)
{
    struct Case {
        const char *name;
        Done fix;
        bool prevented;
    };
    // The first two cases meet every condition: confirmed, at least 256 MiB freed, and critical
    // pressure that fell to warning or normal. Each later case breaks one of them. The third
    // misses the amount by 100 KiB, and a fall to unknown pressure does not count as relief.
    const Case cases[] = {
        {"critical to elevated", {3600, 256 * MiB, true, Pressure::critical, Pressure::warning}, true},
        {"critical to normal", {3600, 1 * GiB, true, Pressure::critical, Pressure::normal}, true},
        {"just under 256 MiB", {3600, 256 * MiB - 100 * 1024, true, Pressure::critical, Pressure::warning}, false},
        {"not confirmed", {3600, 1 * GiB, false, Pressure::critical, Pressure::normal}, false},
        {"still critical", {3600, 1 * GiB, true, Pressure::critical, Pressure::critical}, false},
        {"elevated to normal", {3600, 1 * GiB, true, Pressure::warning, Pressure::normal}, false},
        {"critical to unknown", {3600, 1 * GiB, true, Pressure::critical, Pressure::unknown}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WeeklySummary::preventedFreeze(receipt(c.fix)), c.prevented) << c.name;
}

TEST(WeeklySummary, SentenceAndNote)
{
    const Done rescue{3600, 512 * MiB, true, Pressure::critical, Pressure::normal};
    const Done halfMiB{3600, MiB / 2};
    // Integer division gives 104857 bytes. Four of these make 419428, so the fifth fix in the case
    // below frees 104860 to reach exactly half a MiB, 524288 bytes.
    const Done tenthMiB{3600, MiB / 10};
    struct Case {
        const char *name;
        QList<Done> fixes;
        // If absent, the lifetime total is the sum of the case's fixes.
        std::optional<uint64_t> lifetime;
        // Absent when no fix ran within the week, even if the note still has a lifetime total to
        // report.
        std::optional<QString> sentence;
        std::optional<QString> body; // absent: no note
    };
    // The lifetime sentence is added when the total goes beyond the week: 12 GiB against 1.5 GiB
    // shows it, an equal total does not. Two rescues of 512 MiB and half a MiB make 1024.5 MiB,
    // which reads as 1 GiB. The fix from 8 days ago, 691200 seconds, lies outside the week but
    // still feeds the lifetime total. A total below 1 MiB is not mentioned, so an otherwise quiet
    // week gives no note.
    const QList<Case> cases = {
        {"empty ledger", {}, {}, {}, {}},
        {"one fix, nothing freed", {{3600, 0}}, {},
         "Korvane ran 1 fix this week. It freed no memory that could be measured.",
         "Korvane ran 1 fix this week. It freed no memory that could be measured."},
        {"five fixes, half a MiB", {tenthMiB, tenthMiB, tenthMiB, tenthMiB, {3600, MiB / 2 - 4 * (MiB / 10)}}, {},
         "Korvane ran 5 fixes this week. None freed memory that could be measured.",
         "Korvane ran 5 fixes this week. None freed memory that could be measured."},
        {"exactly 1 MiB", {{3600, MiB}}, {}, "Korvane freed 1 MiB in 1 fix this week.",
         "Korvane freed 1 MiB in 1 fix this week."},
        {"one rescue", {rescue, {7200, GiB}}, 12 * GiB,
         "Korvane freed 1.5 GiB in 2 fixes this week, once when memory was critically low.",
         "Korvane freed 1.5 GiB in 2 fixes this week, once when memory was critically low. "
         "12 GiB freed since you started."},
        {"two rescues", {rescue, rescue, halfMiB}, {},
         "Korvane freed 1 GiB in 3 fixes this week, 2 times when memory was critically low.",
         "Korvane freed 1 GiB in 3 fixes this week, 2 times when memory was critically low."},
        {"no fixes this week", {{8 * 86400, 2 * GiB}}, {}, {},
         "No fixes ran this week. 2 GiB freed since you started."},
        {"lifetime under 1 MiB", {{3600, 0}}, MiB - 1,
         "Korvane ran 1 fix this week. It freed no memory that could be measured.",
         "Korvane ran 1 fix this week. It freed no memory that could be measured."},
        {"lifetime under 1 MiB, quiet week", {}, MiB - 1, {}, {}},
    };
    for (const Case &c : cases) {
        const RecoveryLedger ledger = ledgerOf(c.fixes, c.lifetime);
        EXPECT_EQ(WeeklySummary(ledger, now).sentence(), c.sentence) << c.name;
        // The note is built from the same ledger and time as the sentence, so both expectations
        // describe one state.
        const auto note = WeeklyNote::text(ledger, now);
        if (c.body)
            EXPECT_EQ(note, (WeeklyNote::Text{QStringLiteral("Your computer this week"), *c.body})) << c.name;
        else
            EXPECT_FALSE(note) << c.name;
    }
}
