/*
 * Checks the log that tells an unexpected restart from a clean shutdown. begin compares the boot
 * it is given with the last session; if that session did not end cleanly and the boot is a new
 * one, it asks three callbacks about the old session's end and stores a restart. heartbeat and
 * endCleanly then update the last session, and save and load carry the log through a JSON file.
 * The tests build logs by hand, with times as offsets from t0, and check the session list, the
 * restart list and the questions asked.
 */
#include "core/stability/StabilityLog.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr uint64_t GiB = 1073741824;
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

QDateTime at(qint64 seconds)
{
    return t0.addSecs(seconds);
}

// Only the date and the pressure vary between snapshots. The lid state is left unknown, so reading
// a log back also covers an absent optional value.
StateSnapshot snapshot(const QDateTime &date, Pressure pressure = Pressure::normal)
{
    return StateSnapshot(date, 1 * GiB, 4 * GiB, 16 * GiB, 200 * GiB, pressure,
                         QStringLiteral("Normal"), MemoryRisk::calm, 12.5, {QStringLiteral("node")},
                         std::nullopt);
}

// Records every question begin or seed asks.
struct Questions {
    // The answers are set before begin is called; as they stand, they report no forced reset, no
    // panic and no thermal emergency.
    bool forcedReset = false;
    bool panic = false;
    int64_t emergencies = 0;
    QList<QDateTime> forcedAsked;
    QList<QDateTime> panicAsked;
    QList<std::pair<QDateTime, QDateTime>> heatAsked;

    // The returned functions hold a pointer to this object, so it must outlive every call made
    // through them.
    StabilityLog::DateQuestion forced()
    {
        return [this](const QDateTime &d) { forcedAsked.append(d); return forcedReset; };
    }
    StabilityLog::DateQuestion panicked()
    {
        return [this](const QDateTime &d) { panicAsked.append(d); return panic; };
    }
    StabilityLog::ThermalCount heat()
    {
        return [this](const QDateTime &from, const QDateTime &to) {
            heatAsked.append({from, to});
            return emergencies;
        };
    }
    // Adds up all three lists: 0 means begin did not look anything up, and 3 is what one full
    // round of questions gives.
    qsizetype asked() const { return forcedAsked.size() + panicAsked.size() + heatAsked.size(); }
};

std::optional<UnexpectedRestart> begin(StabilityLog &log, const QDateTime &boot,
                                       const QDateTime &now, Questions &q)
{
    return log.begin(boot, now, q.forced(), q.panicked(), q.heat());
}

// One session for the boot at t0, last seen at 50 minutes with a critical snapshot.
StabilityLog openSessionAtT0()
{
    // The session is not clean and has no end time, so a later boot counts as a restart unless the
    // test calls endCleanly first.
    StabilityLog log;
    log.sessions.append(SessionRecord(t0, at(3000), false, snapshot(at(3000), Pressure::critical)));
    return log;
}

TEST(StabilityLogTest, BeginAfterAnUncleanBootRecordsTheRestart)
{
    StabilityLog log = openSessionAtT0();
    Questions q;
    q.forcedReset = true;
    q.emergencies = 2;
    // The boot and the current time are 60 seconds apart on purpose: the restart must carry the
    // boot, while the new session takes the current time as its lastSeen.
    const auto restart = begin(log, at(7200), at(7260), q);
    ASSERT_TRUE(restart.has_value());
    EXPECT_EQ(restart->boot, at(7200));
    EXPECT_EQ(restart->lastSeen, at(3000));
    EXPECT_EQ(restart->last, snapshot(at(3000), Pressure::critical));
    EXPECT_TRUE(restart->forcedReset);
    EXPECT_FALSE(restart->kernelPanic);
    EXPECT_EQ(restart->thermalEmergencies, 2);
    // Memory is the cause even though a forced reset and two thermal emergencies are reported as
    // well; the last snapshot was taken at critical pressure.
    EXPECT_EQ(restart->cause, RestartCause::memory);
    EXPECT_EQ(log.restarts, QList<UnexpectedRestart>{*restart});
    // Each question once, about the end of the old session.
    EXPECT_EQ(q.forcedAsked, QList<QDateTime>{at(3000 - 60)});
    // The date asked about is one minute before the old session was last seen: 3000 - 60 = 2940
    // seconds after t0.
    EXPECT_EQ(q.panicAsked, QList<QDateTime>{at(3000 - 60)});
    EXPECT_EQ(q.heatAsked.size(), 1);
    // The heat range opens half an hour before the last sign of life, at 1200 seconds, and runs to
    // the new boot at 7200, so it also covers the gap in which nothing was recorded.
    EXPECT_EQ(q.heatAsked.value(0), std::make_pair(at(3000 - 1800), at(7200)));
    ASSERT_EQ(log.sessions.size(), 2);
    // The new session starts without a snapshot and not clean; it stays that way until a heartbeat
    // or a clean end.
    EXPECT_EQ(log.sessions[1], SessionRecord(at(7200), at(7260), false));
    EXPECT_FALSE(log.sessions[1].endedAt.has_value());
}

