#include "core/stability/LastAdapter.h"
#include "core/stability/StabilityLog.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <utmp.h>

namespace korvane {
namespace {

const QTimeZone utc(QByteArrayLiteral("UTC"));
const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
const QTimeZone newYork(QByteArrayLiteral("America/New_York"));

QString recorded(const QString &name)
{
    return QString::fromUtf8(test::readAll(test::fixturePath(QStringLiteral("stability/last/") + name)));
}

const auto never = [](const QDateTime &) { return false; };
const auto noHeat = [](const QDateTime &, const QDateTime &) { return int64_t(0); };

QList<QDateTime> seededBoots(const QString &history, const QDateTime &now, const QTimeZone &zone)
{
    StabilityLog log;
    log.seed(history, now, zone, never, never, noHeat);
    QList<QDateTime> boots;
    for (const UnexpectedRestart &r : log.restarts)
        boots.append(r.boot);
    return boots;
}

QDateTime utcAt(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

TEST(LastAdapterTest, NormalisesRecordedOutput)
{
    struct Case {
        const char *file;
        QTimeZone zone;
        QString lines;
    };
    // Recorded from util-linux 2.38 `last -x --time-format iso`: full listings
    // with sessions, runlevels and "crash" ends, one filtered to reboot and
    // shutdown in another zone, one across the new year with users named
    // "reboot" and "shutdown", and this machine's own (empty) log.
    const QString december = QStringLiteral("shutdown time Mon Dec 14 23:01\n"
                                            "reboot time Fri Dec 11 14:22\n"
                                            "shutdown time Wed Dec 9 18:30\n");
    const Case cases[] = {
        {"iso-full.txt", utc, december},
        {"iso-berlin.txt", utc, december},
        {"iso-berlin.txt", berlin,
         QStringLiteral("shutdown time Tue Dec 15 00:01\n"
                        "reboot time Fri Dec 11 15:22\n"
                        "shutdown time Wed Dec 9 19:30\n")},
        {"iso-new-year.txt", newYork,
         QStringLiteral("shutdown time Fri Jan 1 10:00\n"
                        "shutdown time Fri Jan 1 08:59\n"
                        "reboot time Fri Jan 1 00:20\n"
                        "reboot time Thu Dec 31 22:40\n")},
        {"this-machine.txt", utc, QString()},
    };
    for (const Case &c : cases) {
        const QString output = recorded(QString::fromLatin1(c.file));
        ASSERT_FALSE(output.isEmpty()) << c.file;
        EXPECT_EQ(LastAdapter::normalise(output, c.zone), c.lines) << c.file;
    }
}

TEST(LastAdapterTest, SeedsOnlyTheBootsAfterACrash)
{
    // The boot of 10 December crashed (its sessions end in "crash"); the others
    // followed a shutdown, one of them 10 hours later.
    const QString full = LastAdapter::normalise(recorded("iso-full.txt"), utc);
    EXPECT_EQ(seededBoots(full, utcAt(2026, 12, 16, 10, 0), utc),
              QList<QDateTime>{utcAt(2026, 12, 11, 14, 22)});

    // Read in the zone the lines were written in, the boot of New Year's Eve
    // lands in the right year; the user logged in as "shutdown" a minute after
    // the second crash doesn't hide it.
    const QString newYear = LastAdapter::normalise(recorded("iso-new-year.txt"), newYork);
    EXPECT_EQ(seededBoots(newYear, utcAt(2027, 1, 2, 15, 0), newYork),
              (QList<QDateTime>{utcAt(2027, 1, 1, 3, 40), utcAt(2027, 1, 1, 5, 20)}));
}

TEST(LastAdapterTest, NoToolOrNoLogIsNoHistory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("wtmp"));
    test::writeRaw(log, QByteArray());
    EXPECT_EQ(LastAdapter::history(utc, dir.filePath(QStringLiteral("last")), log), QString());
    EXPECT_EQ(LastAdapter::history(utc, LastAdapter::toolPath, dir.filePath(QStringLiteral("none"))),
              QString());
}

// A login log with one clean power-off and one crash, read by the real tool.
TEST(LastAdapterTest, ReadsALoginLogThroughTheRealTool)
{
    if (!QFileInfo(LastAdapter::toolPath).isExecutable())
        GTEST_SKIP() << "no " << LastAdapter::toolPath.toStdString() << " on this machine";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime first = utcAt(2026, 12, 14, 8, 0, 5);
    const auto entry = [](short type, const char *user, const char *line, const QDateTime &when) {
        struct utmp u;
        std::memset(&u, 0, sizeof u);
        u.ut_type = type;
        std::strncpy(u.ut_user, user, sizeof u.ut_user);
        std::strncpy(u.ut_line, line, sizeof u.ut_line);
        std::strncpy(u.ut_host, "6.1.0-28-amd64", sizeof u.ut_host);
        u.ut_tv.tv_sec = decltype(u.ut_tv.tv_sec)(when.toSecsSinceEpoch());
        return QByteArray(reinterpret_cast<const char *>(&u), sizeof u);
    };
    QByteArray records;
    records += entry(BOOT_TIME, "reboot", "~", first);
    records += entry(USER_PROCESS, "alice", "tty2", first.addSecs(60));
    records += entry(RUN_LVL, "shutdown", "~", first.addSecs(36000));
    records += entry(BOOT_TIME, "reboot", "~", first.addSecs(72000));
    records += entry(USER_PROCESS, "alice", "tty2", first.addSecs(72060));
    records += entry(BOOT_TIME, "reboot", "~", first.addSecs(90000));
    const QString log = dir.filePath(QStringLiteral("wtmp"));
    test::writeRaw(log, records);

    EXPECT_EQ(LastAdapter::history(utc, LastAdapter::toolPath, log),
              QStringLiteral("reboot time Tue Dec 15 09:00\n"
                             "shutdown time Mon Dec 14 18:00\n"));
}

} // namespace
} // namespace korvane
