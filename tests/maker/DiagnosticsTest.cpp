/*
 * Checks how diagnostic reports are named, stored, pruned and mailed, and how a crash becomes a
 * report. A crashing process leaves a pending record, the next start turns it into a file in the
 * store, and the mailer and its button work from what the store lists. The store tests pass fixed
 * times, because file names and pruning order depend on them. Tests that touch the disk work in
 * temporary folders, and the crash itself happens in a child process.
 */
#include "maker/diagnostics/DiagnosticsCollector.h"
#include "maker/diagnostics/DiagnosticsKind.h"
#include "maker/diagnostics/DiagnosticsMailer.h"
#include "maker/diagnostics/DiagnosticsStore.h"
#include "maker/diagnostics/SendDiagnosticsButton.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace korvane {
namespace {

// Polls every 20 ms for up to ten seconds, testing the condition before the deadline. It sleeps
// without running an event loop, so it suits conditions met by another process, such as a file
// being written, and not ones that need Qt events on this thread.
bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The 250 ms make the millisecond part of a file name visible, and UTC matches the Z that ends its
// time.
const QDateTime noon = QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0, 250), Qt::UTC);

// Reports an earlier version kept beside the product folder move into it
// once: nothing is overwritten, nothing lost, and the old folder goes only
// when it is empty.
TEST(DiagnosticsStoreTest, MovesAnEarlierFolderOverWithoutLosingAFile)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString old = root.filePath(QStringLiteral("com.korvane.mac/Diagnostics"));
    const QString now = root.filePath(QStringLiteral("Korvane/Diagnostics"));
    test::writeFile(old, QStringLiteral("20261216T120000.000Z-crash-aaaaaaaaaaaa.json"), "old crash");
    test::writeFile(old, QStringLiteral("20261216T130000.000Z-crash-bbbbbbbbbbbb.json"), "old copy");
    // Same name as a file in the old folder but with other contents, so the move meets a clash and
    // the contents show which copy survived.
    test::writeFile(now, QStringLiteral("20261216T130000.000Z-crash-bbbbbbbbbbbb.json"), "kept");

    DiagnosticsStore::moveOver(old, now);
    EXPECT_EQ(test::readAll(now + QStringLiteral("/20261216T120000.000Z-crash-aaaaaaaaaaaa.json")), "old crash");
    EXPECT_EQ(test::readAll(now + QStringLiteral("/20261216T130000.000Z-crash-bbbbbbbbbbbb.json")), "kept");
    // The one it could not place stays where it was, with its folder.
    EXPECT_EQ(test::readAll(old + QStringLiteral("/20261216T130000.000Z-crash-bbbbbbbbbbbb.json")), "old copy");
    // Only the owner may enter or read the folder that receives the reports.
    EXPECT_EQ(test::modeOf(now) & 0777, 0700u);

    // With the clashing file gone the old folder is empty, so a second move removes it and its
    // empty parent too. This also shows that the move can be repeated.
    ASSERT_TRUE(QFile::remove(old + QStringLiteral("/20261216T130000.000Z-crash-bbbbbbbbbbbb.json")));
    DiagnosticsStore::moveOver(old, now);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("com.korvane.mac"))));
    EXPECT_EQ(DiagnosticsStore(now, 20).files().size(), 2);
}

TEST(DiagnosticsKindTest, NamesThePresentKinds)
{
    // The four counts are for crash, hang, cpu and disk write. Only whether a count is above zero
    // matters: two hangs still give "hang" once.
    EXPECT_EQ(DiagnosticsKind::name(1, 2, 0, 0), "crash+hang");
    EXPECT_EQ(DiagnosticsKind::name(0, 0, 3, 1), "cpu+diskwrite");
    EXPECT_EQ(DiagnosticsKind::name(0, 0, 0, 0), "diagnostic");
    // Each unsuitable character becomes its own dash and runs are not merged, so space, slash,
    // space gives three. Letters are lowered, the length stops at 40, and an empty kind gets the
    // fallback name.
    EXPECT_EQ(DiagnosticsStore::safeKind("Crash / Hang now"), "crash---hang-now");
    EXPECT_EQ(DiagnosticsStore::safeKind(QString(50, 'x')), QString(40, 'x'));
    EXPECT_EQ(DiagnosticsStore::safeKind(""), "diagnostic");
}

