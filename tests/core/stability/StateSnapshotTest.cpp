/*
 * Checks the record of the machine's state at one moment: when it counts as out of memory, when
 * two records describe the same state, when a new one is worth writing, and how it goes to and
 * from JSON. These build on one another, as worthSaving gives way early on a changed state, a hot
 * machine or exhausted memory and otherwise waits for an interval. Most tests take a fully filled
 * record from base and change only the fields in question.
 */
#include "core/stability/StateSnapshot.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace korvane {
namespace {

constexpr uint64_t GiB = 1073741824;
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Every optional field has a value here, so a test that needs an unknown one must reset it.
// Thermal text, pressure and risk are all at their calm values, which keeps worthSaving from
// returning true on their account.
StateSnapshot base()
{
    return StateSnapshot(t0, 3 * GiB, 8 * GiB, 16 * GiB, 100 * GiB, Pressure::normal,
                         QStringLiteral("Normal"), MemoryRisk::calm, 30.0,
                         {QStringLiteral("Code"), QStringLiteral("node")}, false);
}

struct ExhaustedCase {
    const char *name;
    MemoryRisk risk;
    Pressure pressure;
    // An empty optional means the value could not be measured, which is not the same as a measured
    // 0.
    std::optional<uint64_t> swapUsed;
    std::optional<uint64_t> swapTotal;
    std::optional<uint64_t> freeDisk;
    bool exhausted;
};

TEST(StateSnapshotTest, MemoryExhausted)
{
    // A forecast of warning or critical is enough alone, and so is critical pressure. Warning
    // pressure needs swap to back it up: full swap counts whatever the disk holds, while 1 GiB
    // left counts only with little free disk, 20 GiB being little and 30 no longer so. With 2 GiB
    // left it does not count even at 1 GiB of disk. Unknown swap or disk values do not count
    // towards exhaustion, nor does a swap total of 0, although used equals total there.
    const ExhaustedCase cases[] = {
        {"forecast warning, normal pressure", MemoryRisk::warning, Pressure::normal, 0, 8 * GiB, 500 * GiB, true},
        {"forecast critical", MemoryRisk::critical, Pressure::normal, std::nullopt, std::nullopt, std::nullopt, true},
        {"forecast watch is not enough", MemoryRisk::watch, Pressure::normal, 8 * GiB, 8 * GiB, 1 * GiB, false},
        {"critical pressure", MemoryRisk::calm, Pressure::critical, std::nullopt, std::nullopt, std::nullopt, true},
        {"unknown pressure, swap full", MemoryRisk::calm, Pressure::unknown, 8 * GiB, 8 * GiB, 1 * GiB, false},
        {"warning, swap full", MemoryRisk::calm, Pressure::warning, 8 * GiB, 8 * GiB, 900 * GiB, true},
        {"warning, 1 GiB left, 20 GiB disk", MemoryRisk::calm, Pressure::warning, 7 * GiB, 8 * GiB, 20 * GiB, true},
        {"warning, 1 GiB left, 30 GiB disk exactly", MemoryRisk::calm, Pressure::warning, 7 * GiB, 8 * GiB, 30 * GiB, false},
        {"warning, 1 GiB left, disk unknown", MemoryRisk::calm, Pressure::warning, 7 * GiB, 8 * GiB, std::nullopt, false},
        {"warning, 2 GiB left exactly", MemoryRisk::calm, Pressure::warning, 6 * GiB, 8 * GiB, 1 * GiB, false},
        {"warning, no swap space", MemoryRisk::calm, Pressure::warning, 0, 0, 1 * GiB, false},
        {"warning, swap used unknown", MemoryRisk::calm, Pressure::warning, std::nullopt, 8 * GiB, 1 * GiB, false},
        {"warning, swap total unknown", MemoryRisk::calm, Pressure::warning, 8 * GiB, std::nullopt, 1 * GiB, false},
    };
    for (const ExhaustedCase &c : cases) {
        // All five fields that the cases vary are overwritten, so no memory figure from base leaks
        // into a result.
        StateSnapshot s = base();
        s.risk = c.risk;
        s.pressure = c.pressure;
        s.swapUsed = c.swapUsed;
        s.swapTotal = c.swapTotal;
        s.freeDisk = c.freeDisk;
        EXPECT_EQ(s.memoryExhausted(), c.exhausted) << c.name;
    }
}

TEST(StateSnapshotTest, SameStateComparesInCoarseSteps)
{
    struct Case {
        const char *name;
        // Gets both records, because some cases need a certain value on each side and others
        // change only one.
        std::function<void(StateSnapshot &a, StateSnapshot &b)> change;
        bool same;
    };
    // Measured amounts are compared by step, not by distance. Swap goes by whole GiB, so 3.2 and
    // 3.9 both fall in step 3 while 3.9 and 4.0 do not match. Free disk at 5.0 and 9.9 GiB shares
    // a step and 10.0 starts the next; cpu does the same at 25.0, 49.9 and 50.0. A value known on
    // one side only is a difference, unknown on both is not. The texts, the order of busiest,
    // pressure, risk and physical memory must match exactly.
    const Case cases[] = {
        {"only the date differs", [](auto &, auto &b) { b.date = t0.addSecs(3600); }, true},
        {"swap 3.2 against 3.9 GiB", [](auto &a, auto &b) { a.swapUsed = uint64_t(3.2 * GiB); b.swapUsed = uint64_t(3.9 * GiB); }, true},
        {"swap 3.9 against 4.0 GiB", [](auto &a, auto &b) { a.swapUsed = uint64_t(3.9 * GiB); b.swapUsed = 4 * GiB; }, false},
        {"swap total measured on one side only", [](auto &, auto &b) { b.swapTotal.reset(); }, false},
        {"free disk 9.9 against 5.0 GiB", [](auto &a, auto &b) { a.freeDisk = uint64_t(9.9 * GiB); b.freeDisk = 5 * GiB; }, true},
        {"free disk 10.0 against 9.9 GiB", [](auto &a, auto &b) { a.freeDisk = 10 * GiB; b.freeDisk = uint64_t(9.9 * GiB); }, false},
        {"free disk unknown on both sides", [](auto &a, auto &b) { a.freeDisk.reset(); b.freeDisk.reset(); }, true},
        {"cpu 49.9 against 25.0", [](auto &a, auto &b) { a.cpu = 49.9; b.cpu = 25.0; }, true},
        {"cpu 50.0 against 49.9", [](auto &a, auto &b) { a.cpu = 50.0; b.cpu = 49.9; }, false},
        {"cpu measured on one side only", [](auto &, auto &b) { b.cpu.reset(); }, false},
        {"lid unknown against open", [](auto &a, auto &) { a.lidClosed.reset(); }, false},
        {"busiest in another order", [](auto &, auto &b) { b.busiest = {QStringLiteral("node"), QStringLiteral("Code")}; }, false},
        {"thermal text differs in case", [](auto &, auto &b) { b.thermal = QStringLiteral("normal"); }, false},
        {"pressure differs", [](auto &, auto &b) { b.pressure = Pressure::warning; }, false},
        {"risk differs", [](auto &, auto &b) { b.risk = MemoryRisk::watch; }, false},
        {"physical differs", [](auto &, auto &b) { b.physical = 32 * GiB; }, false},
    };
    for (const Case &c : cases) {
        StateSnapshot a = base();
        StateSnapshot b = base();
        c.change(a, b);
        EXPECT_EQ(a.sameState(b), c.same) << c.name;
        // The order of the two records must not matter, which the cases with a value missing on
        // one side would reveal.
        EXPECT_EQ(b.sameState(a), c.same) << c.name << " (reversed)";
    }
}

TEST(StateSnapshotTest, WorthSaving)
{
    const StateSnapshot previous = base();
    const auto later = [&](qint64 seconds) {
        StateSnapshot s = base();
        s.date = t0.addSecs(seconds);
        return s;
    };
    // With nothing saved before, the record is written whatever its age.
    EXPECT_TRUE(later(0).worthSaving(std::nullopt, 900));
    // In an unchanged state the interval decides, and its end is included: 899 of 900 seconds is
    // too early, 900 is enough.
    EXPECT_FALSE(later(899).worthSaving(previous, 900));
    EXPECT_TRUE(later(900).worthSaving(previous, 900));

    // One more busy process makes it another state, so 60 seconds are enough despite the interval
    // of 900.
    StateSnapshot changed = later(60);
    changed.busiest.append(QStringLiteral("cargo"));
    EXPECT_TRUE(changed.worthSaving(previous, 900));

    // Near the limits every minute counts, even in the same state.
    for (const char *thermal : {"Serious", "Critical"}) {
        StateSnapshot hotBefore = base();
        hotBefore.thermal = QString::fromLatin1(thermal);
        StateSnapshot hotNow = hotBefore;
        hotNow.date = t0.addSecs(60);
        // Makes sure the state is unchanged; otherwise the next line could pass for that reason
        // and say nothing about the thermal text.
        ASSERT_TRUE(hotNow.sameState(hotBefore));
        EXPECT_TRUE(hotNow.worthSaving(hotBefore, 900)) << thermal;
    }
    // The counterpart to the loop above: "Warm" on both sides is the same state and not one of the
    // hot texts, so the interval still holds.
    StateSnapshot warm = later(60);
    warm.thermal = QStringLiteral("Warm");
    StateSnapshot warmBefore = previous;
    warmBefore.thermal = QStringLiteral("Warm");
    EXPECT_FALSE(warm.worthSaving(warmBefore, 900));

    // Critical pressure alone makes memoryExhausted true. The thermal text stays "Normal" and the
    // state is the same, so only exhaustion can explain saving after 60 seconds.
    StateSnapshot exhaustedBefore = base();
    exhaustedBefore.pressure = Pressure::critical;
    StateSnapshot exhaustedNow = exhaustedBefore;
    exhaustedNow.date = t0.addSecs(60);
    EXPECT_TRUE(exhaustedNow.worthSaving(exhaustedBefore, 900));
}

TEST(StateSnapshotTest, JsonKeepsEveryFieldAndLeavesAbsentOnesOut)
{
    const StateSnapshot full = base();
    const QJsonObject json = full.toJson();
    EXPECT_EQ(json.value("date").toString(), "2027-01-15T08:00:00Z");
    EXPECT_EQ(json.value("pressure").toString(), "normal");
    // Risk is stored as a number, from 0 for calm to 3 for critical, whereas pressure is stored as
    // text. Reordering the risk values would change the meaning of files already written.
    EXPECT_EQ(json.value("risk").toInteger(), 0);
    EXPECT_EQ(StateSnapshot::fromJson(json), full);

    StateSnapshot sparse = base();
    sparse.swapUsed.reset();
    sparse.swapTotal.reset();
    sparse.freeDisk.reset();
    sparse.cpu.reset();
    sparse.lidClosed.reset();
    sparse.risk = MemoryRisk::critical;
    // An empty list is still a value: busiest is a required key, so it has to be written even now
    // for the record to read back.
    sparse.busiest.clear();
    const QJsonObject sparseJson = sparse.toJson();
    // Unknown values are left out, not written as null, although the reader accepts null for them
    // too.
    for (const char *key : {"swapUsed", "swapTotal", "freeDisk", "cpu", "lidClosed"})
        EXPECT_FALSE(sparseJson.contains(QLatin1String(key))) << key;
    EXPECT_EQ(sparseJson.value("risk").toInteger(), 3);
    EXPECT_EQ(StateSnapshot::fromJson(sparseJson), sparse);
}

TEST(StateSnapshotTest, JsonReadingIsStrict)
{
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool reads;
    };
    // Null in an optional field reads as unknown, but a required key must be present and not null.
    // Types are not converted, so "2" is no risk and 1 is no lid state. A negative byte count has
    // to be refused because the field is unsigned and -1 would turn into a huge number. A single
    // wrong entry in busiest rejects the whole record.
    const Case cases[] = {
        {"optional key null", [](auto &j) { j.insert("cpu", QJsonValue::Null); }, true},
        {"unknown key", [](auto &j) { j.insert("gpu", 3); }, true},
        {"required key missing", [](auto &j) { j.remove("busiest"); }, false},
        {"required key null", [](auto &j) { j.insert("physical", QJsonValue::Null); }, false},
        {"fractional seconds", [](auto &j) { j.insert("date", "2027-01-15T08:00:00.5Z"); }, false},
        {"pressure outside its set", [](auto &j) { j.insert("pressure", "high"); }, false},
        {"risk outside its set", [](auto &j) { j.insert("risk", 4); }, false},
        {"risk as text", [](auto &j) { j.insert("risk", "2"); }, false},
        {"negative bytes", [](auto &j) { j.insert("swapUsed", -1); }, false},
        {"busiest holding a number", [](auto &j) { j.insert("busiest", QJsonArray{QJsonValue("a"), QJsonValue(1)}); }, false},
        {"lid as a number", [](auto &j) { j.insert("lidClosed", 1); }, false},
    };
    for (const Case &c : cases) {
        // Starts from a record that reads back correctly, so a refusal can only come from the one
        // change made.
        QJsonObject json = base().toJson();
        c.change(json);
        EXPECT_EQ(StateSnapshot::fromJson(json).has_value(), c.reads) << c.name;
    }
}

} // namespace
} // namespace korvane
