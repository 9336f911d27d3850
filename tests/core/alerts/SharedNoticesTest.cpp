/*
 * Checks how long a notice stays quiet after it was said, using stamps kept in a SettingsStore.
 * Stability issues share one map of stamps under issuesKey, and the freeze warning has a single
 * stamp under shieldKey. A test plants a stamp at some distance from a fixed time and then asks
 * due or shieldDue at that time. Asking is not a pure query: when the answer is yes, the stamp is
 * rewritten, so the order of calls matters throughout.
 */
#include "core/alerts/SharedNotices.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace korvane;

namespace {

const QDateTime base = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The entry under `key`, or a value of another type when it is missing.
SettingsValue entryOf(const SettingsValue::Map &map, const QString &key)
{
    return map.value(key, SettingsValue::text(QStringLiteral("missing")));
}

// Tests vary just kind, severity and subject. Severity is not part of the id, so a mild and a
// severe issue of the same kind share one stamp.
StabilityIssue issue(StabilityKind kind, bool severe, std::optional<QString> subject = {})
{
    return StabilityIssue(kind, severe, "headline", "detail", "advice", std::move(subject));
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// store.
class SharedNoticesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Records the issue as said the given number of seconds before base, with a severity that may
    // differ from the one asked about later. A negative value lies in the future: -61 gives a
    // stamp 61,000 ms after base.
    void stamp(const StabilityIssue &said, bool severe, double secondsAgo)
    {
        StabilityIssue copy = said;
        copy.severe = severe;
        SharedNotices::markSaid(copy, base.addMSecs(qint64(-secondsAgo * 1000)), store);
    }

    // A true result also stamps the issue at base, so calling this twice in a row gives a
    // different answer the second time.
    bool isDue(const StabilityIssue &now)
    {
        const std::vector<StabilityIssue> list{now};
        return !SharedNotices::due(list, base, store).empty();
    }

    // Must stay declared before store, whose initializer uses its path. Members are destroyed in
    // reverse order, so the folder also outlives the store.
    QTemporaryDir folder;
    SettingsStore store{QStringLiteral("com.korvane.mac"), folder.path()};
};

TEST_F(SharedNoticesTest, IssueRepeatsAfterItsCooldown)
{
    struct Case {
        const char *what;
        StabilityKind kind;
        bool saidSevere;
        bool nowSevere;
        double secondsAgo;
        bool expected;
    };
    // The wait follows the severity now, not the one stamped: 3600 s when mild, 1200 s when
    // severe, and a day of 86400 s for repeated restarts either way. So an issue said as severe
    // 1200 s ago and now mild still waits. Turning severe is due at once. A stamp 59 s ahead still
    // counts as just said, while one 61 s ahead is ignored.
    const Case cases[] = {
        {"not severe, 3599 s", StabilityKind::heat, false, false, 3599, false},
        {"not severe, 3600 s", StabilityKind::heat, false, false, 3600, true},
        {"severe, 1199 s", StabilityKind::heat, true, true, 1199, false},
        {"severe, 1200 s", StabilityKind::heat, true, true, 1200, true},
        {"became severe", StabilityKind::heat, false, true, 1, true},
        {"no longer severe, 1200 s", StabilityKind::heat, true, false, 1200, false},
        {"no longer severe, 3600 s", StabilityKind::heat, true, false, 3600, true},
        {"restarts severe, a day less a second", StabilityKind::repeatedRestarts, true, true,
         86399, false},
        {"restarts not severe, a day less a second", StabilityKind::repeatedRestarts, false,
         false, 86399, false},
        {"restarts severe, a day", StabilityKind::repeatedRestarts, true, true, 86400, true},
        {"61 s in the future", StabilityKind::heat, false, false, -61, true},
        {"59 s in the future", StabilityKind::heat, false, false, -59, false},
    };
    for (const Case &c : cases) {
        // Clears the stamps of the previous row, since most rows use the same kind and would share
        // its stamp.
        store.remove(SharedNotices::issuesKey);
        const StabilityIssue now = issue(c.kind, c.nowSevere);
        stamp(now, c.saidSevere, c.secondsAgo);
        EXPECT_EQ(isDue(now), c.expected) << c.what;
    }
}

TEST_F(SharedNoticesTest, DueIssuesKeepTheirOrderAndAreStampedOnce)
{
    // The two budget issues differ only by subject, and both must be returned, so the subject has
    // to be part of the key.
    const std::vector<StabilityIssue> issues{
        issue(StabilityKind::lowDisk, false),
        issue(StabilityKind::budget, true, QStringLiteral("editor")),
        issue(StabilityKind::budget, true, QStringLiteral("browser")),
    };
    EXPECT_EQ(SharedNotices::due(issues, base, store), issues);
    // Nothing was marked by hand: the first call itself stamped all three, so ten seconds later
    // none is due.
    EXPECT_TRUE(SharedNotices::due(issues, base.addSecs(10), store).empty());

    const auto stamps = store.mapValue(SharedNotices::issuesKey);
    ASSERT_TRUE(stamps);
    const auto entry = entryOf(*stamps, "budget:editor").toMap();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entryOf(*entry, "severe").toBool(), true);
    EXPECT_EQ(entryOf(*entry, "date").toDate(), base);
}

