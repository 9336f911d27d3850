// The fix model on a fake clock: the run's phases and its receipt, a fix
// while monitoring is paused, the ledger's saves, growth recording beside
// another writer, and the small pure parts.
#include "concurrency/OffMainThread.h"
#include "app/fixflow/KeptCopyCard.h"
#include "app/model/KeptTelling.h"
#include "RecoveryFixture.h"
#include "core/fixes/HoldBook.h"
#include "platform/AtomicFile.h"

#include "core/diagnosis/LinuxAppIds.h"
#include "core/sampling/Display.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/inotify.h>
#include <unistd.h>

namespace korvane::test {
namespace {

using Phase = FixRun::Phase::Case;
constexpr uint64_t MiB = 1ull << 20;

// A finding that stops the child, re-checked as itself.
Finding stopFinding(const ProcessRecord &record, bool restarts)
{
    Finding f;
    f.id = f.detectorID = QStringLiteral("test.stop");
    f.title = QStringLiteral("A test helper is holding memory");
    f.appName = QStringLiteral("idle_child");
    f.targets = {Target(record)};
    f.estimate = {record.footprint.value_or(0), Confidence::measured};
    f.fix = Fix{QStringLiteral("Stop it"), QString(), std::nullopt, FixAction::Terminate{f.targets},
                MeasureScope::Processes{{record.id()}}, restarts};
    return f;
}

class RecoveryRun : public RecoveryFixture {
protected:
    // Readings that hold the child while it runs, at a size the test chose.
    void readChild(const Child &child, uint64_t footprint)
    {
        ProcessRecord shown = *child.record();
        shown.footprint = footprint;
        readings.set([&child, shown](const QDateTime &now) {
            QList<ProcessRecord> processes;
            if (child.alive())
                processes.append(shown);
            return Collection{plainSample(now), processes, {}, {}};
        });
    }

    // Starts the fix and waits until it has acted.
    void startFix(AppModel &model, const Finding &finding)
    {
        const RecoveryModel::Revalidate same = [](const Finding &f, const Snapshot &) { return f; };
        bool done = false;
        runTask(model.recovery().fix(finding, false, false, same), done);
        ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
    }
};

TEST_F(RecoveryRun, AFixMeasuresAtTenSecondsAndConfirmsAtItsSettleTime)
{
    struct Case {
        bool restarts;
        double settle;
    };
    for (const Case c : {Case{false, 60}, Case{true, 120}}) {
        SCOPED_TRACE(c.restarts ? "restarting fix" : "stopping fix");
        Child child;
        ASSERT_TRUE(child.record().has_value());
        readChild(child, 600 * MiB);
        AppModel::Environment env = recoveryEnvironment();
        env.productFolder += c.restarts ? QStringLiteral("-restart") : QStringLiteral("-stop");
        const auto model = startModel(env);
        ProcessRecord shown = *child.record();
        shown.footprint = 600 * MiB;
        const Finding finding = stopFinding(shown, c.restarts);

        startFix(*model, finding);
        ASSERT_EQ(phaseOf(*model), Phase::measuring);
        EXPECT_FALSE(child.alive());
        EXPECT_TRUE(model->recovery().fixing());
        EXPECT_TRUE(model->recovery().ledger().receipts.isEmpty()) << "no receipt before the first measurement";

        readingAfter(*model, 9);
        EXPECT_EQ(phaseOf(*model), Phase::measuring);
        readingAfter(*model, 1);
        EXPECT_EQ(phaseOf(*model), Phase::confirming);
        ASSERT_EQ(model->recovery().ledger().receipts.size(), 1);
        EXPECT_FALSE(model->recovery().ledger().receipts[0].confirmed);

        readingAfter(*model, c.settle - 11);
        EXPECT_EQ(phaseOf(*model), Phase::confirming);
        readingAfter(*model, 1);
        EXPECT_EQ(phaseOf(*model), Phase::done);
        const Receipt receipt = model->recovery().ledger().receipts.value(0);
        EXPECT_TRUE(receipt.confirmed);
        EXPECT_EQ(receipt.freedBytes, 600 * MiB);
        EXPECT_EQ(model->events().last().title, QStringLiteral("Stop it"));
        // A hand-started run stays until the user closes it.
        model->recovery().dismissRun();
        EXPECT_FALSE(model->recovery().run().has_value());
    }
}

TEST_F(RecoveryRun, AFixStartedWhileMonitoringIsPausedStillFinishes)
{
    Child child;
    ASSERT_TRUE(child.record().has_value());
    readChild(child, 600 * MiB);
    const auto model = startModel(recoveryEnvironment());
    model->setPaused(true);
    ProcessRecord shown = *child.record();
    shown.footprint = 600 * MiB;
    startFix(*model, stopFinding(shown, false));
    ASSERT_EQ(phaseOf(*model), Phase::measuring);
    const qint64 scans = model->recovery().scans();

    // No tick comes while paused: the run takes its own readings when due.
    const auto notInterval = [&](double s) { return s != model->preferences().interval(); };
    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(notInterval); }));
    clock.advance(10);
    sleeps.release(notInterval);
    ASSERT_TRUE(spinUntil([&] { return phaseOf(*model) == Phase::confirming; }));
    EXPECT_EQ(model->recovery().scans(), scans + 1);

    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(notInterval); }));
    clock.advance(50);
    sleeps.release(notInterval);
    ASSERT_TRUE(spinUntil([&] { return phaseOf(*model) == Phase::done; }));
    EXPECT_TRUE(model->recovery().ledger().receipts.value(0).confirmed);
    EXPECT_TRUE(model->paused());
}

