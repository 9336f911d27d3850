/*
 * Checks how a receipt starts, how recording a second measurement settles the freed amount, net
 * change and outcome sentence, and how a receipt survives a trip through JSON. A receipt begins in
 * a measuring state with the before measurement standing in for the after one; record() then
 * replaces that and works out the numbers and the text. The helpers build measurements and
 * findings with fixed values, so a case names what it varies. Outcome strings are compared word
 * for word, so a change of wording, rounding or threshold shows up here.
 */
#include "core/fixes/Receipt.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t GiB = 1024 * MiB;
// Fixed and on a whole second, because receipt dates in JSON carry no fraction. It is written as
// 2027-01-15T08:00:00Z, the text the round-trip test expects.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Swap and swap-in rate default to absent, not zero, so a case that leaves them out adds no swap
// wording to the outcome. secondsLater shifts the date alone, counted from start.
Measurement measurement(uint64_t scope, Pressure pressure = Pressure::normal,
                        std::optional<uint64_t> swap = std::nullopt,
                        std::optional<double> swapIn = std::nullopt, int secondsLater = 0)
{
    Measurement m;
    m.scopeBytes = scope;
    m.pressure = pressure;
    m.swap = swap;
    m.swapInRate = swapIn;
    m.date = start.addSecs(secondsLater);
    return m;
}

// The restarts flag goes both into the quit action and into the fix itself, so the two agree.
// Without a fix there is nothing that could restart, and the creation test uses that to check that
// restarted stays empty.
Finding finding(bool restarts, bool withFix = true)
{
    Finding f;
    f.id = QStringLiteral("editor.relaunch");
    f.detectorID = f.id;
    f.pack = Pack::editor;
    f.title = QStringLiteral("Restart the editor");
    f.appName = QStringLiteral("Sample Editor");
    f.estimate = Estimate{2 * GiB, Confidence::upTo};
    if (withFix)
        f.fix = Fix{QStringLiteral("Restart"), QStringLiteral("Restarts it."), std::nullopt,
                    FixAction::QuitApp{QStringLiteral("/opt/sample/editor"), restarts},
                    MeasureScope::Tree{QStringLiteral("/opt/sample/editor")}, restarts};
    return f;
}

TEST(Receipt, CreationStartsMeasuring)
{
    const Measurement before = measurement(3 * GiB);
    const Undo undo(Undo::ReopenApp{QStringLiteral("org.sample.editor"),
                                    QStringLiteral("/opt/sample/editor"), QStringLiteral("editor")});

    // Title, app name, pack and estimate come from the finding; the measurement, the autopilot
    // flag, the date and the undo come from the caller. Since after starts equal to before, the
    // freed amount starts at 0.
    const Receipt plain(finding(false), before, true, start, undo);
    EXPECT_FALSE(plain.id.isNull());
    EXPECT_EQ(plain.date, start);
    EXPECT_EQ(plain.title, QStringLiteral("Restart the editor"));
    EXPECT_EQ(plain.appName, QStringLiteral("Sample Editor"));
    EXPECT_EQ(plain.pack, QStringLiteral("editor"));
    EXPECT_EQ(plain.estimatedBytes, 2 * GiB);
    EXPECT_EQ(plain.freedBytes, 0u);
    EXPECT_EQ(plain.before, before);
    EXPECT_EQ(plain.after, before);
    EXPECT_FALSE(plain.confirmed);
    EXPECT_TRUE(plain.byAutopilot);
    EXPECT_EQ(plain.outcome, QStringLiteral("Measuring…"));
    EXPECT_EQ(plain.restarted, std::nullopt);
    EXPECT_EQ(plain.netChange, std::nullopt);
    EXPECT_EQ(plain.undo, undo);
    EXPECT_EQ(plain.undone, std::nullopt);
    // Two receipts made from the same finding, measurement and date must still differ by id,
    // because the ledger replaces receipts by id and would otherwise take one fix for the other.
    EXPECT_NE(Receipt(finding(false), before, false, start, std::nullopt).id, plain.id);

    // restarted is either true or empty after creation, not false: a fix that doesn't restart
    // leaves it empty, and so does a finding without a fix.
    const Receipt restarting(finding(true), before, false, start, std::nullopt);
    EXPECT_EQ(restarting.restarted, std::optional<bool>(true));
    EXPECT_EQ(restarting.outcome, QStringLiteral("Restarted · measuring what stays freed…"));
    EXPECT_EQ(Receipt(finding(false, false), before, false, start, std::nullopt).restarted, std::nullopt);

    const QUuid id = QUuid::createUuid();
    // This constructor takes a ready id and plain values instead of a finding. Its last flag
    // follows the same rule: false becomes an empty restarted, true is stored.
    const Receipt fromValues(id, start, QStringLiteral("t"), QStringLiteral("a"),
                             QStringLiteral("models"), 5, before, false, false);
    EXPECT_EQ(fromValues.id, id);
    EXPECT_EQ(fromValues.restarted, std::nullopt);
    EXPECT_EQ(fromValues.outcome, QStringLiteral("Measuring…"));
    EXPECT_EQ(Receipt(id, start, {}, {}, {}, 5, before, false, true).restarted, std::optional<bool>(true));
}

