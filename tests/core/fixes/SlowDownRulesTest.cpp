/*
 * Checks how busy processes come to be offered for slowing down. BusyWatch takes one whole process
 * table per observe call and keeps a streak under each process id; SlowDown::candidates then
 * combines those streaks with the table, the ids already slowed and the eligibility rule. The
 * readings must therefore be fed in before candidates are asked for. The last tests cover the
 * wording of a load, which follows the default QLocale shared by the whole program, and the
 * priority that counts as slowed.
 */
#include "core/fixes/SlowDownRules.h"

#include "support/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

using namespace korvane;

namespace {

constexpr uint32_t user = 1000;
// Unlike the pids in the tables below, so a record is taken for the caller only in the case that
// passes this on purpose.
constexpr int32_t ownPID = 4242;

// Start time is the same for each record made here, so the same pid gives the same id until a test
// changes startSec.
ProcessRecord process(int32_t pid, std::optional<double> cpu,
                      const QString &path = QStringLiteral("/usr/bin/worker"), uint32_t uid = user)
{
    ProcessRecord r = test::process(pid, 1, path, 5000);
    r.uid = uid;
    r.startUsec = 7;
    r.cpu = cpu;
    return r;
}

using test::pids;

} // namespace

TEST(BusyWatchTest, StreaksCountConsecutiveBusyReadingsUpToThree)
{
    struct Case {
        const char *name;
        QList<std::optional<double>> loads; // one per reading, for one process
        int streak;                         // after the last reading
        bool offered;
    };
    // A streak restarts rather than resumes: loads of 80, 80, 10, 80 count 1, 2, 0, 1.
    const QList<Case> cases = {
        {"exactly the busy share counts", {50.0, 50.0, 50.0}, 3, true},
        {"just under never counts", {49.9, 49.9, 49.9}, 0, false},
        {"unknown load never counts", {std::nullopt, std::nullopt, std::nullopt}, 0, false},
        {"two busy readings are not enough", {80.0, 80.0}, 2, false},
        {"a quiet reading breaks the streak", {80.0, 80.0, 10.0, 80.0}, 1, false},
        {"an unknown reading breaks it too", {80.0, 80.0, std::nullopt, 80.0}, 1, false},
        {"capped at three however long", {90.0, 90.0, 90.0, 90.0, 90.0, 90.0}, 3, true},
    };
    for (const Case &c : cases) {
        BusyWatch watch;
        ProcessRecord r = process(500, std::nullopt);
        for (const auto &load : c.loads) {
            r.cpu = load;
            watch.observe({r});
        }
        // The default of 0 lets a process without an entry pass as one with no streak.
        EXPECT_EQ(watch.streak.value(r.id(), 0), c.streak) << c.name;
        EXPECT_EQ(watch.sustained(r.id()), c.streak == 3) << c.name;
        EXPECT_EQ(SlowDown::candidates({r}, watch, {}, user, ownPID, {}).size(), c.offered ? 1 : 0) << c.name;
    }
}

TEST(BusyWatchTest, GoneOrReusedProcessesLoseTheirStreak)
{
    BusyWatch watch;
    ProcessRecord first = process(500, 90.0);
    watch.observe({first});
    watch.observe({first});
    ProcessRecord reused = first;
    // The pid stays 500 but the id changes, so the count begins at 1 instead of going from 2 to 3.
    reused.startSec += 1; // same pid, another process
    watch.observe({reused});
    EXPECT_FALSE(watch.streak.contains(first.id()));
    EXPECT_EQ(watch.streak.value(reused.id()), 1);
    watch.observe({});
    EXPECT_TRUE(watch.streak.isEmpty());
}