TEST_F(RecoveryRun, QuickLedgerSavesLeaveTheNewestStateOnDisk)
{
    // One receipt in the ledger, then many quick changes, each saved.
    Receipt receipt(QUuid::createUuid(), clock.now(), QStringLiteral("Stop it"), QStringLiteral("idle_child"),
                    QStringLiteral("core"), 0, Measurement{}, false, false);
    RecoveryLedger ledger;
    ledger.upsert(receipt);
    ASSERT_TRUE(ledger.save(productFolder() + QStringLiteral("/ledger.json"), clock));
    const auto model = startModel(recoveryEnvironment());
    ASSERT_EQ(model->recovery().ledger().receipts.size(), 1);
    for (int i = 0; i < 40; ++i) {
        clock.advance(1);
        model->recovery().markUndone(receipt.id);
    }
    OffMainThread::waitForDone(30000);
    const RecoveryLedger stored = RecoveryLedger::load(productFolder() + QStringLiteral("/ledger.json"), clock);
    ASSERT_EQ(stored.receipts.size(), 1);
    EXPECT_EQ(stored.receipts[0].undone, clock.now());

    // A new start reads the same ledger back.
    const auto again = startModel(recoveryEnvironment());
    EXPECT_EQ(again->recovery().ledger(), stored);
}

// A damaged ledger is set aside at start, and the model says so: a notice for
// its page, once, naming the kept copy.
TEST_F(RecoveryRun, ADamagedLedgerIsToldWithItsKeptCopy)
{
    ASSERT_TRUE(QDir().mkpath(productFolder()));
    writeRaw(productFolder() + QStringLiteral("/ledger.json"), "{\"receipts\": [");
    const auto model = startModel(recoveryEnvironment());
    ASSERT_EQ(model->recovery().keptCopies().size(), 1);
    const KeptCopy kept = model->recovery().keptCopies()[0];
    EXPECT_EQ(kept.file, QStringLiteral("ledger.json"));
    EXPECT_FALSE(kept.partial);
    EXPECT_EQ(readAll(kept.keptAs), QByteArray("{\"receipts\": ["));
    EXPECT_TRUE(kept.text().startsWith(QStringLiteral("ledger.json was damaged; Korvane kept it as ledger.json.corrupt-")));
    model->recovery().dismissKeptCopies();
    EXPECT_TRUE(model->recovery().keptCopies().isEmpty());
}