TEST_F(SharedNoticesTest, OldStampsArePrunedOnlyWhenSomethingIsDue)
{
    const StabilityIssue old = issue(StabilityKind::heat, false);
    const StabilityIssue recent = issue(StabilityKind::lowDisk, false);
    // Two days old, against ten seconds for the other stamp.
    stamp(old, false, 172800);
    stamp(recent, false, 10);

    // The recent issue is still in its cooldown, so nothing is due and the old stamp stays in the
    // store.
    const std::vector<StabilityIssue> quiet{recent};
    EXPECT_TRUE(SharedNotices::due(quiet, base, store).empty());
    EXPECT_TRUE(store.mapValue(SharedNotices::issuesKey)->contains(old.id()));

    // An issue without a stamp is due, and the write that follows drops the two-day-old entry but
    // keeps the recent one.
    const std::vector<StabilityIssue> fresh{issue(StabilityKind::cpuSaturated, true)};
    EXPECT_EQ(SharedNotices::due(fresh, base, store).size(), 1u);
    const auto stamps = store.mapValue(SharedNotices::issuesKey);
    EXPECT_FALSE(stamps->contains(old.id()));
    EXPECT_TRUE(stamps->contains(recent.id()));
}

TEST_F(SharedNoticesTest, UnreadableStampsNeverBlockANotice)
{
    const StabilityIssue heat = issue(StabilityKind::heat, false);
    stamp(heat, false, 10);
    stamp(issue(StabilityKind::lowDisk, false), false, 10);
    // One entry that is a number instead of a stamp spoils the whole map.
    auto stamps = *store.mapValue(SharedNotices::issuesKey);
    // Heat was stamped ten seconds ago and would normally stay quiet. It becomes due because the
    // whole map is discarded, and the rewritten map no longer holds the number.
    stamps.insert("growth", SettingsValue::integer(5));
    ASSERT_TRUE(store.setMap(SharedNotices::issuesKey, stamps));
    EXPECT_TRUE(isDue(heat));
    EXPECT_FALSE(store.mapValue(SharedNotices::issuesKey)->contains("growth"));

    // A stamp whose date is text, and a severe flag that is not a Bool.
    ASSERT_TRUE(store.setMap(SharedNotices::issuesKey,
                             {{heat.id(), SettingsValue::map({{"severe", SettingsValue::boolean(false)},
                                                              {"date", SettingsValue::text("now")}})}}));
    EXPECT_TRUE(isDue(heat));
    // Read as true, the integer 1 would be a severe stamp dated base and would keep this severe
    // issue quiet for 1200 s.
    const StabilityIssue severeHeat = issue(StabilityKind::heat, true);
    ASSERT_TRUE(store.setMap(SharedNotices::issuesKey,
                             {{heat.id(), SettingsValue::map({{"severe", SettingsValue::integer(1)},
                                                              {"date", SettingsValue::date(base)}})}}));
    EXPECT_TRUE(isDue(severeHeat));

    // Here the stored value is not even a map, which must count as having no stamps.
    ASSERT_TRUE(store.setText(SharedNotices::issuesKey, "garbage"));
    EXPECT_TRUE(isDue(heat));
}

