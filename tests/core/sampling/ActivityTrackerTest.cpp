/*
 * Feeds timed process lists to an ActivityTracker and checks after each reading since when a
 * process has been busy and when it last did real work. P gives pid, parent and CPU; records turns
 * a list of them into process records, and dates turns expected seconds into the tracker's keyed
 * map. Readings within a case go to the same tracker in order, because each result depends on the
 * ones before.
 */
#include "core/sampling/ActivityTracker.h"

#include "core/sampling/ProcessRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace korvane {
namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// The CPU figure is a percentage; an empty one means that none was available, which differs from
// an idle 0.
struct P {
    int32_t pid;
    int32_t ppid;
    std::optional<double> cpu;
};

// Must match the identity of the records built below: start second 1000 and microsecond 0. A
// change to either place has to be made in both.
QString key(int32_t pid)
{
    return QStringLiteral("%1:1000:0").arg(pid);
}

std::vector<ProcessRecord> records(const std::vector<P> &processes)
{
    std::vector<ProcessRecord> out;
    for (const P &p : processes) {
        ProcessRecord r;
        r.pid = p.pid;
        r.ppid = p.ppid;
        r.startSec = 1000;
        r.cpu = p.cpu;
        out.push_back(r);
    }
    return out;
}

// pid -> seconds
using Times = std::map<int32_t, double>;

QMap<QString, QDateTime> dates(const Times &times)
{
    QMap<QString, QDateTime> map;
    for (const auto &[pid, seconds] : times)
        map.insert(key(pid), at(seconds));
    return map;
}

// A pid missing from an expected map must be missing from the tracker too, since the maps are
// compared whole.
struct Reading {
    double time;
    std::vector<P> processes;
    Times streak;     // expected after this reading
    Times lastWorked; // expected after this reading
    // Start of the unbroken observation. It stays at the first reading until a gap or a backward
    // clock moves it to the current one.
    double since;
};