// A copy set aside before this start (by the last run or the watcher) is
// told at start, once: the next start does not tell it again.
TEST_F(RecoveryRun, ACopyKeptBeforeThisStartIsToldOnce)
{
    ASSERT_TRUE(QDir().mkpath(productFolder()));
    const QString aside = productFolder() + QStringLiteral("/holds.json.corrupt-1765929700");
    writeRaw(aside, "{\"items\": [");
    writeRaw(productFolder() + QStringLiteral("/notes.corrupt-x"), "not one of ours");
    {
        const auto model = startModel(recoveryEnvironment());
        ASSERT_TRUE(spinUntil([&] { return model->recovery().startChecksDone(); }));
        ASSERT_EQ(model->recovery().keptCopies().size(), 1);
        EXPECT_EQ(model->recovery().keptCopies()[0], (KeptCopy{QStringLiteral("holds.json"), aside, false}));
        EXPECT_EQ(model->toasts().toast(), model->recovery().keptCopies()[0].text());
    }
    const auto again = startModel(recoveryEnvironment());
    ASSERT_TRUE(spinUntil([&] { return again->recovery().startChecksDone(); }));
    EXPECT_TRUE(again->recovery().keptCopies().isEmpty());
}

namespace {

// Counts the settings file's replacements (each write is a rename into place)
// while it lives.
class SettingsWrites {
public:
    explicit SettingsWrites(const QString &path) : m_name(QFileInfo(path).fileName().toUtf8())
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).path()).constData(), IN_MOVED_TO);
    }
    ~SettingsWrites()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    int count()
    {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    int m_count = 0;
};

} // namespace