TEST_F(SharedNoticesTest, FreezeWarningPacing)
{
    struct Case {
        const char *what;
        MemoryRisk said;
        MemoryRisk now;
        double secondsAgo;
        bool expected;
    };
    // The wait follows the risk now: 1800 s for warning and 480 s for critical. A rise is due at
    // once, but a warning after a critical stamp waits the full 1800 s, so 480 s is not enough. A
    // stamp up to 60 s in the future still holds the warning back, and 61 s does not.
    const Case cases[] = {
        {"warning again after 1799 s", MemoryRisk::warning, MemoryRisk::warning, 1799, false},
        {"warning again after 1800 s", MemoryRisk::warning, MemoryRisk::warning, 1800, true},
        {"critical again after 479 s", MemoryRisk::critical, MemoryRisk::critical, 479, false},
        {"critical again after 480 s", MemoryRisk::critical, MemoryRisk::critical, 480, true},
        {"rising risk at once", MemoryRisk::warning, MemoryRisk::critical, 1, true},
        {"lower after critical, 480 s", MemoryRisk::critical, MemoryRisk::warning, 480, false},
        {"lower after critical, 1800 s", MemoryRisk::critical, MemoryRisk::warning, 1800, true},
        {"61 s in the future", MemoryRisk::warning, MemoryRisk::warning, -61, true},
        {"60 s in the future", MemoryRisk::warning, MemoryRisk::warning, -60, false},
    };
    for (const Case &c : cases) {
        // Removes the stamp left by the previous row. The next call is then due whatever its risk
        // and plants the stamp for this row.
        SharedNotices::shieldCalm(store);
        ASSERT_TRUE(SharedNotices::shieldDue(c.said, base.addMSecs(qint64(-c.secondsAgo * 1000)),
                                             store));
        EXPECT_EQ(SharedNotices::shieldDue(c.now, base, store), c.expected) << c.what;
        const auto stamp = store.mapValue(SharedNotices::shieldKey);
        ASSERT_TRUE(stamp) << c.what;
        // Written only when due.
        EXPECT_EQ(entryOf(*stamp, "risk").toInteger(), (c.expected ? c.now : c.said).rawValue())
            << c.what;
    }
}

TEST_F(SharedNoticesTest, CalmForgetsTheFreezeStampAndBadStampsAreDue)
{
    ASSERT_TRUE(SharedNotices::shieldDue(MemoryRisk::critical, base, store));
    SharedNotices::shieldCalm(store);
    EXPECT_FALSE(store.value(SharedNotices::shieldKey).has_value());
    // Watch is below critical and would be held back by a stamp from the same instant, so a true
    // result shows that the stamp is gone.
    EXPECT_TRUE(SharedNotices::shieldDue(MemoryRisk::watch, base, store));

    ASSERT_TRUE(store.setMap(SharedNotices::shieldKey,
                             {{"risk", SettingsValue::real(3)}, {"date", SettingsValue::date(base)}}));
    EXPECT_TRUE(SharedNotices::shieldDue(MemoryRisk::watch, base, store)) << "risk as a double";
    // The unreadable stamp has been replaced by a proper one, with the risk stored as the integer
    // 1 for watch.
    EXPECT_EQ(entryOf(*store.mapValue(SharedNotices::shieldKey), "risk").toInteger(), 1);
}

} // namespace
