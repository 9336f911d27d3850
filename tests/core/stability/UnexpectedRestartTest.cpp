/*
 * Tests how an unexpected restart gets its cause, its evidence text and its stored form. The
 * constructor decides the cause from the last snapshot before the restart, a kernel panic flag and
 * the number of thermal emergencies; evidence() puts the same facts into words. toJson and
 * fromJson carry the decided cause along, so reading a record does not decide it again. The tests
 * share one fixed lastSeen, and snapshot() places its snapshots relative to that moment.
 */
#include "core/stability/UnexpectedRestart.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr uint64_t GiB = 1073741824;
const QDateTime lastSeen = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
// Two hours after lastSeen. It is computed from lastSeen, so it has to stay below it: globals in
// one file are initialised from top to bottom.
const QDateTime boot = lastSeen.addSecs(7200);

// A quiet snapshot `age` seconds before `lastSeen`: neither hot nor exhausted.
StateSnapshot snapshot(qint64 age, const QString &thermal = QStringLiteral("Normal"),
                       Pressure pressure = Pressure::normal, MemoryRisk risk = MemoryRisk::calm)
{
    // The age is subtracted, so a negative one gives a snapshot taken after lastSeen. Swap, disk
    // and lid figures stay absent until a test sets them.
    return StateSnapshot(lastSeen.addSecs(-age), std::nullopt, std::nullopt, 16 * GiB, std::nullopt,
                         pressure, thermal, risk, std::nullopt, {}, std::nullopt);
}

TEST(RestartCauseTest, TextsAndPhrases)
{
    const QStringList raw = {"memory", "heat", "memoryAndHeat", "kernelPanic", "unknown"};
    const QStringList phrases = {"memory ran out", "the computer was overheating",
                                 "memory ran out while the computer was overheating",
                                 "Linux crashed (a kernel panic)", "no clear cause was recorded"};
    // The two lists above are matched to the causes by position, so a new cause needs an entry at
    // the same place in both, or the index runs past their end.
    for (size_t i = 0; i < allRestartCauses.size(); ++i) {
        EXPECT_EQ(rawValue(allRestartCauses[i]), raw[qsizetype(i)]);
        EXPECT_EQ(phrase(allRestartCauses[i]), phrases[qsizetype(i)]);
        EXPECT_EQ(restartCause(raw[qsizetype(i)]), allRestartCauses[i]);
    }
    // Reading a stored cause is case-sensitive, and an unknown text gives no value instead of
    // falling back to unknown.
    EXPECT_FALSE(restartCause(QStringLiteral("Memory")).has_value());
}

TEST(UnexpectedRestartTest, CauseIsDecidedFromTheRecentSnapshotAndTheReports)
{
    const auto hot = snapshot(60, "Critical");
    // Memory counts as exhausted through the risk alone, with normal pressure; hotAndExhausted
    // below gets there through the pressure alone. "Warm" is not hot yet, whereas "Serious" and
    // "Critical" are.
    const auto exhausted = snapshot(60, "Warm", Pressure::normal, MemoryRisk::critical);
    const auto hotAndExhausted = snapshot(60, "Serious", Pressure::critical);
    struct Case {
        const char *name;
        std::optional<StateSnapshot> last;
        bool panic;
        int64_t emergencies;
        RestartCause cause;
    };
    // A panic outranks the other signs. Heat comes from a hot recent snapshot or from at least 3
    // emergencies: without a snapshot 3 give heat and 2 give unknown, and an exhausted snapshot
    // with 5 becomes memoryAndHeat but stays memory with 2. A snapshot is recent up to and
    // including 300 seconds before lastSeen; at 301 its heat and pressure no longer count.
    const Case cases[] = {
        {"panic beats a hot, exhausted snapshot", hotAndExhausted, true, 5, RestartCause::kernelPanic},
        {"hot and exhausted", hotAndExhausted, false, 0, RestartCause::memoryAndHeat},
        {"hot only", hot, false, 0, RestartCause::heat},
        {"exhausted, 5 emergencies", exhausted, false, 5, RestartCause::memoryAndHeat},
        {"exhausted, no emergencies", exhausted, false, 0, RestartCause::memory},
        {"exhausted, 2 emergencies", exhausted, false, 2, RestartCause::memory},
        {"no snapshot, 3 emergencies", std::nullopt, false, 3, RestartCause::heat},
        {"no snapshot, 2 emergencies", std::nullopt, false, 2, RestartCause::unknown},
        {"quiet snapshot", snapshot(10), false, 0, RestartCause::unknown},
        {"critical and hot 301 s before: ignored", snapshot(301, "Critical", Pressure::critical), false, 0, RestartCause::unknown},
        {"hot exactly 300 s before: recent", snapshot(300, "Critical"), false, 0, RestartCause::heat},
        {"hot snapshot after lastSeen: recent", snapshot(-30, "Critical"), false, 0, RestartCause::heat},
    };
    for (const Case &c : cases) {
        const UnexpectedRestart r(boot, lastSeen, c.last, true, c.panic, c.emergencies);
        EXPECT_EQ(r.cause, c.cause) << c.name;
        // The snapshot is kept whatever its age; forcedReset never decides.
        EXPECT_EQ(r.last, c.last) << c.name;
        // The same input with forcedReset turned off must give the same cause.
        EXPECT_EQ(UnexpectedRestart(boot, lastSeen, c.last, false, c.panic, c.emergencies).cause, c.cause)
            << c.name;
    }
    // The boot time serves as the identity of a restart.
    EXPECT_EQ(UnexpectedRestart(boot, lastSeen, std::nullopt, false, false, 0).id(), boot);
}