TEST(DiagnosticsStoreTest, NamesDeduplicatesAndIgnoresOtherFiles)
{
    QTemporaryDir home;
    const DiagnosticsStore store(home.filePath("Diagnostics"), 20);
    EXPECT_TRUE(store.files().isEmpty()); // no folder yet

    const std::optional<QString> first = store.save("{\"a\":1}", "crash", noon);
    ASSERT_TRUE(first);
    EXPECT_EQ(QFileInfo(*first).fileName(),
              "20261216T120000.250Z-crash-" + DiagnosticsStore::hash("{\"a\":1}") + ".json");
    EXPECT_EQ(DiagnosticsStore::hash("{\"a\":1}").size(), 12);
    // Identity comes from the bytes alone: another kind and a later day still return the path of
    // the first save.
    EXPECT_EQ(store.save("{\"a\":1}", "hang", noon.addDays(1)), first); // same bytes: the first file
    // Same kind and time as the first report, so only the hash part keeps the two file names
    // apart.
    const std::optional<QString> other = store.save("{\"a\":2}", "crash", noon);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);

    test::writeFile(store.directory(), "notes.txt", "x");
    // The extension is matched by case, so this file counts as little as the text file does.
    test::writeFile(store.directory(), "old.JSON", "x");
    EXPECT_EQ(store.files().size(), 2);
    EXPECT_EQ(QFileInfo(store.directory()).permissions() & QFileDevice::ReadOther, 0);
    // A limit of 0 is raised to 1.
    EXPECT_EQ(DiagnosticsStore(store.directory(), 0).limit(), 1);
}

