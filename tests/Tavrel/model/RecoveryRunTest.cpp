// The fix model on a fake clock: the run's phases and its receipt, a fix
// while monitoring is paused, the ledger's saves, growth recording beside
// another writer, and the small pure parts.
#include "RecoveryFixture.h"

#include "TavrelCore/diagnosis/LinuxAppIds.h"
#include "TavrelCore/sampling/Display.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvane::test {
namespace {

using Phase = FixRun::Phase::Case;
constexpr uint64_t MiB = 1ull << 20;

// A finding that stops the child, re-checked as itself.
Finding stopFinding(const ProcessRecord &record, bool restarts)
{
    // The fix ends the record's process and measures that same process. The estimate is the
    // record's footprint, or 0 when it has none, and restarts picks the longer settle time.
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
        // Each reading asks anew whether the child lives, so its memory drops out of the readings
        // once the fix has stopped it. The child is held by reference and must outlive the model;
        // the tests declare it first.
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
        // No detector made this finding, so the re-check hands it back as it is and the fix goes
        // ahead.
        const RecoveryModel::Revalidate same = [](const Finding &f, const Snapshot &) { return f; };
        bool done = false;
        runTask(model.recovery().fix(finding, false, false, same), done);
        // A failing ASSERT leaves only this helper and not the test, so callers check the phase
        // next.
        ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
    }
};

// Counted from the fix, on the fake clock: a first measurement at 10 seconds writes an unconfirmed
// receipt, and a second at the settle time, 60 seconds or 120 for a fix that restarts something,
// confirms it. Each boundary is tested one second before and at the moment itself.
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
        // A folder for each pass, so the second doesn't load the first one's ledger and start with
        // a receipt in it.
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

        // 10 seconds have passed, so this leads to 59 (10 + 49) or 119 (10 + 109), one short of
        // the settle time.
        readingAfter(*model, c.settle - 11);
        EXPECT_EQ(phaseOf(*model), Phase::confirming);
        readingAfter(*model, 1);
        EXPECT_EQ(phaseOf(*model), Phase::done);
        const Receipt receipt = model->recovery().ledger().receipts.value(0);
        EXPECT_TRUE(receipt.confirmed);
        // 600 MiB before and nothing after, as the process has left the readings.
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
    // Paused before the fix starts, so the run can't lean on a regular tick for either
    // measurement.
    model->setPaused(true);
    ProcessRecord shown = *child.record();
    shown.footprint = 600 * MiB;
    startFix(*model, stopFinding(shown, false));
    ASSERT_EQ(phaseOf(*model), Phase::measuring);
    // Taken as a baseline to show that the first measurement costs just one scan.
    const qint64 scans = model->recovery().scans();

    // No tick comes while paused: the run takes its own readings when due.
    const auto notInterval = [&](double s) { return s != model->interval(); };
    // The filter passes over sleeps as long as the regular interval, which leaves the run's own
    // wait. That wait has to be there before it can be released, hence the poll.
    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(notInterval); }));
    clock.advance(10);
    sleeps.release(notInterval);
    ASSERT_TRUE(spinUntil([&] { return phaseOf(*model) == Phase::confirming; }));
    EXPECT_EQ(model->recovery().scans(), scans + 1);

    ASSERT_TRUE(spinUntil([&] { return sleeps.waiting(notInterval); }));
    // 10 + 50 makes 60, the settle time of a fix that restarts nothing.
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
    // Written before the model starts, because it reads its ledger at start.
    ASSERT_TRUE(ledger.save(productFolder() + QStringLiteral("/ledger.json"), clock));
    const auto model = startModel(recoveryEnvironment());
    ASSERT_EQ(model->recovery().ledger().receipts.size(), 1);
    for (int i = 0; i < 40; ++i) {
        // A second for each change gives each mark its own time, so the fortieth can be told from
        // the ones before.
        clock.advance(1);
        model->recovery().markUndone(receipt.id);
    }
    // Saves run on pool threads, and the file is read only when they are done.
    QThreadPool::globalInstance()->waitForDone(30000);
    const RecoveryLedger stored = RecoveryLedger::load(productFolder() + QStringLiteral("/ledger.json"), clock);
    ASSERT_EQ(stored.receipts.size(), 1);
    // Only the last mark carries the present time; an older save that landed last would show an
    // earlier one.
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
    // Compared only up to the suffix, which varies.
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
    // Has a similar suffix but doesn't belong to a store, so it must not be told; the count of 1
    // below checks that.
    writeRaw(productFolder() + QStringLiteral("/notes.corrupt-x"), "not one of ours");
    {
        // The inner block destroys the first model before the second starts, as when the program
        // is closed and opened again.
        const auto model = startModel(recoveryEnvironment());
        ASSERT_EQ(model->recovery().keptCopies().size(), 1);
        EXPECT_EQ(model->recovery().keptCopies()[0], (KeptCopy{QStringLiteral("holds.json"), aside, false}));
        EXPECT_EQ(model->toast(), model->recovery().keptCopies()[0].text());
    }
    const auto again = startModel(recoveryEnvironment());
    EXPECT_TRUE(again->recovery().keptCopies().isEmpty());
}

