/*
 * Checks the store of receipts and its running totals: adding and replacing entries, the size cap,
 * saving and loading as JSON, and what happens to damaged files. Totals are stored next to the
 * receipts instead of being summed from them, so they outlive entries dropped at the cap. Damaged
 * content is kept under a name ending in the clock's seconds, which the fake clock makes
 * predictable. The writer tests cover submit() and flush() as a pair: the first hands over a
 * state, the second saves the newest one still pending.
 */
#include "core/fixes/RecoveryLedger.h"

#include "platform/ProductFolder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
const QDateTime day = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Dated n seconds after day and given a new id on each call, so two calls with the same n make two
// separate fixes. The freed amount is set on the field directly, not through record(), so a test
// can choose totals without matching measurements.
Receipt receipt(int n, uint64_t freed = 0, bool byAutopilot = false)
{
    Measurement before;
    before.scopeBytes = 2048 * MiB;
    before.pressure = Pressure::warning;
    before.swap = 512 * MiB;
    before.date = day.addSecs(n);
    Receipt r(QUuid::createUuid(), day.addSecs(n), QStringLiteral("Stop leftover helpers %1").arg(n),
              QStringLiteral("Sample"), QStringLiteral("leftovers"), 900 * MiB, before, byAutopilot, false);
    r.freedBytes = freed;
    return r;
}

using test::readAll;
using test::writeRaw;

// A failed stat gives 0, which matches neither 0600 nor 0700, so a missing file fails the check.
// The mask drops the file type and keeps the permission, set-id and sticky bits.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Hidden entries are listed too, so a stray temporary file shows up where a test expects an empty
// folder or a single file.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(RecoveryLedger, UpsertReplacesByIdAndKeepsTotals)
{
    RecoveryLedger ledger;
    EXPECT_EQ(ledger.version, 1);
    EXPECT_EQ(ledger.firstFix, std::nullopt);

    Receipt r = receipt(0, 0, true);
    // The same id goes in three times with a changing amount. A replacement takes the stored
    // amount off the total and adds the new one: 0, then 300 MiB, then 300 - 300 + 250 = 250 MiB.
    // The fix counters move on the first insert alone.
    for (uint64_t freed : {uint64_t(0), 300 * MiB, 250 * MiB}) {
        r.freedBytes = freed;
        ledger.upsert(r);
    }
    EXPECT_EQ(ledger.receipts.size(), 1);
    EXPECT_EQ(ledger.receipts.first(), r);
    EXPECT_EQ(ledger.fixes, 1);
    EXPECT_EQ(ledger.autopilotFixes, 1);
    EXPECT_EQ(ledger.lifetimeFreed, 250 * MiB);
    EXPECT_EQ(ledger.firstFix, day);

    // A stored amount above the total (a hand-edited file): stop at zero, then add.
    RecoveryLedger edited;
    Receipt big = receipt(1, 500 * MiB);
    // Filled in directly, so fixes stays 0 and the replacement below must not count as a new fix.
    // Taking 500 MiB from 100 MiB in unsigned arithmetic would wrap round to a huge total.
    edited.receipts = {big};
    edited.lifetimeFreed = 100 * MiB;
    big.freedBytes = 50 * MiB;
    edited.upsert(big);
    EXPECT_EQ(edited.lifetimeFreed, 50 * MiB);
    EXPECT_EQ(edited.fixes, 0);
}

TEST(RecoveryLedger, CapDropsOldestButTotalsRemember)
{
    RecoveryLedger ledger;
    QList<Receipt> made;
    // Runs one past the cap of 2000, so 2001 receipts go in and receipt 0 drops out. Even numbers
    // are marked as autopilot: 0, 2 and so on up to 2000 makes 1001.
    for (int n = 0; n <= RecoveryLedger::cap; ++n) {
        made << receipt(n, MiB, n % 2 == 0);
        ledger.upsert(made.last());
    }
    ASSERT_EQ(ledger.receipts.size(), RecoveryLedger::cap);
    EXPECT_EQ(ledger.receipts.first(), made.at(1));
    EXPECT_EQ(ledger.receipts.last(), made.last());
    EXPECT_EQ(ledger.fixes, 2001);
    EXPECT_EQ(ledger.autopilotFixes, 1001);
    EXPECT_EQ(ledger.lifetimeFreed, 2001 * MiB);
    // Still the date of receipt 0, which the list no longer holds. Taking it from the first
    // receipt held would give a date one second later.
    EXPECT_EQ(ledger.firstFix, day);

    // Windows include a receipt dated exactly at their start.
    EXPECT_EQ(ledger.fixesSince(day.addSecs(1990)), 11);
    // Receipts lie one second apart and the last is at 2000, so the window from 1990 holds eleven
    // of them with 1 MiB each.
    EXPECT_EQ(ledger.freed(day.addSecs(1990)), 11 * MiB);
    EXPECT_EQ(ledger.fixesSince(day.addSecs(2001)), 0);
}

