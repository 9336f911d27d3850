/*
 * Checks how a series of timed CPU readings becomes a map from process key to the start of that
 * process's busy stretch, and how findings about busy editor windows become one issue. Small
 * builders turn plain numbers into records and dates, play() feeds one reading to a tracker, and
 * since() is compared with the expected map. A tracker carries state from one reading to the next,
 * so the order of the readings matters. The settings and issue checks call static functions and
 * need no tracker.
 */
#include "core/sampling/BusyTracker.h"

#include "core/diagnosis/FixModel.h"
#include "core/sampling/ProcessRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace korvane {
namespace {

// Fixed origin in UTC: expected dates are offsets from it, so no result depends on the wall clock
// or the local time zone.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Negative seconds give a date before t0, as at(-500) does for the adopt cases. Anything finer
// than a millisecond is cut off.
QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// A process of one reading: pid (started at second 1000 unless given) and its CPU.
struct P {
    int32_t pid;
    // Empty means the reading has no CPU figure, which differs from a low one: a low figure ends a
    // stretch, a lacking one leaves it running.
    std::optional<double> cpu;
    uint64_t startSec = 1000;
};

ProcessRecord record(const P &p)
{
    ProcessRecord r;
    r.pid = p.pid;
    r.ppid = 1;
    r.startSec = p.startSec;
    r.cpu = p.cpu;
    return r;
}

// Must match the tracker's own key for record(), since whole maps are compared. The start second
// is part of it, so pid 7 gives "7:1000:0" by default and "7:1005:0" once another process holds
// the pid.
QString key(int32_t pid, uint64_t startSec = 1000)
{
    return QStringLiteral("%1:%2:0").arg(pid).arg(startSec);
}

struct Reading {
    double time;
    std::vector<P> processes;
    // pid -> expected start (seconds) of its busy stretch after this reading.
    std::map<int32_t, double> busy;
};

// Hands over the whole reading in one call, because a process absent from a call loses its
// stretch. The busy field is not read here, so tests with their own checks leave it empty.
void play(BusyTracker &tracker, const Reading &reading)
{
    std::vector<ProcessRecord> records;
    for (const P &p : reading.processes)
        records.push_back(record(p));
    tracker.record(records, at(reading.time));
}

// Builds keys with the default start second only; a test with another start has to fill its map by
// hand.
QMap<QString, QDateTime> expected(const std::map<int32_t, double> &busy)
{
    QMap<QString, QDateTime> map;
    for (const auto &[pid, start] : busy)
        map.insert(key(pid), at(start));
    return map;
}

TEST(BusyTrackerTest, RecordFollowsHysteresisAndGaps)
{
    struct Case {
        const char *name;
        std::vector<Reading> readings;
    };
    const std::optional<double> none;
    // A stretch starts at 80 or more and lasts while CPU is at least 50. It is dated from the
    // previous reading: 10 at second 0, then 85 at second 10, gives start 0. After a break there
    // is no earlier reading to date from: from 10 to 71 is 61 s, over max(60, 3 x 10) = 60, so the
    // start is 71. Three times a 300 s gap would allow 900 s, yet 601 s breaks, so the limit stops
    // at 600.
    const Case cases[] = {
        {"first reading dates from itself", {{0, {{7, 90}}, {{7, 0}}}}},
        {"enter, stay, leave",
         {{0, {{7, 85}}, {{7, 0}}}, {10, {{7, 60}}, {{7, 0}}}, {20, {{7, 40}}, {}}}},
        {"new stretch dated from the previous reading", {{0, {{7, 10}}, {}}, {10, {{7, 85}}, {{7, 0}}}}},
        {"below enter never starts", {{0, {{7, 70}}, {}}, {10, {{7, 79.9}}, {}}}},
        {"exactly stay keeps, exactly enter starts",
         {{0, {{7, 80}, {8, 10}}, {{7, 0}}}, {10, {{7, 50}, {8, 80}}, {{7, 0}, {8, 0}}}}},
        {"no CPU figure keeps a stretch and starts none",
         {{0, {{7, 90}, {8, none}}, {{7, 0}}}, {10, {{7, none}, {8, none}}, {{7, 0}}}, {20, {{7, 55}}, {{7, 0}}}}},
        {"missing from a reading ends the stretch",
         {{0, {{7, 90}}, {{7, 0}}}, {10, {{8, 10}}, {}}, {20, {{7, 90}}, {{7, 10}}}}},
        {"gap above max(60, 3x) breaks; new stretch dated from the break's reading",
         {{0, {{7, 90}}, {{7, 0}}}, {10, {{7, 90}}, {{7, 0}}}, {71, {{7, 90}}, {{7, 71}}}}},
        {"gap of 60 after 10s readings holds",
         {{0, {{7, 90}}, {{7, 0}}}, {10, {{7, 90}}, {{7, 0}}}, {70, {{7, 90}}, {{7, 0}}}}},
        {"slow readings: 600 s after 300 s holds",
         {{0, {{7, 10}}, {}}, {300, {{7, 90}}, {{7, 0}}}, {900, {{7, 90}}, {{7, 0}}}}},
        {"slow readings: 601 s after 300 s breaks",
         {{0, {{7, 10}}, {}}, {300, {{7, 90}}, {{7, 0}}}, {901, {{7, 90}}, {{7, 901}}}}},
        {"clock went back", {{100, {{7, 90}}, {{7, 100}}}, {99, {{7, 90}}, {{7, 99}}}}},
    };
    for (const Case &c : cases) {
        BusyTracker tracker;
        // One tracker lives through all readings of a case, and the map is checked after each, so
        // a stretch that ends and restarts too early cannot go unnoticed.
        for (size_t i = 0; i < c.readings.size(); ++i) {
            play(tracker, c.readings[i]);
            EXPECT_EQ(tracker.since(), expected(c.readings[i].busy)) << c.name << ", reading " << i;
            // Holds after a break too, even when the clock went back from 100 to 99.
            EXPECT_EQ(tracker.lastReading(), at(c.readings[i].time)) << c.name;
        }
    }
}

TEST(BusyTrackerTest, LastGapAndReset)
{
    BusyTracker tracker;
    play(tracker, {0, {{7, 90}}, {}});
    EXPECT_FALSE(tracker.lastGap().has_value());
    play(tracker, {10, {{7, 90}}, {}});
    EXPECT_EQ(tracker.lastGap(), 10.0);
    play(tracker, {200, {{7, 90}}, {}}); // broken: the reading starts a new series
    // The 190 s since the last reading exceed the limit of 60, so this gap is not kept: a new
    // series has no gap until its second reading.
    EXPECT_FALSE(tracker.lastGap().has_value());
    EXPECT_EQ(tracker.since(), expected({{7, 200}}));

    tracker.reset();
    EXPECT_EQ(tracker, BusyTracker());
}

TEST(BusyTrackerTest, ReusedPidStartsANewStretch)
{
    BusyTracker tracker;
    play(tracker, {0, {{7, 90, 1000}}, {}});
    play(tracker, {10, {{7, 90, 1005}}, {}});
    QMap<QString, QDateTime> want;
    // The new process is dated from the reading at second 0, like any other that crosses the
    // threshold, though it was not in that reading. The old key must be gone from the map.
    want.insert(key(7, 1005), at(0));
    EXPECT_EQ(tracker.since(), want);
}

TEST(BusyTrackerTest, GapRule)
{
    struct Case { double gap; std::optional<double> previous; bool breaks; };
    // The limit is three times the previous gap, but at least 60 and at most 600 seconds, and 600
    // when there is no previous gap. A gap equal to the limit holds: after 100 s, 300 passes and
    // 301 breaks. A negative gap breaks whatever came before.
    const Case cases[] = {
        {61, 10, true},   {60, 10, false},  {-1, std::nullopt, true}, {-1, 10, true},
        {600, std::nullopt, false}, {601, std::nullopt, true},        {600, 300, false},
        {601, 300, true}, {300, 100, false}, {301, 100, true},         {0, 0, false},
    };
    // The -99 only marks a lacking previous gap in the failure message.
    for (const Case &c : cases)
        EXPECT_EQ(BusyTracker::isBreak(c.gap, c.previous), c.breaks)
            << "gap " << c.gap << " previous " << c.previous.value_or(-99);
}

TEST(BusyTrackerTest, AdoptTakesOnlyEarlierAllowedDatesForOwnEntries)
{
    struct Case {
        const char *name;
        double date;
        // Earliest date that may be adopted, itself included: -500 passes a bound of -500 but not
        // one of -499.
        std::optional<double> notBefore;
        int32_t pid;
        double start; // expected start of pid 7 afterwards
    };
    const Case cases[] = {
        {"earlier date, no bound", -500, std::nullopt, 7, -500},
        {"earlier date within bound", -500, -500, 7, -500},
        {"later date", 30, std::nullopt, 7, 10},
        {"before the bound", -500, -499, 7, 10},
        {"unknown key", -500, std::nullopt, 8, 10},
    };
    for (const Case &c : cases) {
        BusyTracker tracker;
        // Starts the stretch of pid 7 at second 10, so -500 is an earlier date and 30 a later one.
        play(tracker, {10, {{7, 90}}, {}});
        QMap<QString, QDateTime> dates;
        dates.insert(key(c.pid), at(c.date));
        tracker.adopt(dates, c.notBefore ? std::optional(at(*c.notBefore)) : std::nullopt);
        // Compares the whole map, so the date for pid 8 must not add an entry either.
        EXPECT_EQ(tracker.since(), expected({{7, c.start}})) << c.name;
    }
}

TEST(BusyTrackerTest, SettingsFormRoundTripsAndRejectsOtherValues)
{
    QMap<QString, QDateTime> dates;
    dates.insert(key(7), at(0));
    dates.insert(key(8), at(12));
    EXPECT_EQ(BusyTracker::fromSettings(BusyTracker::toSettings(dates)), dates);
    // An empty map has to come back as an empty map, not as the missing value that stands for
    // unreadable settings.
    const QMap<QString, QDateTime> empty;
    EXPECT_EQ(BusyTracker::fromSettings(BusyTracker::toSettings(empty)), empty);

    // One value of the wrong kind rejects the whole map, including the valid date beside it.
    SettingsValue::Map mixed;
    mixed.insert(key(7), SettingsValue::date(at(0)));
    mixed.insert(key(8), SettingsValue::text("yesterday"));
    EXPECT_FALSE(BusyTracker::fromSettings(SettingsValue::map(mixed)).has_value());
    EXPECT_FALSE(BusyTracker::fromSettings(SettingsValue::date(at(0))).has_value());
}

// The id depends on the app alone, so two windows of one app share it; the issue must still count
// them as 2.
Finding busyWindow(const QString &app, Severity severity, QStringList agents = {})
{
    Finding f;
    f.id = "editor." + app + ".busy";
    f.detectorID = "editor.busy-window";
    f.pack = Pack::editor;
    f.appName = app;
    f.severity = severity;
    f.agentsWorking = std::move(agents);
    return f;
}

// Changes nothing but the detector, so the id still ends in ".busy" and only detectorID can tell
// it from a busy window.
Finding other(const QString &detectorID, const QString &app, Severity severity)
{
    Finding f = busyWindow(app, severity);
    f.detectorID = detectorID;
    return f;
}

TEST(BusyTrackerTest, IssueForStuckWindows)
{
    const QString oneDetail =
        "It has kept a CPU core busy for minutes without a break, and every other app slows down.";
    const QString eachDetail =
        "Each has kept a CPU core busy for minutes without a break, and every other app slows down.";
    const QString tail = " Korvane to restart just that window's extensions. Nothing is closed, and you'll "
                         "see what to do if it comes back.";
    struct Case {
        const char *name;
        std::vector<Finding> findings;
        bool severe;
        QString headline;
        QString detail;
        QString advice;
    };
    // App names come out sorted and without repeats, while the count is of windows: two Cursor
    // findings read "2 Cursor windows". An agent is named when it is the only distinct one, so
    // Codex twice stays "Codex", but Codex and Claude Code become "An AI agent".
    const Case cases[] = {
        {"one window, no agents",
         {busyWindow("Cursor", Severity::suggest)},
         false, "A Cursor window is stuck", oneDetail, "Open" + tail},
        {"one window with an agent",
         {busyWindow("VS Code", Severity::important, {"Claude Code"})},
         true, "A VS Code window is stuck", oneDetail,
         "Claude Code is working in it, so let it finish first. Then open" + tail},
        {"two editors, two agents",
         {busyWindow("VS Code", Severity::suggest, {"Codex"}), busyWindow("Cursor", Severity::suggest, {"Claude Code"})},
         false, "2 Cursor and VS Code windows are stuck", eachDetail,
         "An AI agent is working in one of them, so let it finish first. Then open" + tail},
        {"two windows, the same agent named twice",
         {busyWindow("Cursor", Severity::suggest, {"Codex"}), busyWindow("Cursor", Severity::suggest, {"Codex"})},
         false, "2 Cursor windows are stuck", eachDetail,
         "Codex is working in one of them, so let it finish first. Then open" + tail},
        {"strongest severity anywhere in the list; other kinds ignored",
         {other("editor.idle-windows", "Windsurf", Severity::important), busyWindow("Cursor", Severity::suggest),
          busyWindow("VS Code", Severity::important), busyWindow("VS Code Insiders", Severity::suggest)},
         true, "3 Cursor, VS Code and VS Code Insiders windows are stuck", eachDetail, "Open" + tail},
    };
    for (const Case &c : cases) {
        const auto issue = BusyTracker::issue(c.findings);
        ASSERT_TRUE(issue.has_value()) << c.name;
        EXPECT_EQ(*issue, StabilityIssue(StabilityKind::stuckWindow, c.severe, c.headline, c.detail, c.advice))
            << c.name << "\n" << issue->headline.toStdString() << "\n" << issue->advice.toStdString();
        EXPECT_EQ(issue->id(), "stuckWindow");
    }

    EXPECT_FALSE(BusyTracker::issue({}).has_value());
    // Even an important finding yields no issue when no busy window is in the list.
    const std::vector<Finding> unrelated = {other("editor.idle-windows", "Cursor", Severity::important)};
    EXPECT_FALSE(BusyTracker::issue(unrelated).has_value());
}

} // namespace
} // namespace korvane
