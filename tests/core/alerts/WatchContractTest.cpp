#include "core/alerts/WatchContract.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace korvane;
using WatchContract::NoticePermission;

namespace {

const QDateTime base = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The helper counts as on duty only when it is enabled, running and allowed to show notices, with
// a heartbeat less than 180 s old. A heartbeat from the future has a negative age and passes, so a
// clock that was set back does not make the helper look absent.
TEST(WatchContract, HelperOnDutyNeedsEveryConditionAndAFreshHeartbeat)
{
    struct Case {
        const char *what;
        bool enabled, running;
        // Seconds before base; std::nullopt means that no heartbeat was ever stored.
        std::optional<double> heartbeatAge;
        NoticePermission permission;
        bool expected;
    };
    const Case cases[] = {
        {"fresh", true, true, 0, NoticePermission::allowed, true},
        {"179 s old", true, true, 179, NoticePermission::allowed, true},
        {"179.9 s old", true, true, 179.9, NoticePermission::allowed, true},
        {"180 s old", true, true, 180, NoticePermission::allowed, false},
        {"from the future", true, true, -3600, NoticePermission::allowed, true},
        {"no heartbeat", true, true, std::nullopt, NoticePermission::allowed, false},
        {"denied", true, true, 0, NoticePermission::denied, false},
        {"never asked", true, true, 0, NoticePermission::notAsked, false},
        {"disabled", false, true, 0, NoticePermission::allowed, false},
        {"not running", true, false, 0, NoticePermission::allowed, false},
    };
    for (const Case &c : cases) {
        std::optional<QDateTime> heartbeat;
        // Converting to milliseconds keeps the fraction: 179.9 becomes 179900 ms, just inside the
        // limit.
        if (c.heartbeatAge)
            heartbeat = base.addMSecs(qint64(-*c.heartbeatAge * 1000));
        EXPECT_EQ(WatchContract::helperOnDuty(c.enabled, c.running, heartbeat, c.permission, base),
                  c.expected)
            << c.what;
    }
}

// The result is the latest Monday at 10:00 in the given zone that has already passed. At 09:00 on
// Monday, December 14 that is still December 7, and at 10:00:01 it is the 14th.
TEST(WatchContract, WeeklyDueFindsTheLatestMondayAtTen)
{
    struct Case {
        const char *what;
        QByteArray zone;
        QDateTime before; // local to zone
        QDateTime expected;
    };
    // The Berlin rows show that the hour is local. In December 10:00 there is 09:00 UTC, so
    // working in UTC would put the result an hour late.
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone utc("UTC");
    // Fails early on a system without time zone data, where the Berlin rows would mean nothing.
    ASSERT_TRUE(berlin.isValid());
    const Case cases[] = {
        {"Wednesday", "UTC", QDateTime(QDate(2026, 12, 16), QTime(15, 30), utc),
         QDateTime(QDate(2026, 12, 14), QTime(10, 0), utc)},
        {"Monday 09:00", "UTC", QDateTime(QDate(2026, 12, 14), QTime(9, 0), utc),
         QDateTime(QDate(2026, 12, 7), QTime(10, 0), utc)},
        {"Monday 10:00:01", "UTC", QDateTime(QDate(2026, 12, 14), QTime(10, 0, 1), utc),
         QDateTime(QDate(2026, 12, 14), QTime(10, 0), utc)},
        {"Sunday night", "UTC", QDateTime(QDate(2026, 12, 20), QTime(23, 59), utc),
         QDateTime(QDate(2026, 12, 14), QTime(10, 0), utc)},
        {"local zone, not UTC", "Europe/Berlin",
         QDateTime(QDate(2026, 12, 14), QTime(9, 30), berlin), // 08:30 UTC
         QDateTime(QDate(2026, 12, 7), QTime(10, 0), berlin)},
        {"across a clock change", "Europe/Berlin",
         QDateTime(QDate(2026, 3, 31), QTime(12, 0), berlin),
         QDateTime(QDate(2026, 3, 30), QTime(10, 0), berlin)},
    };
    for (const Case &c : cases) {
        const QDateTime due = WatchContract::weeklyDue(c.before.toUTC(), QTimeZone(c.zone));
        EXPECT_EQ(due, c.expected) << c.what << " got " << qPrintable(due.toString(Qt::ISODate));
        // Comparing two QDateTime values compares instants whatever their zone, so the check above
        // would also pass for a local time. That the result is in UTC needs a check of its own.
        EXPECT_EQ(due.timeSpec(), Qt::UTC) << c.what;
    }
}

TEST(WatchContract, LoginItemDecisions)
{
    // A stored choice wins in both directions; the second argument decides only when there is
    // none.
    EXPECT_TRUE(WatchContract::resolvedEnabled(std::nullopt, true));
    EXPECT_FALSE(WatchContract::resolvedEnabled(std::nullopt, false));
    EXPECT_FALSE(WatchContract::resolvedEnabled(false, true));
    EXPECT_TRUE(WatchContract::resolvedEnabled(true, false));

    // Having no stored choice is not the same as having switched off. Only an explicit false
    // together with a true second argument leads to unregistering.
    EXPECT_FALSE(WatchContract::shouldUnregister(std::nullopt, true));
    EXPECT_TRUE(WatchContract::shouldUnregister(false, true));
    EXPECT_FALSE(WatchContract::shouldUnregister(false, false));
    EXPECT_FALSE(WatchContract::shouldUnregister(true, true));
}

TEST(WatchContract, StoredPermissionsOutsideTheKnownValuesReadAsAbsent)
{
    // These numbers are what is kept in storage, so renumbering them would change the meaning of
    // values already saved.
    EXPECT_EQ(WatchContract::noticePermission(0), NoticePermission::notAsked);
    EXPECT_EQ(WatchContract::noticePermission(1), NoticePermission::denied);
    EXPECT_EQ(WatchContract::noticePermission(2), NoticePermission::allowed);
    EXPECT_EQ(WatchContract::noticePermission(3), std::nullopt);
    EXPECT_EQ(WatchContract::noticePermission(-1), std::nullopt);
}

TEST(WatchContract, OpenURLCarriesThePageAsItsOnlyQueryItem)
{
    // Each page after the first contains characters with a meaning in URLs. Left unescaped,
    // "a&b=c" would split into two items, and the "#" in the last one would end the query.
    for (const QString &page : {QStringLiteral("rules"), QStringLiteral("a&b=c"),
                               QStringLiteral("50% off"), QStringLiteral("caf\u00e9 #1")}) {
        const QUrl url = WatchContract::openURL(page);
        EXPECT_EQ(url.scheme(), "korvane");
        EXPECT_EQ(url.host(), "open");
        const QUrlQuery query(url);
        // A count of one proves that the "&" was escaped, and the decoded value below proves that
        // nothing was lost.
        ASSERT_EQ(query.queryItems().size(), 1) << qPrintable(url.toString());
        EXPECT_EQ(query.queryItemValue("page", QUrl::FullyDecoded), page)
            << qPrintable(url.toString());
    }
    // Without a page there is no query at all, not an empty page item.
    EXPECT_EQ(WatchContract::openURL().toString(), "korvane://open");
    EXPECT_EQ(WatchContract::rescueURL().toString(), "korvane://rescue");
}

TEST(SharedSnooze, OnlyADateStrictlyInTheFutureMutes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SettingsStore store(WatchContract::suite, folder.path());

    EXPECT_FALSE(SharedSnooze::isSnoozed(store, base));
    // The mute ends exactly at base, so it is over at base and still active one second earlier.
    ASSERT_TRUE(SharedSnooze::set(base, store, false).write);
    EXPECT_FALSE(SharedSnooze::isSnoozed(store, base)) << "ends exactly now";
    EXPECT_EQ(SharedSnooze::until(store, base.addSecs(-1)), base);
    EXPECT_TRUE(SharedSnooze::isSnoozed(store, base.addSecs(-1)));
    // Reading an expired mute leaves it stored.
    EXPECT_TRUE(store.dateValue(WatchContract::Key::snoozeUntil).has_value());

    ASSERT_TRUE(SharedSnooze::set(std::nullopt, store, false).write);
    // Clearing removes the entry instead of storing a past date.
    EXPECT_FALSE(store.value(WatchContract::Key::snoozeUntil).has_value());

    // A mute stored as text is ignored.
    ASSERT_TRUE(store.setText(WatchContract::Key::snoozeUntil,
                              base.addSecs(3600).toString(Qt::ISODate)));
    // The text names a time an hour ahead, which would mute if it were read as a date. The stored
    // type alone makes it ignored.
    EXPECT_FALSE(SharedSnooze::isSnoozed(store, base));
}

TEST(SharedSnooze, TheSharedStoreIsTheSharedDomain)
{
    // Both programs have to open the same domain, or a mute set in one would never reach the
    // other.
    EXPECT_EQ(SharedSnooze::defaults().domain(), WatchContract::suite);
}

TEST(SharedSnooze, AMuteSetByOneProgramIsSeenByTheOther)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SettingsStore store(WatchContract::suite, folder.path());
    // Read once so that the store has something cached to go stale.
    EXPECT_FALSE(SharedSnooze::isSnoozed(store, base));