TEST(SlowDownTest, Eligibility)
{
    const QString bundle = QStringLiteral("/opt/korvane");
    struct Case {
        const char *name;
        ProcessRecord record;
        QString ownBundle;
        bool eligible;
    };
    // The bundle is matched as a directory, not as bare text: /opt/korvane covers /opt/korvane/x,
    // with or without its final slash, but not /opt/korvane-tools/x.
    const QList<Case> cases = {
        {"ordinary own process", process(101, 90.0), bundle, true},
        {"pid 1 of the namespace", process(1, 90.0), bundle, false},
        {"a low pid of the user's own (a container)", process(100, 90.0), bundle, true},
        {"the caller itself", process(ownPID, 90.0), bundle, false},
        {"another user's", process(600, 90.0, QStringLiteral("/usr/bin/worker"), 1001), bundle, false},
        {"no executable path", process(600, 90.0, QString()), bundle, false},
        {"under /usr/sbin/", process(600, 90.0, QStringLiteral("/usr/sbin/daemon")), bundle, false},
        {"under /usr/libexec/", process(600, 90.0, QStringLiteral("/usr/libexec/helper")), bundle, false},
        {"our own helper", process(600, 90.0, QStringLiteral("/opt/korvane/KorvaneWatch")), bundle, false},
        {"our own helper, bundle with slash", process(600, 90.0, QStringLiteral("/opt/korvane/x")),
         QStringLiteral("/opt/korvane/"), false},
        {"sibling sharing the prefix", process(600, 90.0, QStringLiteral("/opt/korvane-tools/x")), bundle, true},
        {"no bundle path excludes nothing", process(600, 90.0, QStringLiteral("/opt/korvane/x")), QString(), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SlowDown::eligible(c.record, user, ownPID, c.ownBundle), c.eligible) << c.name;
}

TEST(SlowDownTest, CandidatesAreTheThreeBusiestSustainedOnesNotYetSlowed)
{
    // 206 has the highest load but an ineligible path, and 207 at 49 never builds a streak. Of the
    // rest, 202, 203 and 204 fill the three places; once 202 is slowed, 205 moves up.
    const QList<ProcessRecord> table = {
        process(201, 60.0), process(202, 300.0), process(203, 120.0), process(204, 120.0),
        process(205, 80.0), process(206, 400.0, QStringLiteral("/usr/sbin/daemon")), process(207, 49.0),
    };
    BusyWatch watch;
    for (int i = 0; i < 3; ++i)
        watch.observe(table);

    EXPECT_EQ(pids(SlowDown::candidates(table, watch, {}, user, ownPID, {})), (QList<int32_t>{202, 203, 204}));
    // Equal loads keep table order; a slowed process is never offered again.
    EXPECT_EQ(pids(SlowDown::candidates(table, watch, {table[1].id()}, user, ownPID, {})),
              (QList<int32_t>{203, 204, 205}));

    // Not yet sustained: a process busy for only two readings waits.
    QList<ProcessRecord> later = table;
    // At 900 it would come first on load alone, so only its streak of 2 keeps it out.
    later.append(process(208, 900.0));
    watch.observe(later);
    watch.observe(later);
    EXPECT_EQ(pids(SlowDown::candidates(later, watch, {}, user, ownPID, {})), (QList<int32_t>{202, 203, 204}));
}

TEST(SlowDownTest, UsageTexts)
{
    QLocale::setDefault(QLocale::c());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The unit changes after rounding: 99.4 gives 99%, while 99.5 reaches 100 and becomes 1 core.
    // Likewise 104.9 rounds to 1.0 and stays singular, and 105.0 becomes 1.1 cores.
    const QList<std::pair<std::optional<double>, QString>> cases = {
        {std::nullopt, QStringLiteral("\u2014")},
        {nan, QStringLiteral("\u2014")},
        {inf, QStringLiteral("\u2014")},
        {-1.0, QStringLiteral("\u2014")},
        {0.0, QStringLiteral("0% of a core")},
        {50.5, QStringLiteral("51% of a core")},
        {99.4, QStringLiteral("99% of a core")},
        {99.5, QStringLiteral("1 core")},
        {104.9, QStringLiteral("1 core")},
        {105.0, QStringLiteral("1.1 cores")},
        {200.0, QStringLiteral("2.0 cores")},
    };
    for (const auto &[cpu, text] : cases)
        EXPECT_EQ(SlowDown::usage(cpu), text) << (cpu ? *cpu : -999);

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(SlowDown::usage(250.0), QStringLiteral("2,5 cores"));
    // Put back because the default locale outlives this test and would change number texts in
    // later ones.
    QLocale::setDefault(QLocale::c());
}

TEST(SlowDownTest, TookReadsBelowFive)
{
    // Having no priority to read counts as not slowed, and so does exactly 5.
    EXPECT_FALSE(SlowDown::took(std::nullopt));
    EXPECT_TRUE(SlowDown::took(SlowDown::backgroundPriority));
    EXPECT_FALSE(SlowDown::took(5));
}