TEST(StabilityLogTest, BeginCases)
{
    // Boot times less than 60 seconds apart, in either direction, count as the same boot, so
    // readings of 59 and -30 keep the single session. At exactly 60 a second session is added but
    // no restart is stored; at 61 both happen. A stored restart suppresses a new one by the same
    // measure: for a boot at 7200, one at 7230 is the same event and one at 7260 is another.
    struct Case {
        const char *name;
        bool previousClean;
        qint64 newBoot;        // seconds after t0, the old session's boot
        qint64 storedRestart;  // a restart already stored at this boot; 0 for none
        bool restart;
        qsizetype sessions;
    };
    const Case cases[] = {
        {"previous boot ended cleanly", true, 7200, 0, false, 2},
        {"watcher restarted within the boot", false, 0, 0, false, 1},
        {"same boot read 59 s later", false, 59, 0, false, 1},
        {"same boot read 30 s earlier", false, -30, 0, false, 1},
        {"boot exactly 60 s later", false, 60, 0, false, 2},
        {"boot 61 s later", false, 61, 0, true, 2},
        {"restart already stored 30 s away", false, 7200, 7230, false, 2},
        {"restart stored 60 s away is another", false, 7200, 7260, true, 2},
    };
    for (const Case &c : cases) {
        StabilityLog log = openSessionAtT0();
        if (c.previousClean)
            log.endCleanly(at(3500));
        // The stored restart gets a lastSeen of 100, unlike the session's 3000, so only its boot
        // time can make it match.
        if (c.storedRestart != 0)
            log.restarts.append(UnexpectedRestart(at(c.storedRestart), at(100), std::nullopt, false, false, 0));
        const qsizetype restartsBefore = log.restarts.size();
        Questions q;
        const auto restart = begin(log, at(c.newBoot), at(c.newBoot + 600), q);
        EXPECT_EQ(restart.has_value(), c.restart) << c.name;
        EXPECT_EQ(log.restarts.size(), restartsBefore + (c.restart ? 1 : 0)) << c.name;
        // The questions are asked only when a restart is really going to be stored; a clean end,
        // the same boot or a known restart asks none.
        EXPECT_EQ(q.asked(), c.restart ? 3 : 0) << c.name;
        EXPECT_EQ(log.sessions.size(), c.sessions) << c.name;
        // A session kept for the same boot keeps its lastSeen.
        EXPECT_EQ(log.sessions.first().lastSeen, c.previousClean ? at(3500) : at(3000)) << c.name;
    }

    // With no earlier session there is nothing to have ended badly, so the first begin only adds a
    // session.
    StabilityLog empty;
    Questions q;
    EXPECT_FALSE(begin(empty, t0, at(5), q).has_value());
    EXPECT_EQ(empty.sessions, QList<SessionRecord>{SessionRecord(t0, at(5), false)});
    EXPECT_EQ(q.asked(), 0);
}