TEST(RecoveryLedger, SavedReceiptReadsBackInAFreshLedger)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    const ProductFolder folder(dir.filePath(QStringLiteral("share/Korvane")), clock);
    const QString path = *folder.filePath(RecoveryLedger::fileName);

    RecoveryLedger ledger;
    Receipt r = receipt(0);
    r.undo = Undo(Undo::ReopenApp{QStringLiteral("org.sample"), QStringLiteral("/opt/sample"),
                                  QStringLiteral("sample")});
    ledger.upsert(r);
    // Copied from before so that swap stays equal and adds nothing to the outcome. 2048 MiB less
    // 512 MiB is 1536 MiB, the 1.5 GiB in the sentence checked at the end, and more than the 900
    // MiB expected, so no shortfall is told.
    Measurement after = r.before;
    after.scopeBytes = 512 * MiB;
    after.pressure = Pressure::normal;
    after.date = day.addSecs(70);
    r.record(after, true);
    r.markUndone(day.addSecs(120));
    // The ledger still holds the receipt as it was before record() and markUndone(). Putting it in
    // again under the same id replaces that state without counting a second fix.
    ledger.upsert(r);
    ASSERT_TRUE(ledger.save(path, clock));

    // Access for the owner alone. The test creates just the temporary folder above this one, so
    // the 0700 has to come from the code under test.
    EXPECT_EQ(modeOf(folder.path()), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    const QByteArray bytes = readAll(path);
    // Compact form: the indented default of QJsonDocument would contain line breaks.
    EXPECT_FALSE(bytes.contains('\n'));
    const QJsonObject json = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(json.value(QStringLiteral("firstFix")).toString(), QStringLiteral("2027-01-15T08:00:00Z"));
    EXPECT_EQ(json.value(QStringLiteral("receipts")).toArray().at(0).toObject()
                  .value(QStringLiteral("undone")).toString(),
              QStringLiteral("2027-01-15T08:02:00Z"));

    const RecoveryLedger fresh = RecoveryLedger::load(path, clock);
    EXPECT_EQ(fresh, ledger);
    EXPECT_EQ(fresh.receipts.first().outcome, QStringLiteral("Freed 1.5 GiB · memory pressure elevated → normal"));
}

TEST(RecoveryLedger, VersionAndMissingFirstFixSurviveALoadAndSave)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    const QString path = dir.filePath(QStringLiteral("ledger.json"));
    // Three fixes beside an empty list would expose a load that recounts from the receipts.
    // Version 7 must not fall back to the 1 that a new ledger has.
    writeRaw(path, R"({"version":7,"receipts":[],"lifetimeFreed":5,"fixes":3,"autopilotFixes":1})");

    RecoveryLedger ledger = RecoveryLedger::load(path, clock);
    EXPECT_EQ(ledger.version, 7);
    EXPECT_EQ(ledger.lifetimeFreed, 5u);
    EXPECT_EQ(ledger.fixes, 3);
    EXPECT_EQ(ledger.firstFix, std::nullopt);
    ASSERT_TRUE(ledger.save(path, clock));
    const QJsonObject saved = QJsonDocument::fromJson(readAll(path)).object();
    EXPECT_EQ(saved.value(QStringLiteral("version")).toInt(), 7);
    EXPECT_FALSE(saved.contains(QStringLiteral("firstFix")));
}