// A flood of copies kept before this start (10,000) is told in one pass off
// the main thread: the newest few by name, the rest in one sentence, with
// one settings write whose told list stays small; the next start tells none.
TEST_F(RecoveryRun, AFloodOfKeptCopiesIsToldInOnePassWithOneSettingsWrite)
{
    ASSERT_TRUE(QDir().mkpath(productFolder()));
    {
        const auto first = startModel(recoveryEnvironment());
        ASSERT_TRUE(spinUntil([&] { return first->recovery().startChecksDone(); }));
    }
    constexpr int copies = 10000;
    for (int i = 0; i < copies; ++i) {
        QFile file(productFolder() + QStringLiteral("/growth.json.corrupt-%1").arg(1765900000 + i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SettingsWrites writes(defaults->path());
    if (!writes.ok())
        GTEST_SKIP() << "inotify is not available here to count the settings writes";
    int duringFlood = 0;
    {
        const auto model = startModel(recoveryEnvironment());
        ASSERT_TRUE(spinUntil([&] { return model->recovery().startChecksDone(); }, 60000));
        settle();
        duringFlood = writes.count();
        EXPECT_EQ(model->recovery().keptCopies().size(), copies);
        EXPECT_EQ(model->recovery().keptCopies().last().keptAs,
                  productFolder() + QStringLiteral("/growth.json.corrupt-%1").arg(1765900000 + copies - 1));
        const QString detail = KeptCopyCard::detail(model->recovery().keptCopies());
        EXPECT_EQ(detail.count(QLatin1Char('\n')), int(KeptTelling::toldByName)) << "the rest in one line";
        EXPECT_TRUE(detail.startsWith(KeptTelling::more(copies - KeptTelling::toldByName)));
    }
    const auto told = defaults->arrayValue(RecoveryModel::Key::keptCopiesTold);
    ASSERT_TRUE(told.has_value());
    EXPECT_LE(told->size(), KeptTelling::remembered);
    EXPECT_LT(QFileInfo(defaults->path()).size(), 256 * 1024);
    const int before = writes.count();
    {
        const auto again = startModel(recoveryEnvironment());
        ASSERT_TRUE(spinUntil([&] { return again->recovery().startChecksDone(); }, 60000));
        settle();
        EXPECT_TRUE(again->recovery().keptCopies().isEmpty());
    }
    // A start writes its other settings either way: the telling adds one write.
    EXPECT_LE(duringFlood, writes.count() - before + 1);
}

// A resume or a hold that fails says why where it was asked for (the hold
// card reads it), not that the process may have just finished.
TEST_F(RecoveryRun, AFailedResumeOrHoldTellsItsReason)
{
    ASSERT_TRUE(QDir().mkpath(productFolder()));
    const QString book = productFolder() + QStringLiteral("/holds.json");
    ASSERT_TRUE(QFile::link(productFolder() + QStringLiteral("/elsewhere.json"), book));
    const auto model = startModel(recoveryEnvironment());
    model->recovery().resumeHold(QStringLiteral("4242:1:0"));
    ASSERT_TRUE(spinUntil([&] { return !model->recovery().holdProblem().isEmpty(); }));
    EXPECT_EQ(model->recovery().holdProblem(),
              QStringLiteral("Couldn't resume 4242:1:0. Couldn't read \"holds.json\": it is a symbolic link."));
    EXPECT_EQ(model->toasts().toast(), model->recovery().holdProblem());

    HoldCandidate candidate;
    candidate.id = QStringLiteral("9:1:0");
    candidate.label = QStringLiteral("jest");
    candidate.targets = {Target(QStringLiteral("9:1:0"), 9, 1, 0, 1000, QStringLiteral("/usr/bin/node"),
                                QStringLiteral("node"), 0, QString())};
    model->recovery().hold(candidate);
    ASSERT_TRUE(spinUntil([&] { return model->recovery().holdProblem().startsWith(QStringLiteral("Couldn't hold")); }));
    EXPECT_EQ(model->recovery().holdProblem(),
              QStringLiteral("Couldn't hold jest. Couldn't read \"holds.json\": it is a symbolic link."));
    EXPECT_TRUE(QFileInfo(book).isSymLink()) << "a link is never written through or moved";
}

// Another program (the watcher) holds `record` for five seconds and records it
// in the book.
bool heldByAnotherProgram(const QString &book, const ProcessRecord &record, const QDateTime &now)
{
    HoldCandidate candidate;
    candidate.id = record.id();
    candidate.label = QStringLiteral("idle_child");
    candidate.targets = {Target(record)};
    HoldBook held;
    return held.hold(candidate, now, 5) && held.save(book);
}

// A reading that comes while the book is busy is not lost: the refresh that
// runs after the book is free again takes the newest reading's time, so a
// hold that ended by then comes back at once, not one reading late.
TEST_F(RecoveryRun, AReadingWhileTheBookIsBusyIsServedWithItsOwnTime)
{
    Child child;
    ASSERT_TRUE(child.record().has_value());
    ASSERT_TRUE(QDir().mkpath(productFolder()));
    const auto model = startModel(recoveryEnvironment());
    RecoveryModel &recovery = model->recovery();
    ASSERT_TRUE(spinUntil([&] { return recovery.startChecksDone(); }));
    const QString book = recovery.fileURL(QStringLiteral("holds.json"));
    ASSERT_TRUE(heldByAnotherProgram(book, *child.record(), clock.now()));
    ASSERT_TRUE(spinUntil([&] { return processState(child.record()->pid) == QLatin1String("T"); }));
    {
        // The other program keeps the book: the refresh of the next reading waits.
        AtomicFile::Lock other(book);
        ASSERT_TRUE(other.isHeld());
        readingAfter(*model, 1);
        readingAfter(*model, 10);
    }
    EXPECT_TRUE(spinUntil([&] { return processState(child.record()->pid) != QLatin1String("T"); }, 30000))
        << "the later reading's time ended the hold";
    EXPECT_TRUE(spinUntil([&] { return recovery.holds().items.isEmpty(); }));
}

// With nothing held, a reading leaves the hold book alone until another
// program writes it; what that program held then ends on time.
TEST_F(RecoveryRun, AnEmptyHoldBookIsReadAgainOnlyOnceItChanges)
{
    Child child;
    ASSERT_TRUE(child.record().has_value());
    ASSERT_TRUE(QDir().mkpath(productFolder()));
    const auto model = startModel(recoveryEnvironment());
    RecoveryModel &recovery = model->recovery();
    ASSERT_TRUE(spinUntil([&] { return recovery.startChecksDone(); }));
    readingAfter(*model, 1);
    ASSERT_TRUE(spinUntil([&] { return !recovery.holdRefreshing(); }));
    const quint64 refreshes = recovery.holdRefreshes();
    for (int i = 0; i < 3; ++i)
        readingAfter(*model, 5);
    EXPECT_EQ(recovery.holdRefreshes(), refreshes) << "an empty, unchanged book was read again";

    ASSERT_TRUE(heldByAnotherProgram(recovery.fileURL(QStringLiteral("holds.json")), *child.record(), clock.now()));
    ASSERT_TRUE(spinUntil([&] { return processState(child.record()->pid) == QLatin1String("T"); }));
    readingAfter(*model, 10);
    EXPECT_TRUE(spinUntil([&] { return processState(child.record()->pid) != QLatin1String("T"); }, 30000))
        << "the hold another program recorded did not end";
    EXPECT_TRUE(spinUntil([&] { return recovery.holds().items.isEmpty(); }));
}

// A file that one of our stores sets aside while writing, on any thread, is
// told like one found at start.
TEST_F(RecoveryRun, AFileSetAsideOnWriteIsTold)
{
    const auto model = startModel(recoveryEnvironment());
    ASSERT_TRUE(model->recovery().keptCopies().isEmpty());
    const QString path = model->recovery().fileURL(StabilityLog::fileName);
    writeRaw(path, "{\"sessions\": 12");
    QThreadPool::globalInstance()->start([path] { StabilityLog().save(path); });
    ASSERT_TRUE(spinUntil([&] { return !model->recovery().keptCopies().isEmpty(); }));
    const KeptCopy kept = model->recovery().keptCopies()[0];
    EXPECT_EQ(kept.file, StabilityLog::fileName);
    EXPECT_EQ(readAll(kept.keptAs), QByteArray("{\"sessions\": 12"));
}

TEST_F(RecoveryRun, GrowthPointsAnotherProgramWroteAreKept)
{
    readings.set([](const QDateTime &now) {
        ProcessRecord big = process(4100, 1, QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"));
        big.footprint = 700 * MiB;
        return Collection{plainSample(now), {big}, {}, {}};
    });
    const auto model = startModel(recoveryEnvironment());
    const QString path = model->recovery().fileURL(GrowthHistory::fileName);
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(path); }));
    OffMainThread::waitForDone(30000);
    settle();

    // The watcher ran a while and added its own points.
    GrowthHistory theirs = GrowthHistory::load(path, clock);
    theirs.record({{QStringLiteral("Watched app"), 900 * MiB}}, clock.now().addSecs(100));
    ASSERT_TRUE(theirs.save(path, clock));

    readingAfter(*model, 400); // recorded, not saved yet
    readingAfter(*model, 400); // saved
    OffMainThread::waitForDone(30000);
    const GrowthHistory after = GrowthHistory::load(path, clock);
    EXPECT_TRUE(after.points.contains(QStringLiteral("Watched app")));
    EXPECT_TRUE(after.points.contains(QStringLiteral("Editor")));
}

TEST(RecoveryTools, HeavyToolsInTableOrder)
{
    const auto app = [](const char *bundleID) {
        RunningApp a;
        a.bundleID = QString::fromLatin1(bundleID);
        a.isRegular = true;
        return a;
    };
    const auto named = [](int32_t pid, const QString &name, const QString &path) {
        ProcessRecord p = process(pid, 1, path);
        p.name = name;
        return p;
    };
    const ProcessRecord claudeCode = named(10, QStringLiteral("claude"), QStringLiteral("/home/u/.local/bin/claude"));
    const ProcessRecord ollama = named(11, QStringLiteral("OLLAMA-runner"), QStringLiteral("/usr/bin/ollama-runner"));
    struct Case {
        QList<RunningApp> apps;
        QList<ProcessRecord> processes;
        QStringList expected;
    };
    // Running apps as their desktop entries name them.
    const auto entries = [](std::initializer_list<const char *> desktopIDs) {
        QList<RunningApp> apps;
        for (const char *id : desktopIDs) {
            RunningApp a;
            a.bundleID = LinuxAppIds::bundleID(QLatin1String(id)).value_or(QLatin1String(id));
            a.isRegular = true;
            apps.append(a);
        }
        return apps;
    };
    const QList<Case> cases{
        {{app("org.chromium.Chromium"), app("com.google.Chrome")}, {}, {"Chrome", "Chromium"}},
        // Every named app is one a Linux desktop entry maps to.
        {entries({"Zoom", "slack", "docker-desktop", "code", "cursor", "microsoft-edge", "brave-browser", "chromium",
                  "google-chrome"}),
         {},
         {"Chrome", "Chromium", "Brave", "Edge", "Cursor", "VS Code", "Docker", "Slack", "Zoom"}},
        // Apps without a Linux build are never named, even were their ids seen.
        {{app("com.apple.Safari"), app("com.apple.dt.Xcode"), app("company.thebrowser.Browser")}, {}, {}},
        {{app("com.anthropic.claudefordesktop"), app("com.openai.chat"), app("com.microsoft.teams2"),
          app("notion.id"), app("com.figma.Desktop"), app("com.adobe.Photoshop")},
         {},
         {}},
        {{app("com.anthropic.claudefordesktop")}, {claudeCode}, {"Claude Code"}},
        {{}, {claudeCode, claudeCode}, {"Claude Code"}},
        {{app("com.docker.docker")}, {ollama, claudeCode}, {"Docker", "Claude Code", "Ollama"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecoveryModel::tools(c.apps, c.processes), c.expected);
}

TEST(RecoveryRescue, WhatARescueAndFixAllSafeMayTouch)
{
    const auto finding = [](uint64_t bytes, Confidence confidence, std::optional<FixAction> action,
                            bool confirm = false) {
        Finding f;
        f.id = QStringLiteral("f");
        f.estimate = {bytes, confidence};
        f.needsConfirmation = confirm;
        if (action)
            f.fix = Fix{QStringLiteral("Fix"), QString(), std::nullopt, *action, MeasureScope::Names{{}}, false};
        return f;
    };
    const FixAction stop = FixAction::Terminate{{}};
    struct Case {
        Finding finding;
        bool rescuable;
        bool fixAll;
    };
    const QList<Case> cases{
        {finding(1, Confidence::measured, stop), true, true},
        {finding(0, Confidence::measured, stop), false, false},
        {finding(1, Confidence::possible, stop), false, false},
        {finding(1, Confidence::upTo, std::nullopt), false, false},
        {finding(1, Confidence::upTo, stop, true), true, false},
        {finding(1, Confidence::measured, FixAction::OllamaUnload{{"m"}}), true, true},
        {finding(1, Confidence::measured, FixAction::BrowserDiscard{"Chrome", {1}}), true, true},
        {finding(1, Confidence::measured, FixAction::QuitApp{"/opt/app", false}), true, false},
        {finding(1, Confidence::measured, FixAction::EditorSettings{"/x"}), true, false},
        {finding(1, Confidence::measured, FixAction::InstallCompanion{"Chrome"}), false, false},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RecoveryModel::isRescuable(cases[i].finding), cases[i].rescuable);
        EXPECT_EQ(RecoveryModel::qualifiesForFixAll(cases[i].finding), cases[i].fixAll);
    }
}

TEST_F(RecoveryRun, MilestonesAdvanceOneAReadingAndTheFirstIsSilent)
{
    RecoveryLedger ledger;
    ledger.lifetimeFreed = 12ull << 30;
    ledger.fixes = 1;
    ASSERT_TRUE(ledger.save(productFolder() + QStringLiteral("/ledger.json"), clock));
    const auto model = startModel(recoveryEnvironment());
    // The first reading passed 1 GiB, the second 10 GiB; 50 GiB is not reached.
    EXPECT_EQ(defaults->integerValue(RecoveryModel::Key::milestonesReached), 1);
    readingAfter(*model, 5);
    EXPECT_EQ(defaults->integerValue(RecoveryModel::Key::milestonesReached), 2);
    readingAfter(*model, 5);
    EXPECT_EQ(defaults->integerValue(RecoveryModel::Key::milestonesReached), 2);
}

} // namespace
} // namespace korvane::test