TEST(StabilityLogTest, BeginKeepsTheNewestSixtyOfEach)
{
    StabilityLog log;
    // Fills both lists to the cap, one entry a day for days 0 to 59. The restart added below is
    // the 61st, and begin adds the 61st session at day 70. The sessions are clean, so begin adds
    // no restart of its own, and each list loses only its day 0 entry.
    for (int i = 0; i < 60; ++i) {
        log.sessions.append(SessionRecord(at(i * 86400), at(i * 86400 + 10), true));
        log.restarts.append(UnexpectedRestart(at(i * 86400), at(i * 86400), std::nullopt, false, false, 0));
    }
    log.restarts.append(UnexpectedRestart(at(61 * 86400), at(61 * 86400), std::nullopt, false, false, 0));
    Questions q;
    begin(log, at(70 * 86400), at(70 * 86400), q);
    ASSERT_EQ(log.sessions.size(), 60);
    EXPECT_EQ(log.sessions.first().boot, at(86400));
    EXPECT_EQ(log.sessions.last().boot, at(70 * 86400));
    ASSERT_EQ(log.restarts.size(), 60);
    EXPECT_EQ(log.restarts.first().boot, at(86400));

    // The caps apply even when nothing is added.
    log.restarts.append(UnexpectedRestart(at(71 * 86400), at(0), std::nullopt, false, false, 0));
    // The boot equals that of the last session, so neither a session nor a restart is added, yet
    // the 61 restarts are cut back to 60.
    begin(log, at(70 * 86400), at(70 * 86400 + 5), q);
    EXPECT_EQ(log.restarts.size(), 60);
}

TEST(StabilityLogTest, HeartbeatsAndCleanEnds)
{
    // A beat from 0 to 299 seconds after a clean end leaves the session ended. From 300 seconds
    // on, or before the end, it clears both the clean mark and the end time. In every case the
    // beat still replaces lastSeen and the snapshot.
    struct Case {
        const char *name;
        qint64 beatAfterEnd; // seconds after the clean end
        bool clean;
    };
    const Case cases[] = {
        {"299 s after the end: still shutting down", 299, true},
        {"at the end itself", 0, true},
        {"300 s after the end reopens", 300, false},
        {"10 s before the end reopens", -10, false},
    };
    const QDateTime end = at(4000);
    for (const Case &c : cases) {
        StabilityLog log = openSessionAtT0();
        log.endCleanly(end);
        ASSERT_TRUE(log.sessions.last().clean);
        ASSERT_EQ(log.sessions.last().lastSeen, end);
        ASSERT_EQ(log.sessions.last().last, snapshot(at(3000), Pressure::critical)) << "the end keeps the snapshot";
        const StateSnapshot beat = snapshot(end.addSecs(c.beatAfterEnd));
        log.heartbeat(beat);
        const SessionRecord &record = log.sessions.last();
        // lastSeen takes the beat's date even when that moves it back: 10 seconds before the end
        // gives 3990 in place of 4000.
        EXPECT_EQ(record.lastSeen, beat.date) << c.name;
        EXPECT_EQ(record.last, beat) << c.name;
        EXPECT_EQ(record.clean, c.clean) << c.name;
        EXPECT_EQ(record.endedAt, c.clean ? std::optional(end) : std::nullopt) << c.name;
    }

    // Ending an ended session moves its end.
    StabilityLog log = openSessionAtT0();
    log.endCleanly(at(4000));
    log.endCleanly(at(4100));
    EXPECT_EQ(log.sessions.last().endedAt, at(4100));
    EXPECT_EQ(log.sessions.last().lastSeen, at(4100));

    // Only the final session changes.
    log.sessions.prepend(SessionRecord(at(-86400), at(-80000), false));
    // This is a copy, not a reference, so a change made to the log's first entry would show in the
    // comparison below.
    const SessionRecord first = log.sessions.first();
    log.heartbeat(snapshot(at(5000)));
    EXPECT_EQ(log.sessions.first(), first);

    // Without a session both calls do nothing; only begin may open one.
    StabilityLog empty;
    empty.heartbeat(snapshot(t0));
    empty.endCleanly(t0);
    EXPECT_EQ(empty, StabilityLog());
}

TEST(StabilityLogTest, RestartsWithinASpan)
{
    const QDateTime now = at(10 * 86400);
    StabilityLog log;
    // Ages are seconds before now, so -3600 is a restart dated an hour in the future, as a changed
    // clock can leave behind.
    for (qint64 age : {3 * 86400, 2 * 86400, 86400, -3600})
        log.restarts.append(UnexpectedRestart(now.addSecs(-age), now.addSecs(-age), std::nullopt, false, false, 0));
    QList<QDateTime> boots;
    for (const UnexpectedRestart &r : log.restartsWithin(172800, now))
        boots.append(r.boot);
    // The span is two days, 172800 seconds. A restart exactly that old is kept, the three-day-old
    // one is dropped, and the one from the future stays. The order is that of the log.
    EXPECT_EQ(boots, (QList<QDateTime>{now.addSecs(-2 * 86400), now.addSecs(-86400), now.addSecs(3600)}));
}