TEST(ActivityTrackerTest, RecordSequences)
{
    // A chain 100 <- 101 <- ... <- 119, where only the deepest (119) uses CPU.
    std::vector<P> chain;
    // Each pid's parent is the pid below it, and the first hangs off pid 1.
    for (int32_t pid = 100; pid < 120; ++pid)
        chain.push_back({pid, pid == 100 ? 1 : pid - 1, pid == 119 ? 20.0 : 0.0});
    Times chainStreak;
    // 119 and its 11 nearest ancestors make 12 processes, 108 to 119. Those from 100 to 107 are
    // too far up to be credited with the 20 percent.
    for (int32_t pid = 108; pid < 120; ++pid)
        chainStreak[pid] = 0;

    struct Case {
        const char *name;
        std::vector<Reading> readings;
    };
    const std::optional<double> none;
    // The expected values follow from these rules. A process is busy at 5 percent or more,
    // counting its descendants: 4 + 4 * 1 = 8 for the parent of four. A streak is dated from the
    // previous reading, so work first seen at 300 after an idle reading at 0 starts at 0. Work
    // counts once the streak is long enough: 15 seconds is, 10 is not. From 20 to 621 is 601
    // seconds, over the limit of 600, so the streak restarts at 621 and reaches work again at 641.
    const Case cases[] = {
        {"first reading starts a streak but proves no work", {{0, {{7, 1, 30}}, {{7, 0}}, {}, 0}}},
        {"steady 6 percent works from the third 10-second reading",
         {{0, {{7, 1, 6}}, {{7, 0}}, {}, 0}, {10, {{7, 1, 6}}, {{7, 0}}, {}, 0}, {20, {{7, 1, 6}}, {{7, 0}}, {{7, 20}}, 0}}},
        {"slow readings: the second busy reading already counts",
         {{0, {{7, 1, 0}}, {}, {}, 0}, {300, {{7, 1, 6}}, {{7, 0}}, {{7, 300}}, 0}}},
        {"exactly the threshold counts", {{0, {{7, 1, 5}}, {{7, 0}}, {}, 0}, {15, {{7, 1, 5}}, {{7, 0}}, {{7, 15}}, 0}}},
        {"parent credited with its child's CPU",
         {{0, {{10, 1, 3}, {11, 10, 3}}, {{10, 0}}, {}, 0}, {20, {{10, 1, 3}, {11, 10, 3}}, {{10, 0}}, {{10, 20}}, 0}}},
        {"four children at 1 under a parent at 4",
         {{0, {{10, 1, 4}, {11, 10, 1}, {12, 10, 1}, {13, 10, 1}, {14, 10, 1}}, {{10, 0}}, {}, 0}}},
        {"init (pid 1) and pid 0 are never credited",
         {{0, {{1, 0, 0}, {0, 0, 0}, {7, 1, 30}, {8, 0, 30}}, {{7, 0}, {8, 0}}, {}, 0}}},
        {"a missing parent ends the walk", {{0, {{7, 99, 30}}, {{7, 0}}, {}, 0}}},
        {"no CPU figure adds nothing", {{0, {{7, 1, none}, {8, 7, 0}}, {}, {}, 0}}},
        // Going round a loop would credit the same identities again and again.
        {"parent chain loop stops at the repeated pid",
         {{0, {{10, 11, 2}, {11, 10, 0}, {12, 12, 2}}, {}, {}, 0}}},
        {"only the process and its 11 nearest ancestors", {{0, chain, chainStreak, {}, 0}}},
        {"a dip below the threshold restarts the streak from the reading before the resume",
         {{0, {{7, 1, 9}}, {{7, 0}}, {}, 0},
          {10, {{7, 1, 9}}, {{7, 0}}, {}, 0},
          {20, {{7, 1, 2}}, {}, {}, 0},
          {30, {{7, 1, 9}}, {{7, 20}}, {}, 0},
          {40, {{7, 1, 9}}, {{7, 20}}, {{7, 40}}, 0}}},
        {"an exited process loses its work entry",
         {{0, {{7, 1, 9}, {8, 1, 9}}, {{7, 0}, {8, 0}}, {}, 0},
          {20, {{7, 1, 9}, {8, 1, 9}}, {{7, 0}, {8, 0}}, {{7, 20}, {8, 20}}, 0},
          {30, {{8, 1, 0}}, {}, {{8, 20}}, 0}}},
        {"a gap above 600 s ends streaks but keeps work of live processes",
         {{0, {{7, 1, 9}, {8, 1, 9}}, {{7, 0}, {8, 0}}, {}, 0},
          {20, {{7, 1, 9}, {8, 1, 9}}, {{7, 0}, {8, 0}}, {{7, 20}, {8, 20}}, 0},
          {621, {{7, 1, 9}, {8, 1, 0}}, {{7, 621}}, {{7, 20}, {8, 20}}, 621},
          {631, {{7, 1, 9}}, {{7, 621}}, {{7, 20}}, 621},
          {641, {{7, 1, 9}}, {{7, 621}}, {{7, 641}}, 621}}},
        {"a gap of 600 s holds", {{0, {{7, 1, 9}}, {{7, 0}}, {}, 0}, {600, {{7, 1, 9}}, {{7, 0}}, {{7, 600}}, 0}}},
        {"the clock going back breaks", {{100, {{7, 1, 9}}, {{7, 100}}, {}, 100}, {90, {{7, 1, 9}}, {{7, 90}}, {}, 90}}},
    };
    for (const Case &c : cases) {
        // A new tracker per case, so that no streak carries over from the one before.
        ActivityTracker tracker;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            const Reading &r = c.readings[i];
            tracker.record(records(r.processes), at(r.time));
            EXPECT_EQ(tracker.streak(), dates(r.streak)) << c.name << ", reading " << i;
            // Unlike a streak, the last work time survives an idle reading; it goes when the
            // process is no longer listed.
            EXPECT_EQ(tracker.lastWorked(), dates(r.lastWorked)) << c.name << ", reading " << i;
            EXPECT_EQ(tracker.since(), at(r.since)) << c.name << ", reading " << i;
            EXPECT_EQ(tracker.lastReading(), at(r.time)) << c.name;
        }
    }
}

// The first record of a repeated pid is the one its children credit.
TEST(ActivityTrackerTest, RepeatedPidCreditsTheFirstRecord)
{
    std::vector<ProcessRecord> list = records({{10, 1, 0}, {10, 1, 0}, {11, 10, 6}});
    // Gives the second record with pid 10 an identity of its own, "10:2000:0", so a credit to the
    // wrong one would show up under that key.
    list[1].startSec = 2000;
    ActivityTracker tracker;
    tracker.record(list, at(0));
    // The child's 6 percent lifts the first record over the threshold. The second uses no CPU
    // itself and must not appear.
    QMap<QString, QDateTime> want;
    want.insert(key(10), at(0));
    want.insert(key(11), at(0));
    EXPECT_EQ(tracker.streak(), want);
}

} // namespace
} // namespace korvane