    // Runs the helper on the same folder and returns what it printed. It waits for the exit, so a
    // change made by the helper is complete before the next check reads the store.
    const auto run = [&](const QStringList &arguments) {
        QProcess child;
        child.start(KORVANE_HELPER_contract_snooze, QStringList{folder.path()} + arguments);
        EXPECT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    };

    run({"set", QString::number(base.addSecs(3600).toSecsSinceEpoch())});
    // The store object is the one that was read before the helper wrote, so this passes only if a
    // cached state is noticed as outdated and read again.
    EXPECT_EQ(SharedSnooze::until(store, base), base.addSecs(3600));

    run({"clear"});
    EXPECT_FALSE(SharedSnooze::isSnoozed(store, base));

    // The other direction: this process writes and the helper reads. Asked at base it prints the
    // end, 1800000600, and asked at that very second it prints "none", the same strict limit as
    // above.
    ASSERT_TRUE(SharedSnooze::set(base.addSecs(600), store, false).write);
    EXPECT_EQ(run({"read", QString::number(base.toSecsSinceEpoch())}),
              QString::number(base.addSecs(600).toSecsSinceEpoch()));
    EXPECT_EQ(run({"read", QString::number(base.addSecs(600).toSecsSinceEpoch())}), "none");
}

} // namespace