TEST(StabilityLogTest, FileFormIsStrict)
{
    StabilityLog log = openSessionAtT0();
    log.endCleanly(at(3500));
    log.restarts.append(UnexpectedRestart(at(-86400), at(-90000), snapshot(at(-90030)), true, false, 3));
    const QByteArray bytes = log.encoded();
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    const QJsonObject session = top.value("sessions").toArray().first().toObject();
    EXPECT_EQ(session.value("boot").toString(), "2027-01-15T08:00:00Z");
    // 3500 seconds after 08:00:00 is 58 minutes and 20 seconds.
    EXPECT_EQ(session.value("endedAt").toString(), "2027-01-15T08:58:20Z");
    EXPECT_EQ(StabilityLog::decoded(bytes), log);

    // Asks only whether decoding gave a log at all; decoded returns an empty optional on failure.
    const auto reads = [](const QByteArray &json) { return StabilityLog::decoded(json).has_value(); };
    const QByteArray date = "\"2027-01-15T08:00:00Z\"";
    // Unknown keys are ignored, so a file carrying an extra "version" still reads.
    EXPECT_TRUE(reads(R"({"sessions": [], "restarts": [], "version": 2})"));
    // Optional fields may be null as well as missing. The required ones, tried below, may not.
    EXPECT_TRUE(reads(R"({"sessions": [{"boot": )" + date + R"(, "lastSeen": )" + date
                      + R"(, "clean": false, "last": null, "endedAt": null}], "restarts": []})"));
    EXPECT_FALSE(reads(R"({"sessions": []})")) << "restarts missing";
    EXPECT_FALSE(reads(R"({"sessions": [], "restarts": null})"));
    EXPECT_FALSE(reads(R"([])"));
    EXPECT_FALSE(reads(R"({"sessions": [{"boot": "2027-01-15T08:00:00.250Z", "lastSeen": )" + date
                       + R"(, "clean": false}], "restarts": []})"))
        << "fractional seconds";
    EXPECT_FALSE(reads(R"({"sessions": [{"boot": 1800000000, "lastSeen": )" + date
                       + R"(, "clean": false}], "restarts": []})"))
        << "a date as a number";
    EXPECT_FALSE(reads(R"({"sessions": [{"boot": )" + date + R"(, "lastSeen": )" + date
                       + R"(}], "restarts": []})"))
        << "clean missing";
    // One bad record loses the whole log.
    QJsonObject badRestart = top;
    // Qt's JSON classes hand out copies, so the changed array has to be put back into the object
    // for the edit to count.
    QJsonArray restarts = badRestart.value("restarts").toArray();
    QJsonObject restart = restarts.first().toObject();
    // The first restart stays valid and only this second one has an unknown cause, so a reader
    // that skipped bad records would still return a log.
    restart.insert("cause", "cosmic rays");
    restarts.append(restart);
    badRestart.insert("restarts", restarts);
    EXPECT_FALSE(StabilityLog::decoded(QJsonDocument(badRestart).toJson()).has_value());
}

TEST(StabilityLogTest, FractionsOfASecondAreDroppedAndTheBootStillMatches)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString path = home.filePath(QStringLiteral("Korvane/stability.json"));
    // Saving drops the 750 milliseconds and the file holds t0. Given the exact boot again, begin
    // sees a difference of 0.75 seconds, well within the 60 allowed, and keeps the one session
    // instead of reporting a restart.
    const QDateTime boot = t0.addMSecs(750);
    StabilityLog log;
    Questions q;
    begin(log, boot, at(30), q);
    log.save(path);
    StabilityLog read = StabilityLog::load(path);
    // Must be an ASSERT, since calling first() on an empty list is not allowed.
    ASSERT_EQ(read.sessions.size(), 1);
    EXPECT_EQ(read.sessions.first().boot, t0);
    EXPECT_FALSE(begin(read, boot, at(90), q).has_value());
    EXPECT_EQ(read.sessions.size(), 1);
}

