/*
 * Turns a listing of reboots and shutdowns into a log of unexpected restarts. A reboot with a
 * shutdown close to it in time is dropped as planned; one without is stored, after callbacks have
 * been asked about a forced reset, a kernel panic and thermal emergencies. The lines carry no
 * year, so the result depends on the current time and the zone passed in. Seeding only fills a log
 * that has no restarts yet, and it leaves trimming to 60 entries to the next begin.
 */
#include "core/stability/RebootHistory.h"
#include "core/stability/StabilityLog.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Has to stay above friday: globals in one source file are initialised from top to bottom, and
// friday uses this zone through the default argument of local.
const QTimeZone utc(QByteArrayLiteral("UTC"));
const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));

QDateTime local(int y, int mo, int d, int h, int mi, const QTimeZone &zone = utc)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), zone);
}

// Friday 18 December 2026, 12:00 UTC.
const QDateTime friday = local(2026, 12, 18, 12, 0);

// These two stand for a system with no evidence of any cause, for tests that look only at which
// boots are kept.
const auto never = [](const QDateTime &) { return false; };
const auto noHeat = [](const QDateTime &, const QDateTime &) { return int64_t(0); };

// Seeds a fresh log on each call, because a log that already holds a restart would ignore the
// output.
QList<QDateTime> seededBoots(const QString &output, const QDateTime &now, const QTimeZone &zone = utc)
{
    StabilityLog log;
    log.seed(output, now, zone, never, never, noHeat);
    QList<QDateTime> boots;
    for (const UnexpectedRestart &r : log.restarts) {
        // The listing holds no reading from before the restart, so last stays empty and lastSeen
        // is the boot time itself.
        EXPECT_EQ(r.lastSeen, r.boot);
        EXPECT_FALSE(r.last.has_value());
        boots.append(r.boot);
    }
    return boots;
}