// A file that one of our stores sets aside while writing, on any thread, is
// told like one found at start.
TEST_F(RecoveryRun, AFileSetAsideOnWriteIsTold)
{
    const auto model = startModel(recoveryEnvironment());
    // Shows that the copy seen later comes from the write and not from the start.
    ASSERT_TRUE(model->recovery().keptCopies().isEmpty());
    const QString path = model->recovery().fileURL(StabilityLog::fileName);
    writeRaw(path, "{\"sessions\": 12");
    // The save meets unreadable content in its way and sets it aside on a pool thread. The news
    // must cross to the model's thread, so the test polls for it.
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
    // No save of the model may be under way when the test writes the same file itself, so the pool
    // is emptied and the model left to settle.
    QThreadPool::globalInstance()->waitForDone(30000);
    settle();

    // The watcher ran a while and added its own points.
    GrowthHistory theirs = GrowthHistory::load(path, clock);
    // The model read its history before these points existed and knows nothing of them.
    theirs.record({{QStringLiteral("Watched app"), 900 * MiB}}, clock.now().addSecs(100));
    ASSERT_TRUE(theirs.save(path, clock));

    readingAfter(*model, 400); // recorded, not saved yet
    // That makes 800 seconds in all. The save has to join the model's points with those in the
    // file, or the ones written by the test would be lost.
    readingAfter(*model, 400); // saved
    QThreadPool::globalInstance()->waitForDone(30000);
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
    // Differs from the listed name in case and by a suffix, and is recognised all the same.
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
            // An id without a mapping stays as it is, and would then be missing from the expected
            // names.
            a.bundleID = LinuxAppIds::bundleID(QLatin1String(id)).value_or(QLatin1String(id));
            a.isRegular = true;
            apps.append(a);
        }
        return apps;
    };
    // Names come out in the table's order whatever the order put in: two browsers given one way
    // round come out the other way. Two processes of one tool give one name, and a desktop app
    // doesn't count as the command-line tool of the same maker.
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
    // Without targets, because the expected answers turn on the kind of action, the estimate and
    // the confirmation.
    const FixAction stop = FixAction::Terminate{{}};
    struct Case {
        Finding finding;
        bool rescuable;
        bool fixAll;
    };
    // Zero bytes, a merely possible estimate or no fix at all rule out both uses, as does
    // installing a companion. A needed confirmation, quitting an app and changing editor settings
    // rule out only the fix-all. In these rows whatever qualifies for the fix-all is also
    // rescuable.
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
    // 12 GiB passes two milestones at once, yet the count goes up by one with each reading: 1
    // after the start, then 2, and it stays there.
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