TEST(StabilityLogTest, BeginsBeatsAndEndsInAProductFolderAndReadsBack)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("share/Korvane"));
    const QString path = folder + QStringLiteral("/stability.json");
    test::FakeClock clock(at(0));

    // Loading must not need the folder either: neither "share" nor "Korvane" exists until the
    // first save creates them.
    EXPECT_EQ(StabilityLog::load(path), StabilityLog()) << "a missing file is an empty log";
    Questions q;
    StabilityLog log = StabilityLog::load(path);
    EXPECT_FALSE(begin(log, at(-40), clock.now(), q).has_value());
    log.save(path, clock);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Masks out the owner's rights, so the check does not depend on which of those are set.
    EXPECT_EQ(QFileInfo(folder).permissions() & others, QFileDevice::Permissions()) << "the folder is owner-only";
    clock.advance(60);
    log.heartbeat(snapshot(clock.now()));
    log.save(path, clock);
    clock.advance(60);
    // The end comes at 120 seconds but brings no snapshot, so after reading back, endedAt is 120
    // while the last snapshot is still the one from 60.
    log.endCleanly(clock.now());
    log.save(path, clock);

    const StabilityLog read = StabilityLog::load(path);
    EXPECT_EQ(read, log);
    ASSERT_EQ(read.sessions.size(), 1);
    EXPECT_TRUE(read.sessions.first().clean);
    EXPECT_EQ(read.sessions.first().endedAt, at(120));
    EXPECT_EQ(read.sessions.first().last, snapshot(at(60)));

    // The next boot after a clean end finds no restart.
    StabilityLog next = StabilityLog::load(path);
    // The boot at 7200 is far from the stored one at -40, so a second session opens, and the clean
    // end keeps it from being called a restart.
    EXPECT_FALSE(begin(next, at(7200), at(7230), q).has_value());
    EXPECT_EQ(next.sessions.size(), 2);
}

TEST(StabilityLogTest, AnUnusableFileIsSetAsideNotLost)
{
    // Loading an unreadable file gives an empty log and leaves the file alone. The first save then
    // moves that file to a name ending in the clock's seconds before writing its own. The cases
    // fail at different points: parsing, a missing required key and the strict date form.
    struct Case {
        const char *name;
        QByteArray content;
    };
    const Case cases[] = {
        {"not JSON", "{\"sessions\": [tru"},
        {"JSON of another shape", R"({"sessions": []})"},
        {"a date with a fraction", R"({"sessions": [{"boot": "2027-01-15T08:00:00.5Z", "lastSeen": "2027-01-15T08:00:00Z", "clean": true}], "restarts": []})"},
    };
    for (const Case &c : cases) {
        // A new folder for each case, removed at the end of the pass, keeps the count of set-aside
        // files at the bottom from adding up.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString path = home.filePath(QStringLiteral("stability.json"));
        test::writeRaw(path, c.content);
        test::FakeClock clock(at(0));

        StabilityLog log = StabilityLog::load(path);
        EXPECT_EQ(log, StabilityLog()) << c.name;
        EXPECT_EQ(test::readAll(path), c.content) << c.name << ": loading never changes the file";

        Questions q;
        begin(log, at(0), at(0), q);
        log.save(path, clock);
        // The suffix comes from the clock passed to save, here 1800000000, which is why the test
        // can work out the name in advance.
        const QString aside = path + QStringLiteral(".corrupt-") + QString::number(at(0).toSecsSinceEpoch());
        EXPECT_EQ(test::readAll(aside), c.content) << c.name;
        EXPECT_EQ(StabilityLog::load(path), log) << c.name;

        // Our own file is simply replaced on the next save.
        clock.advance(60);
        log.heartbeat(snapshot(clock.now()));
        log.save(path, clock);
        EXPECT_EQ(StabilityLog::load(path), log) << c.name;
        // The second save ran 60 seconds later, so setting the file aside again would have used
        // another suffix and left two matches.
        EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("stability.json.corrupt-*")}).size(), 1) << c.name;
    }
}

TEST(StabilityLogTest, DefaultFileIsInTheProductFolder)
{
    // Only the end of the path is compared, because the folder before it depends on the user and
    // the system.
    EXPECT_TRUE(StabilityLog::defaultURL().endsWith(QStringLiteral("/Korvane/stability.json")));
}

} // namespace
} // namespace korvane