TEST(RebootHistoryTest, SeedingCases)
{
    struct Case {
        const char *name;
        QDateTime now;
        QString output;
        QList<QDateTime> boots;
    };
    // On this date 31 December of the current year is almost twelve months ahead, so the line has
    // to be read as last year's, about 34 hours ago.
    const QDateTime secondJanuary = local(2027, 1, 2, 10, 0);
    // For a reboot at 08:00, a shutdown at 08:02 still pairs and one at 07:57 does not. The age
    // limit of seven days is inclusive: seen from 18 December 12:00, a boot on 11 December at
    // 12:00 is used and one at 11:59 is not. A line that breaks the format, even by a leading zero
    // on the day or a one-digit minute, is skipped without an error.
    const Case cases[] = {
        {"shutdown a minute before pairs", friday,
         "reboot time Thu Dec 17 08:00\nshutdown time Thu Dec 17 07:59\n", {}},
        {"shutdown exactly two minutes after pairs", friday,
         "reboot time Thu Dec 17 08:00\nshutdown time Thu Dec 17 08:02\n", {}},
        {"shutdown three minutes before does not", friday,
         "reboot time Thu Dec 17 08:00\nshutdown time Thu Dec 17 07:57\n", {local(2026, 12, 17, 8, 0)}},
        {"31 December seen on 2 January is last year's", secondJanuary,
         "reboot time Thu Dec 31 23:50\n", {local(2026, 12, 31, 23, 50)}},
        {"12 hours ahead stays this year and is skipped", friday,
         "reboot time Sat Dec 19 00:00\n", {}},
        {"exactly 7 days old is used", friday, "reboot time Fri Dec 11 12:00\n", {local(2026, 12, 11, 12, 0)}},
        {"7 days and a minute old is skipped", friday, "reboot time Fri Dec 11 11:59\n", {}},
        {"runs of spaces and further fields", friday,
         "reboot    time      Wed   Dec  16  10:05   still running  (2+01:55)\n", {local(2026, 12, 16, 10, 5)}},
        {"leading zero on the day", friday, "reboot time Wed Dec 09 10:05\n", {}},
        {"weekday need not agree", friday, "reboot time Mon Dec 16 10:05\n", {local(2026, 12, 16, 10, 5)}},
        {"closing line and other records", friday,
         "\nwtmp begins Mon Dec 14 09:12\nrunlevel time Wed Dec 16 10:05\nreboot boot Wed Dec 16 10:05\n"
         "Reboot time Wed Dec 16 10:05\n",
         {}},
        {"tabs are not separators", friday, "reboot\ttime Wed Dec 16 10:05\n", {}},
        {"fewer than six fields", friday, "reboot time Wed Dec 16\n", {}},
        {"dates that don't parse", friday,
         "reboot time Xyz Dec 16 10:05\nreboot time Wed Dez 16 10:05\nreboot time Wed Dec 32 10:05\n"
         "reboot time Wed Dec 16 24:00\nreboot time Wed Dec 16 10:5\nreboot time Wed Dec 16 1005\n",
         {}},
        {"three unpaired reboots newest first are stored oldest first", friday,
         "reboot time Fri Dec 18 09:00\nreboot time Wed Dec 16 10:05\nreboot time Mon Dec 14 09:12\n",
         {local(2026, 12, 14, 9, 12), local(2026, 12, 16, 10, 5), local(2026, 12, 18, 9, 0)}},
        {"identical lines give two restarts", friday,
         "reboot time Wed Dec 16 10:05\nreboot time Wed Dec 16 10:05\n",
         {local(2026, 12, 16, 10, 5), local(2026, 12, 16, 10, 5)}},
        {"empty output", friday, "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(seededBoots(c.output, c.now), c.boots) << c.name;
}

TEST(RebootHistoryTest, LinesAreLocalTimesOfTheGivenZone)
{
    // 10:05 in Berlin in winter is 09:05 UTC.
    EXPECT_EQ(seededBoots("reboot time Wed Dec 16 10:05\n", friday, berlin),
              QList<QDateTime>{local(2026, 12, 16, 9, 5)});
    // The year is the one of `now` in that zone: 23:30 UTC on 31 December is
    // already the new year in Berlin.
    const auto entries = RebootHistory::parse("reboot time Fri Jan 1 00:10\n",
                                              local(2026, 12, 31, 23, 30), berlin);
    // At that moment it is 00:30 in Berlin, so the reboot is 20 minutes old. Read with the UTC
    // year, 2026, it would be nearly a year old.
    EXPECT_EQ(entries.reboots, QList<QDateTime>{local(2027, 1, 1, 0, 10, berlin)});
}

TEST(RebootHistoryTest, SeedAsksEachQuestionOncePerRestart)
{
    // Each callback appends its name and arguments, so the comparison below fixes the order of the
    // questions as well as their number.
    QStringList asked;
    const QDateTime reboot = local(2026, 12, 16, 10, 5);
    StabilityLog log;
    // The reboot at 08:01 on 17 December pairs with the shutdown a minute earlier, so no question
    // may be asked about it.
    log.seed("shutdown time Thu Dec 17 08:00\nreboot time Thu Dec 17 08:01\nreboot time Wed Dec 16 10:05\n",
             friday, utc,
             [&](const QDateTime &d) { asked << "forced " + d.toString(Qt::ISODate); return true; },
             [&](const QDateTime &d) { asked << "panic " + d.toString(Qt::ISODate); return false; },
             [&](const QDateTime &from, const QDateTime &to) {
                 asked << "heat " + from.toString(Qt::ISODate) + " " + to.toString(Qt::ISODate);
                 return int64_t(3);
             });
    // The heat question covers the 30 minutes before the boot: 10:05 back to 09:35.
    EXPECT_EQ(asked, (QStringList{"forced 2026-12-16T10:05:00Z", "panic 2026-12-16T10:05:00Z",
                                  "heat 2026-12-16T09:35:00Z 2026-12-16T10:05:00Z"}));
    ASSERT_EQ(log.restarts.size(), 1);
    EXPECT_EQ(log.restarts.first().boot, reboot);
    EXPECT_TRUE(log.restarts.first().forcedReset);
    EXPECT_EQ(log.restarts.first().thermalEmergencies, 3);
    // The reset was also forced, but the thermal emergencies decide the cause.
    EXPECT_EQ(log.restarts.first().cause, RestartCause::heat);

    StabilityLog panicked;
    panicked.seed("reboot time Wed Dec 16 10:05\n", friday, utc, never,
                  [](const QDateTime &) { return true; }, noHeat);
    ASSERT_EQ(panicked.restarts.size(), 1);
    EXPECT_EQ(panicked.restarts.first().cause, RestartCause::kernelPanic);
}

TEST(RebootHistoryTest, ALogWithARestartIsNotSeededAgain)
{
    StabilityLog log;
    // A single restart is enough to block seeding, even though the line passed below is a valid,
    // unpaired reboot.
    log.restarts.append(UnexpectedRestart(friday, friday, std::nullopt, false, false, 0));
    const StabilityLog before = log;
    bool asked = false;
    log.seed("reboot time Wed Dec 16 10:05\n", friday, utc,
             [&](const QDateTime &) { return asked = true; }, never, noHeat);
    EXPECT_EQ(log, before);
    EXPECT_FALSE(asked);
}

TEST(RebootHistoryTest, SeedDoesNotCapButTheNextBeginDoes)
{
    QString output;
    const QDateTime now = local(2026, 12, 18, 12, 0);
    // Gives 61 boots ten minutes apart, from 00:00 to 10:00, which is one more than the log keeps
    // after begin.
    for (int i = 0; i < 61; ++i)
        output += "reboot time Thu Dec 17 " + local(2026, 12, 17, 0, 0).addSecs(i * 600).toString("HH:mm") + "\n";
    StabilityLog log;
    log.seed(output, now, utc, never, never, noHeat);
    ASSERT_EQ(log.restarts.size(), 61);
    log.begin(now, now, never, never, noHeat);
    ASSERT_EQ(log.restarts.size(), 60);
    // The cap removes from the old end: the boot at 00:00 is gone and 00:10 is now first.
    EXPECT_EQ(log.restarts.first().boot, local(2026, 12, 17, 0, 10));
}

} // namespace
} // namespace korvane