struct RecordCase {
    const char *label;
    bool restarts;
    bool confirmed;
    uint64_t estimate;
    Measurement before;
    Measurement after;
    // Exact bytes, kept even when the sentence calls the amount nothing: a drop of 512 KiB expects
    // 524,288 here beside "No memory was released". Growth counts as 0, not as a negative amount.
    uint64_t freed;
    QString outcome;
    // After minus before, signed, and expected for restarts alone: 900 MiB after 1 GiB gives -124
    // MiB. It is set even while a restart is unconfirmed, when freed is still 0.
    std::optional<int64_t> netChange;
};

TEST(Receipt, RecordTellsTheOutcome)
{
    // Pressure::warning is told as "elevated" in the sentences below. A change from unknown to
    // critical is left out, as there is no known level to compare with.
    const Pressure n = Pressure::normal, w = Pressure::warning, c = Pressure::critical,
                   u = Pressure::unknown;
    // The cases sit on both sides of the limits. An estimate of 63 MiB with nothing freed mentions
    // no shortfall, nor does freeing 1 GiB of 2 GiB, exactly half; 3 GiB of 8 GiB does. The guess
    // that things started again is added when the whole 1 GiB is still in use, but not when 1 GiB
    // of 4 GiB is left.
    const QList<RecordCase> cases = {
        {"half a MiB is no release", false, true, 0, measurement(500 * MiB),
         measurement(500 * MiB - 512 * KiB), 524'288, "No memory was released", std::nullopt},
        {"nothing freed, 1 GiB expected, memory came back", false, true, GiB, measurement(GiB),
         measurement(GiB), 0,
         "No memory was released of the 1 GiB expected: most of what was stopped started again, so "
         "the memory came back",
         std::nullopt},
        {"estimate under 64 MiB: no shortfall", false, true, 63 * MiB, measurement(GiB),
         measurement(GiB), 0, "No memory was released", std::nullopt},
        {"exactly half the estimate: no shortfall", false, true, 2 * GiB, measurement(3 * GiB),
         measurement(2 * GiB), GiB, "Freed 1 GiB", std::nullopt},
        {"shortfall, most of the scope gone", false, true, 8 * GiB, measurement(4 * GiB),
         measurement(GiB), 3 * GiB, "Freed 3 GiB of the 8 GiB expected", std::nullopt},
        {"more in use afterwards frees nothing", false, true, 0, measurement(GiB),
         measurement(2 * GiB), 0, "No memory was released", std::nullopt},
        {"freed with pressure easing", false, true, 0, measurement(2 * GiB, w),
         measurement(2 * GiB - 1'288'490'189, n), 1'288'490'189,
         "Freed 1.2 GiB · memory pressure elevated → normal", std::nullopt},
        {"pressure rising is still high", false, true, 0, measurement(GiB, n), measurement(GiB, w), 0,
         "No memory was released · memory pressure normal → elevated (still high)", std::nullopt},
        {"critical to elevated", false, true, 0, measurement(GiB, c), measurement(GiB, w), 0,
         "No memory was released · memory pressure critical → elevated", std::nullopt},
        {"unknown pressure is not told", false, true, 0, measurement(GiB, u), measurement(GiB, c), 0,
         "No memory was released", std::nullopt},
        {"swap drop under 64 MiB is not told", false, true, 0, measurement(GiB, n, 10 * GiB),
         measurement(GiB, n, 10 * GiB - 51 * MiB), 0, "No memory was released", std::nullopt},
        {"swap and swapping down", false, true, 0,
         measurement(GiB, n, 4 * GiB, 4.0 * MiB), measurement(GiB, n, 3584 * MiB, 1.0 * MiB), 0,
         "No memory was released · swap 4 GiB → 3.5 GiB · disk swapping down 75%", std::nullopt},
        {"a before rate of exactly 1 MiB/s is not told", false, true, 0,
         measurement(GiB, n, std::nullopt, 1.0 * MiB), measurement(GiB, n, std::nullopt, 0.0), 0,
         "No memory was released", std::nullopt},
        {"restart, unconfirmed: nothing else told", true, false, 0,
         measurement(GiB, c, 4 * GiB, 4.0 * MiB), measurement(900 * MiB, n, 3 * GiB, 0.0), 0,
         "Restarted · measuring what stays freed…", -int64_t(124 * MiB)},
        {"restart, half a MiB more", true, true, 0, measurement(GiB), measurement(GiB + 512 * KiB), 0,
         "Restarted · no memory stayed freed after it reloaded", int64_t(512 * KiB)},
        {"restart, 2 MiB more", true, true, 0, measurement(GiB), measurement(GiB + 2 * MiB), 0,
         "Restarted · it reloaded and uses 2 MiB more", int64_t(2 * MiB)},
        {"restart, 300 MiB less", true, true, 0, measurement(GiB), measurement(GiB - 300 * MiB),
         300 * MiB, "Restarted · 300 MiB less after it reloaded", -int64_t(300 * MiB)},
        {"restart with swap", true, true, 0, measurement(GiB, n, 4 * GiB),
         measurement(GiB, n, 3584 * MiB), 0,
         "Restarted · no memory stayed freed after it reloaded · swap 4 GiB → 3.5 GiB", 0},
    };

    for (const RecordCase &rc : cases) {
        SCOPED_TRACE(rc.label);
        // The restart choice is made here, at creation: record() isn't told about it and has to go
        // by what the receipt holds. A new receipt per case keeps one case's numbers out of the
        // next.
        Receipt r(QUuid::createUuid(), start, QStringLiteral("t"), QStringLiteral("a"),
                  QStringLiteral("core"), rc.estimate, rc.before, false, rc.restarts);
        // Swap going from 4 GiB to 3584 MiB is told as 3.5 GiB, while a drop of 51 MiB is left
        // out. A swap-in rate going from 4 to 1 MiB/s reads as down 75%. A restart that isn't
        // confirmed yet reports none of this, even if the after measurement has it.
        r.record(rc.after, rc.confirmed);
        EXPECT_EQ(r.after, rc.after);
        EXPECT_EQ(r.confirmed, rc.confirmed);
        EXPECT_EQ(r.freedBytes, rc.freed);
        EXPECT_EQ(r.outcome, rc.outcome);
        EXPECT_EQ(r.netChange, rc.netChange);
    }
}

// A caller that measured the stopped processes themselves knows whether any
// came back; what is still there then is not taken for that.
TEST(Receipt, WhatCameBackIsToldAsTheCallerKnowsIt)
{
    struct Case {
        const char *label;
        uint64_t estimate;
        uint64_t after;
        // Three states: true and false are what the caller knows, and empty leaves record() to
        // guess from how much is still in use.
        std::optional<bool> cameBack;
        QString outcome;
    };
    // Each case starts from 1 GiB in use. With 32 MiB expected there is no shortfall to explain,
    // so the return gets a clause of its own; so it does when 100 MiB is left, as 924 MiB is more
    // than half of the 1 GiB expected. Where the shortfall already says that memory came back, the
    // clause is not added.
    const Case cases[] = {
        {"nothing came back: no guess from what is left", GiB, GiB, false,
         "No memory was released of the 1 GiB expected"},
        {"it came back: the shortfall says so once", GiB, GiB, true,
         "No memory was released of the 1 GiB expected: most of what was stopped started again, so the memory "
         "came back"},
        {"a small one came back", 32 * MiB, GiB, true, "No memory was released · it came back after it was stopped"},
        {"it came back smaller", GiB, 100 * MiB, true, "Freed 924 MiB · it came back after it was stopped"},
        {"not known: as before", GiB, GiB, std::nullopt,
         "No memory was released of the 1 GiB expected: most of what was stopped started again, so the memory "
         "came back"},
    };
    for (const Case &c : cases) {
        Finding f = finding(false);
        f.estimate.bytes = c.estimate;
        Receipt receipt(f, measurement(GiB), false, start, std::nullopt);
        // confirmed is false here, yet the sentence is final: holding the result back until it is
        // confirmed applies to restarts, and this fix doesn't restart.
        receipt.record(measurement(c.after, Pressure::normal, std::nullopt, std::nullopt, 10), false, c.cameBack);
        EXPECT_EQ(receipt.outcome, c.outcome) << c.label;
    }
}

TEST(Receipt, JsonRoundTripAndRequiredKeys)
{
    Receipt full(finding(false), measurement(3 * GiB, Pressure::warning, 2 * GiB, 3.5 * MiB), true,
                 start,
                 Undo(Undo::ReopenApp{std::nullopt, QStringLiteral("/opt/sample/editor"),
                                      QStringLiteral("editor")}));
    // Has to come before record(): finding(false) leaves restarted empty, and the net change is
    // worked out for restarts alone. Here it becomes 1 GiB minus 3 GiB, so -2 GiB, and the round
    // trip covers a negative number too.
    full.restarted = true;
    full.record(measurement(GiB, Pressure::normal, GiB, 0.0, 60), true);
    full.markUndone(start.addSecs(300));
    ASSERT_TRUE(full.netChange);

    const QJsonObject json = full.toJson();
    EXPECT_EQ(json.value(QStringLiteral("date")).toString(), QStringLiteral("2027-01-15T08:00:00Z"));
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), full.id.toString(QUuid::WithoutBraces));
    // Through text, as the file holds it.
    const auto reread = Receipt::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    ASSERT_TRUE(reread) << reread.error().toStdString();
    EXPECT_EQ(*reread, full);
    // A JSON string in place of an object has to give an error, not a receipt with default values.
    EXPECT_FALSE(Receipt::fromJson(QJsonValue(QStringLiteral("receipt"))));

    Receipt bare(QUuid::createUuid(), start, QStringLiteral("t"), QStringLiteral("a"),
                 QStringLiteral("core"), 0, measurement(GiB), false, false);
    const QJsonObject bareJson = bare.toJson();
    for (const char *key : {"restarted", "netChange", "undo", "undone"})
        EXPECT_FALSE(bareJson.contains(QLatin1String(key))) << key;
    // Absent optional fields are left out, not written as null. Twelve keys remain without those
    // four, so a new key that is written unconditionally has to change this count.
    EXPECT_EQ(bareJson.size(), 12);
    const auto bareBack = Receipt::fromJson(bareJson);
    ASSERT_TRUE(bareBack);
    EXPECT_EQ(*bareBack, bare);

    // Each key is taken from a fresh copy of JSON that was just read back without error, so a
    // refusal can come from that one key alone.
    for (const char *key : {"id", "date", "pack", "freedBytes", "after", "confirmed", "outcome"}) {
        QJsonObject broken = bareJson;
        broken.remove(QLatin1String(key));
        EXPECT_FALSE(Receipt::fromJson(broken)) << key;
    }
    QJsonObject badID = bareJson;
    badID.insert(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
    EXPECT_FALSE(Receipt::fromJson(badID));
    QJsonObject fractionalDate = bareJson;
    // Half a second past a date that is accepted above. The value is refused instead of being
    // rounded to a whole second.
    fractionalDate.insert(QStringLiteral("date"), QStringLiteral("2027-01-15T08:00:00.5Z"));
    EXPECT_FALSE(Receipt::fromJson(fractionalDate));
}

} // namespace