TEST(DiagnosticsStoreTest, KeepsTheNewestTwentyAndNeverAnswersWithAPrunedFile)
{
    QTemporaryDir home;
    const DiagnosticsStore store(home.filePath("Diagnostics"), 20);
    // Each report has its own bytes, since equal ones would be taken for duplicates, and its own
    // second. Number 0, at 12:00:00, is the one pruned, leaving 12:00:20 down to 12:00:01.
    for (int i = 0; i < 21; ++i)
        ASSERT_TRUE(store.save(QByteArray::number(i), "crash", noon.addSecs(i)));
    const QStringList files = store.files();
    ASSERT_EQ(files.size(), 20);
    EXPECT_TRUE(QFileInfo(files.first()).fileName().startsWith("20261216T120020"));
    EXPECT_TRUE(QFileInfo(files.last()).fileName().startsWith("20261216T120001"));

    // Older than every kept report: saved, pruned at once, and no path given.
    QString error;
    // An empty result does not by itself mean failure: here the error text stays empty because the
    // report was written and then pruned. A caller has to look at both.
    EXPECT_FALSE(store.save("ancient", "crash", noon.addDays(-1), &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(store.files(), files);
}

TEST(DiagnosticsMailerTest, AddressAndBody)
{
    const struct {
        const char *text;
        std::optional<QString> address;
    } cases[] = {
        {"MailTo:help@brenvik.com?subject=hi", QString("help@brenvik.com")},
        {"  help@brenvik.com\t", QString("help@brenvik.com")},
        {"help at brenvik", std::nullopt},
        {"help @brenvik.com", std::nullopt},
        {"", std::nullopt},
    };
    // The mailto prefix is accepted in any case, the query is dropped and outer blanks are
    // trimmed, but a blank inside the address rejects it.
    for (const auto &c : cases)
        EXPECT_EQ(DiagnosticsMailer::address(c.text), c.address) << c.text;

    const QString one = DiagnosticsMailer::body("Korvane", "1.0 (3)", 1);
    EXPECT_TRUE(one.startsWith("1 diagnostic report from Korvane 1.0 (3) on Linux ")) << one.toStdString();
    EXPECT_TRUE(one.endsWith(" are attached.\n\nWhat were you doing when it happened?\n\n"));
    EXPECT_TRUE(DiagnosticsMailer::body("Korvane", "1.0 (3)", 3).startsWith("3 diagnostic reports from"));
}

TEST(DiagnosticsMailerTest, HandsTheReportsToTheComposerOrRevealsThem)
{
    QTemporaryDir home;
    const DiagnosticsStore store(home.filePath("Diagnostics"), 20);
    QStringList revealed;
    const auto reveal = [&](const QStringList &files) { revealed = files; };
    EXPECT_FALSE(DiagnosticsMailer::compose(store, "help@brenvik.com", reveal)); // nothing saved
    ASSERT_TRUE(store.save("one", "crash", noon));
    ASSERT_TRUE(store.save("two", "hang", noon.addSecs(5)));
    EXPECT_FALSE(DiagnosticsMailer::compose(store, "no address", reveal));
    // Neither refusal, for an empty store or an unusable address, may call reveal.
    EXPECT_TRUE(revealed.isEmpty());

    // A composer that records its arguments, one per line.
    const QString record = home.filePath("arguments");
    const QString composer = home.filePath("compose-mail");
    // Quoting "$@" keeps each argument whole, even a path with blanks. An argument that itself
    // contains line breaks spans several lines of the record.
    test::writeRaw(composer, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.toUtf8() + "'\n");
    // Without the execute permission the script could not be started.
    QFile::setPermissions(composer, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(DiagnosticsMailer::compose(store, "mailto:help@brenvik.com", reveal, composer));
    // The script runs as a separate process, so its record is waited for. A new QFileInfo on each
    // poll reads the size afresh instead of returning a cached one.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(record).size() > 0; }));
    const QStringList arguments = QString::fromUtf8(test::readAll(record)).split('\n');
    // The first attachment is the newest report. Were the option absent, indexOf would give -1 and
    // the first argument would be compared, failing the check instead of reading out of range.
    EXPECT_EQ(arguments.at(arguments.indexOf("--attach") + 1), store.files().first());
    EXPECT_EQ(arguments.count("--attach"), 2);
    EXPECT_TRUE(arguments.contains("help@brenvik.com"));

    // A composer that cannot be started gives false, and reveal receives every stored file
    // instead.
    EXPECT_FALSE(DiagnosticsMailer::compose(store, "help@brenvik.com", reveal, home.filePath("missing")));
    EXPECT_EQ(revealed, store.files());
}

TEST(DiagnosticsMailerTest, TheButtonCountsOnShow)
{
    QTemporaryDir home;
    const DiagnosticsStore store(home.filePath("Diagnostics"), 20);
    EXPECT_EQ(SendDiagnosticsButton::countText(0), "No reports saved");
    EXPECT_EQ(SendDiagnosticsButton::countText(1), "1 report saved");
    EXPECT_EQ(SendDiagnosticsButton::countText(3), "3 reports saved");
    ASSERT_TRUE(store.save("one", "crash", noon));
    SendDiagnosticsButton button(store, "help@brenvik.com", {});
    // Creating the button does not count the reports, although one is already saved; showing it
    // does.
    EXPECT_EQ(button.count(), 0);
    button.show();
    EXPECT_EQ(button.count(), 1);
}

// The helper program records its crash, and its next start saves the report.
// A recorded time from a clock gone wrong or a damaged record would date the
// report far off and, sorted newest first, never let it be pruned.
TEST(CrashRecorderTest, RecordedTimesAreBroughtIntoASaneRange)
{
    // The bounds of the range: a time past now becomes now, even by one millisecond
    // (1800000000001), and one before 2001 becomes the earliest. 1799999999123 lies 877 ms before
    // now and is kept exactly. An unreadable number ends up at the early bound, like 0.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QDateTime earliest = QDateTime::fromSecsSinceEpoch(978'307'200, Qt::UTC); // 2001-01-01
    const struct {
        const char *time;
        QDateTime expected;
    } cases[] = {
        {"1799999999123", QDateTime::fromMSecsSinceEpoch(1'799'999'999'123, Qt::UTC)},
        {"99999999999999999", now},
        {"99999999999999999999999", earliest}, // beyond 64 bits: unreadable
        {"1800000000001", now},
        {"0", earliest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        const QByteArray record = QByteArray("signal 11\ntime ") + c.time + "\nversion 1.0\nbuild 1\nstack\nframe\n";
        const auto payload = DiagnosticsCollector::payloadFromRecord(record, now);
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(payload->timeStampEnd, c.expected);
    }
}

TEST(CrashRecorderTest, ACrashIsSavedAtTheNextStart)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Sends the child's data folder to the temporary one, so the reports of whoever runs the tests
    // are neither read nor changed.
    environment.insert("XDG_DATA_HOME", home.path());
    // Each call is a fresh process, which lets one crash without ending the tests and lets the
    // next stand for a new start of the program.
    const auto run = [&](const QString &mode) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(KORVANE_HELPER_crash_child, {mode});
        EXPECT_TRUE(child.waitForFinished(60000));
        return child.exitStatus();
    };
    EXPECT_EQ(run("crash"), QProcess::CrashExit);
    // Reports and pending crashes live in the product folder.
    const QDir folder(home.filePath("Korvane/Diagnostics"));
    // The crash leaves just a pending record; making the report is left to the next start.
    EXPECT_EQ(folder.entryList({"*.crash"}, QDir::Files).size(), 1);
    EXPECT_EQ(run("start"), QProcess::NormalExit);
    const DiagnosticsStore store(folder.path(), 20);
    ASSERT_EQ(store.files().size(), 1);
    EXPECT_TRUE(QFileInfo(store.files().first()).fileName().contains("-crash-"));
    const QByteArray report = test::readAll(store.files().first());
    EXPECT_TRUE(report.contains("SIGSEGV")) << report.constData();
    EXPECT_TRUE(report.contains("callStack"));
    // The pending record must be gone once its report is saved, or the following start would
    // handle the same crash again.
    EXPECT_TRUE(folder.entryList({"*.crash"}, QDir::Files).isEmpty());
    EXPECT_EQ(run("start"), QProcess::NormalExit); // nothing new, nothing twice
    EXPECT_EQ(store.files().size(), 1);
}

} // namespace
} // namespace korvane