TEST(RecoveryLedger, MissingFileIsEmptyAndUndecodableOneIsMovedAside)
{
    {
        QTemporaryDir dir;
        test::FakeClock clock;
        EXPECT_EQ(RecoveryLedger::load(dir.filePath(QStringLiteral("ledger.json")), clock), RecoveryLedger());
        // Loading a missing file leaves no trace: neither an empty ledger nor a copy set aside
        // appears in the folder.
        EXPECT_TRUE(entries(dir.path()).isEmpty());
    }

    // Four ways to fail as a whole: required keys absent, text cut short, a negative total, and a
    // firstFix that is no date. Nothing is taken over from the readable part; the result equals a
    // new ledger.
    const QList<QByteArray> bad = {
        "{}",
        "{\"version\":1,\"receipts\":[",
        R"({"version":1,"receipts":[],"lifetimeFreed":-1,"fixes":0,"autopilotFixes":0})",
        R"({"version":1,"receipts":[],"lifetimeFreed":0,"fixes":0,"autopilotFixes":0,"firstFix":"yesterday"})",
    };
    for (const QByteArray &content : bad) {
        SCOPED_TRACE(content.toStdString());
        QTemporaryDir dir;
        test::FakeClock clock;
        const QString path = dir.filePath(QStringLiteral("ledger.json"));
        writeRaw(path, content);

        EXPECT_EQ(RecoveryLedger::load(path, clock), RecoveryLedger());
        const QString aside = path + QStringLiteral(".corrupt-1800000000");
        EXPECT_FALSE(QFile::exists(path));
        // Compared byte for byte, so the file has to be kept as it was and not written out again
        // from what could be parsed.
        EXPECT_EQ(readAll(aside), content);

        // A fresh ledger starts in its place; the corrupt copy stays.
        RecoveryLedger ledger;
        ledger.upsert(receipt(3, MiB));
        ASSERT_TRUE(ledger.save(path, clock));
        EXPECT_EQ(RecoveryLedger::load(path, clock), ledger);
        EXPECT_EQ(readAll(aside), content);
    }
}

// One damaged receipt costs only itself: the ledger's writer keeps it apart
// and goes on with the rest; a reader just goes without it.
TEST(RecoveryLedger, ADamagedReceiptIsSetAsideAloneByTheWriter)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    const QString path = dir.filePath(QStringLiteral("ledger.json"));
    RecoveryLedger good;
    good.upsert(receipt(1, MiB));
    good.upsert(receipt(2, 2 * MiB));
    QJsonObject json = good.toJson();
    QJsonArray receipts = json.value(QStringLiteral("receipts")).toArray();
    // An id that is no UUID and an amount that is text. Placed between two good receipts, it shows
    // that reading goes on behind the damaged one.
    const QJsonValue damaged = QJsonObject{{QStringLiteral("id"), QStringLiteral("x")},
                                           {QStringLiteral("freedBytes"), QStringLiteral("lots")}};
    receipts.insert(1, damaged);
    json.insert(QStringLiteral("receipts"), receipts);
    const QByteArray content = QJsonDocument(json).toJson();
    writeRaw(path, content);

    // A reader: the good receipts, nothing moved or written.
    std::optional<KeptCopy> kept;
    // Leaving out the third argument makes the caller a reader. Passing the address of kept makes
    // it the writer, which may change the folder and learns through kept what was set aside.
    EXPECT_EQ(RecoveryLedger::load(path, clock).receipts, good.receipts);
    EXPECT_EQ(readAll(path), content);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("ledger.json")});

    // The writer: the damaged receipt alone goes aside, the file keeps the rest.
    EXPECT_EQ(RecoveryLedger::load(path, clock, &kept), good);
    ASSERT_TRUE(kept.has_value());
    const QString aside = path + QStringLiteral(".corrupt-1800000000");
    EXPECT_EQ(*kept, (KeptCopy{QStringLiteral("ledger.json"), aside, true}));
    // The copy wraps the damaged entry in a receipts array of its own and leaves its values
    // unchanged.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(aside)).object().value(QStringLiteral("receipts")),
              QJsonValue(QJsonArray{damaged}));
    EXPECT_EQ(modeOf(aside), 0600u);
    EXPECT_EQ(kept->text(), QStringLiteral("Part of ledger.json was damaged; Korvane kept it as "
                                           "ledger.json.corrupt-1800000000 and went on with the rest."));
    // Cleared so that the next check shows what the second load reports. The first one left a file
    // without the damaged entry, so there is nothing more to set aside.
    kept.reset();
    EXPECT_EQ(RecoveryLedger::load(path, clock, &kept), good);
    EXPECT_FALSE(kept.has_value()) << "set aside once, not on every start";

    // A whole damaged file is told as such.
    writeRaw(path, "{}");
    // The copy made earlier in this test has the name ending in 1800000000, so this one needs
    // another and ends in 1800000001.
    EXPECT_EQ(RecoveryLedger::load(path, clock, &kept), RecoveryLedger());
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->partial);
    EXPECT_EQ(kept->text(), QStringLiteral("ledger.json was damaged; Korvane kept it as ledger.json.corrupt-1800000001 "
                                           "and started a new one."));
}