TEST(UnexpectedRestartTest, EvidenceNamesEverythingInOrder)
{
    StateSnapshot s = snapshot(30, "Serious");
    s.swapUsed = 3 * GiB;
    s.swapTotal = 4 * GiB;
    // Disk space is shown in decimal units, so 12,000,000,000 bytes read as 12 GB, while swap is
    // shown in GiB.
    s.freeDisk = 12'000'000'000;
    s.lidClosed = true;
    // Four names go in and three come out: the evidence stops after Simulator and node, without
    // Chrome.
    s.busiest = {"Xcode", "Simulator", "node", "Chrome"};
    // A single emergency is too few to decide the cause, but the evidence still mentions it.
    const UnexpectedRestart r(boot, lastSeen, s, true, false, 1);
    EXPECT_EQ(r.evidence(),
              QStringLiteral("swap 3 GiB of 4 GiB \u00B7 12 GB free on disk \u00B7 thermal state serious"
                             " \u00B7 lid closed \u00B7 busiest: Xcode, Simulator, node"
                             " \u00B7 1 thermal-emergency sleeps"
                             " \u00B7 ended with a forced reset (power button)"));
}

TEST(UnexpectedRestartTest, EvidenceLeavesOutWhatIsNotKnown)
{
    // The thermal state here is "Normal", which is not worth a mention, and neither is an open
    // lid. The panic flag passed below adds no text either.
    StateSnapshot s = snapshot(30);
    s.swapUsed = 3 * GiB; // no total: no swap part
    s.lidClosed = false;
    s.busiest = {"node"};
    EXPECT_EQ(UnexpectedRestart(boot, lastSeen, s, false, true, 0).evidence(), "busiest: node");

    // One second too old, so nothing from the snapshot appears, not even the busiest program. The
    // emergencies do not come from the snapshot and stay.
    StateSnapshot old = snapshot(301, "Critical");
    old.busiest = {"node"};
    EXPECT_EQ(UnexpectedRestart(boot, lastSeen, old, false, false, 4).evidence(),
              "4 thermal-emergency sleeps");
    EXPECT_EQ(UnexpectedRestart(boot, lastSeen, std::nullopt, false, false, 0).evidence(), "");
}

TEST(UnexpectedRestartTest, JsonKeepsTheStoredCause)
{
    // The heat comes from the snapshot taken 10 seconds before; 2 emergencies alone would not be
    // enough.
    const UnexpectedRestart r(boot, lastSeen, snapshot(10, "Critical"), true, false, 2);
    const QJsonObject json = r.toJson();
    EXPECT_EQ(json.value("cause").toString(), "heat");
    // fromJson returns an optional, so this fails both when reading is refused and when a field
    // differs.
    EXPECT_EQ(UnexpectedRestart::fromJson(json), r);

    // The cause was decided when the restart was found and is not re-derived.
    QJsonObject stored = json;
    // Contradicts the hot snapshot stored beside it: a reader that decided again would return
    // heat.
    stored.insert("cause", "memory");
    const auto read = UnexpectedRestart::fromJson(stored);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->cause, RestartCause::memory);

    // Here lastSeen equals boot, and the record must still survive the round trip.
    const UnexpectedRestart bare(boot, boot, std::nullopt, false, false, 0);
    // An absent snapshot is written as no key at all, which is why "last" is not among the
    // required keys below.
    EXPECT_FALSE(bare.toJson().contains("last"));
    EXPECT_EQ(UnexpectedRestart::fromJson(bare.toJson()), bare);

    for (const char *key : {"boot", "lastSeen", "forcedReset", "kernelPanic", "thermalEmergencies", "cause"}) {
        // A fresh copy for each key, so that only one is missing at a time and the failure message
        // names the right one.
        QJsonObject missing = json;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(UnexpectedRestart::fromJson(missing).has_value()) << key;
    }
    QJsonObject badCause = json;
    // An unknown cause rejects the whole record; it is not read as unknown.
    badCause.insert("cause", "gremlins");
    EXPECT_FALSE(UnexpectedRestart::fromJson(badCause).has_value());
    QJsonObject fraction = json;
    // The count must be a whole number: 1.5 is refused, not rounded or cut.
    fraction.insert("thermalEmergencies", 1.5);
    EXPECT_FALSE(UnexpectedRestart::fromJson(fraction).has_value());
}

} // namespace
} // namespace korvane