TEST(RecoveryLedger, ANonLedgerInTheWayIsMovedAsideNotOverwritten)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    const QString path = dir.filePath(QStringLiteral("ledger.json"));
    writeRaw(path, "not a ledger");
    RecoveryLedger ledger;
    ledger.upsert(receipt(1));
    // No load comes before this, so save() itself has to notice that the content in its place is
    // no ledger and move it aside before writing.
    ASSERT_TRUE(ledger.save(path, clock));
    EXPECT_EQ(readAll(path + QStringLiteral(".corrupt-1800000000")), QByteArray("not a ledger"));
    EXPECT_EQ(RecoveryLedger::load(path, clock), ledger);
}

TEST(RecoveryLedgerWriter, ALateSaveOfAnOlderStateWritesNothing)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    const QString path = dir.filePath(QStringLiteral("ledger.json"));
    RecoveryLedger::Writer writer(path, clock);

    RecoveryLedger ledger;
    ledger.upsert(receipt(1));
    writer.submit(ledger); // its save is scheduled ...
    ledger.upsert(receipt(2));
    writer.submit(ledger); // ... and so is this one, which runs first
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(RecoveryLedger::load(path, clock), ledger);
    const auto stamp = AtomicFile::stamp(path);

    ASSERT_TRUE(writer.flush()); // the first save, running late
    // Comparing content alone wouldn't show a needless rewrite, as the same ledger would be
    // written again; the unchanged stamp does.
    EXPECT_EQ(AtomicFile::stamp(path), stamp);
    EXPECT_EQ(RecoveryLedger::load(path, clock), ledger);
}

TEST(RecoveryLedgerWriter, InterleavedSavesEndWithTheNewestState)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    const QString path = dir.filePath(QStringLiteral("ledger.json"));
    RecoveryLedger::Writer writer(path, clock);
    QThreadPool pool;
    pool.setMaxThreadCount(4);

    RecoveryLedger ledger;
    std::atomic<int> failures{0};
    for (int n = 0; n < 60; ++n) {
        ledger.upsert(receipt(n, MiB));
        writer.submit(ledger);
        // Pool threads flush while this thread goes on changing and submitting the ledger, so the
        // task touches the writer and the atomic counter but not the ledger. One flush may cover
        // several submits, and a later one that finds nothing pending still counts as a success.
        pool.start([&writer, &failures] {
            if (!writer.flush())
                ++failures;
        });
    }
    // Has to come before the counter and the file are read, and before writer and failures go out
    // of scope, since the tasks hold references to both.
    pool.waitForDone();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(RecoveryLedger::load(path, clock), ledger);
}

TEST(RecoveryLedgerWriter, AFailedSaveStaysPendingForTheNext)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    // A plain file stands where its folder belongs, so the save can't be written.
    const QString folder = dir.filePath(QStringLiteral("blocked"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = folder + QStringLiteral("/ledger.json");
    RecoveryLedger::Writer writer(path, clock);
    RecoveryLedger ledger;
    ledger.upsert(receipt(1));
    writer.submit(ledger);

    const auto failed = writer.flush();
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.error.isEmpty());

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Nothing is submitted again after the failure. If the failed flush had dropped its state,
    // this one would write nothing and the load below would give an empty ledger.
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(RecoveryLedger::load(path, clock), ledger);
}

} // namespace
