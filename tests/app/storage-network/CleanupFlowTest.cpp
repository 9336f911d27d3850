// The developer-folder cleanup end to end on a temporary home, and its rules
// for activity, selection, review and the move's report.

#include "CleanupTestHome.h"

#include "app/model/CleanupActivity.h"
#include "core/companion/CleanupScanner.h"

#include <QDirIterator>

namespace korvane::test {
namespace {

using CleanupFlowTest = CleanupHome;

qsizetype filesUnder(const QString &folder)
{
    qsizetype n = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++n;
    return n;
}

TEST_F(CleanupFlowTest, OldFoldersMoveToTheTrashWithReceiptsAndAFolderInUseIsRefused)
{
    auto model = startAtHome();
    CleanupFlow &flow = model->cleanup();

    // A process the test started works inside the Python environment.
    QProcess *worker = startIn(path(QStringLiteral("lab/.venv/lib")));
    listProcesses({int32_t(worker->processId())});
    tick(*model);
    ASSERT_TRUE(std::any_of(model->processes().cbegin(), model->processes().cend(),
                            [&](const ProcessRecord &p) { return p.pid == int32_t(worker->processId()); }));

    scan(*model, {home(), path(QStringLiteral(".npm/_cacache"))});
    const CleanupScan &found = *flow.scan();
    const auto modules = candidate(*model, QStringLiteral("shop/node_modules"));
    const auto venv = candidate(*model, QStringLiteral("lab/.venv"));
    const auto cache = candidate(*model, QStringLiteral(".npm/_cacache"));
    const auto fresh = candidate(*model, QStringLiteral("fresh/node_modules"));
    ASSERT_TRUE(modules && venv && cache && fresh) << found.candidates.size();
    EXPECT_EQ(modules->kind, CleanupKind::dependencies);
    EXPECT_EQ(venv->kind, CleanupKind::environment);
    EXPECT_EQ(cache->kind, CleanupKind::downloadCache);
    EXPECT_TRUE(modules->complete && venv->complete && cache->complete);

    // The environment is in use; the others are free.
    EXPECT_EQ(flow.activityReason(*venv), CleanupFlow::busyReason);
    EXPECT_EQ(flow.activityReason(*venv),
              std::optional<QString>(QStringLiteral("Something is using this folder. Finish that work first.")));
    EXPECT_EQ(flow.activityReason(*modules), std::nullopt);
    EXPECT_EQ(flow.activityReason(*cache), std::nullopt);

    // Old and idle: the project's dependencies and the download cache, not
    // the busy environment nor yesterday's project.
    flow.selectOlderCleanup();
    EXPECT_EQ(flow.selection(), (QSet<QString>{modules->url, cache->url}));

    // The busy folder can't join a review.
    flow.setSelection({modules->url, cache->url, venv->url});
    flow.reviewCleanup();
    EXPECT_FALSE(flow.pendingCleanup());
    EXPECT_EQ(flow.message(), std::optional<QString>(CleanupFlow::reviewRefused));

    flow.setSelection({modules->url, cache->url});
    flow.reviewCleanup();
    ASSERT_TRUE(flow.pendingCleanup());
    EXPECT_EQ(flow.pendingCleanup()->items.size(), 2);

    // Moved with the busy one slipped in: it is checked again and skipped.
    CleanupReview review = *flow.pendingCleanup();
    review.items.append(*venv);
    flow.setPendingCleanup(std::nullopt);
    bool done = false;
    runTask(flow.moveCleanup(review), done);
    ASSERT_TRUE(spinUntil([&] { return done; }, 120000));

    ASSERT_EQ(flow.receipts().size(), 3);
    QStringList landed;
    for (int i = 0; i < 2; ++i) {
        const CleanupReceipt &receipt = flow.receipts()[i];
        EXPECT_EQ(receipt.detail, CleanupFlow::movedDetail);
        ASSERT_TRUE(receipt.trashURL);
        EXPECT_EQ(QFileInfo(*receipt.trashURL).path(), trashFiles());
        EXPECT_TRUE(QFileInfo(*receipt.trashURL).isDir());
        EXPECT_GT(receipt.bytes, 0u);
        landed.append(*receipt.trashURL);
    }
    // In review order, which is the scan's: largest first.
    const bool cacheFirst = cache->bytes > modules->bytes;
    EXPECT_EQ(flow.receipts()[cacheFirst ? 1 : 0].label, QStringLiteral("shop / node_modules"));
    EXPECT_EQ(flow.receipts()[cacheFirst ? 1 : 0].bytes, modules->bytes);
    EXPECT_EQ(flow.receipts()[cacheFirst ? 0 : 1].label, QStringLiteral(".npm / _cacache"));
    EXPECT_EQ(flow.receipts()[2].label, QStringLiteral("lab / .venv"));
    EXPECT_EQ(flow.receipts()[2].detail, CleanupFlow::skippedDetail);
    EXPECT_FALSE(flow.receipts()[2].trashURL);

    // Nothing was deleted: the contents sit in the Trash, with their records.
    EXPECT_FALSE(QFileInfo::exists(modules->url));
    EXPECT_FALSE(QFileInfo::exists(cache->url));
    EXPECT_TRUE(QFileInfo::exists(venv->url));
    EXPECT_EQ(filesUnder(landed[0]) + filesUnder(landed[1]), 4);
    EXPECT_TRUE(QFileInfo::exists(home() + QStringLiteral("/.local/share/Trash/info/")
                                  + QFileInfo(landed[0]).fileName() + QStringLiteral(".trashinfo")));

    EXPECT_EQ(flow.message(), std::optional<QString>(QStringLiteral("2 folders moved to Trash. Korvane never empties Trash.")));
    EXPECT_EQ(model->events().constLast().title, QStringLiteral("Moved folders to Trash"));
    EXPECT_EQ(model->events().constLast().detail, QStringLiteral("2 folders."));
    // Moved folders leave the list; the skipped one stays, and no selection remains.
    QStringList listed;
    for (const CleanupCandidate &c : flow.scan()->candidates)
        listed.append(c.url);
    EXPECT_FALSE(listed.contains(modules->url));
    EXPECT_FALSE(listed.contains(cache->url));
    EXPECT_TRUE(listed.contains(venv->url));
    EXPECT_TRUE(flow.selection().isEmpty());
    EXPECT_FALSE(flow.moving());
    EXPECT_FALSE(flow.cancellable());
}

QStringList sortedURLs(const CleanupScan &scan)
{
    QStringList urls;
    for (const CleanupCandidate &c : scan.candidates)
        urls.append(c.url);
    urls.sort();
    return urls;
}

// Both scans know every rule: the cache scan finds the home's projects as
// well, and a scan of the home finds the caches in its hidden folders.
TEST_F(CleanupFlowTest, EachScanFindsWhatTheOthersRulesKnow)
{
    auto model = startAtHome();
    CleanupFlow &flow = model->cleanup();
    // The other system's IDE build folder is no root here, even when a copied home holds one.
    ASSERT_TRUE(QDir(home()).mkpath(QStringLiteral("Library/Developer/Xcode/DerivedData/A/Build/Products")));
    const QStringList everything = {path(QStringLiteral(".npm/_cacache")), path(QStringLiteral("fresh/node_modules")),
                                    path(QStringLiteral("lab/.venv")), path(QStringLiteral("shop/node_modules"))};

    flow.scanDeveloperCaches();
    ASSERT_TRUE(spinUntil([&] { return !flow.scanning(); }, 60000));
    ASSERT_TRUE(flow.scan().has_value());
    EXPECT_EQ(sortedURLs(*flow.scan()), everything);
    EXPECT_EQ(candidate(*model, QStringLiteral(".npm/_cacache"))->kind, CleanupKind::downloadCache);

    scan(*model, {home()});
    EXPECT_EQ(sortedURLs(*flow.scan()), everything);
}

// Results of a folder scan and of a cache scan stay side by side; a new scan
// replaces only the results of its own kind, and measuring one folder again
// replaces only that folder.
TEST_F(CleanupFlowTest, BothScansResultsStayUntilANewScanOfTheSameKind)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString outside = QDir(elsewhere.path()).canonicalPath();
    for (const char *file : {"app/package.json", "app/package-lock.json", "app/node_modules/a.js"}) {
        const QString at = outside + QLatin1Char('/') + QLatin1String(file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at).path()));
        QFile out(at);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("{}");
    }
    const QString outsideModules = outside + QStringLiteral("/app/node_modules");

    auto model = startAtHome();
    CleanupFlow &flow = model->cleanup();
    scan(*model, {outside});
    ASSERT_EQ(sortedURLs(*flow.scan()), QStringList{outsideModules});
    flow.setSelection({outsideModules});

    // The cache scan adds its findings; the folder scan's stay, selected.
    flow.scanDeveloperCaches();
    ASSERT_TRUE(spinUntil([&] { return !flow.scanning(); }, 60000));
    EXPECT_EQ(flow.scan()->candidates.size(), 5u);
    EXPECT_TRUE(candidate(*model, QStringLiteral(".npm/_cacache")).has_value());
    EXPECT_TRUE(sortedURLs(*flow.scan()).contains(outsideModules));
    EXPECT_EQ(flow.selection(), QSet<QString>{outsideModules});
    // Largest first across both.
    for (size_t i = 1; i < flow.scan()->candidates.size(); ++i)
        EXPECT_GE(flow.scan()->candidates[i - 1].bytes, flow.scan()->candidates[i].bytes);

    // Measuring one folder again leaves every other result where it was.
    const std::optional<CleanupCandidate> venv = candidate(*model, QStringLiteral("lab/.venv"));
    ASSERT_TRUE(venv);
    flow.scanDisk({venv->url}, true);
    ASSERT_TRUE(spinUntil([&] { return !flow.scanning(); }, 60000));
    EXPECT_EQ(flow.scan()->candidates.size(), 5u);
    EXPECT_EQ(candidate(*model, QStringLiteral("lab/.venv"))->bytes, venv->bytes);
    EXPECT_EQ(flow.selection(), QSet<QString>{outsideModules});

    // A new folder scan replaces the previous folder scan's results (and
    // their selection); the cache scan's stay.
    scan(*model, {path(QStringLiteral("shop"))});
    EXPECT_FALSE(sortedURLs(*flow.scan()).contains(outsideModules));
    EXPECT_EQ(flow.scan()->candidates.size(), 4u);
    EXPECT_TRUE(flow.selection().isEmpty());

    // A new cache scan replaces the previous cache scan's results.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral(".cache/pip/http"))));
    flow.scanDeveloperCaches();
    ASSERT_TRUE(spinUntil([&] { return !flow.scanning(); }, 60000));
    EXPECT_EQ(flow.scan()->candidates.size(), 5u);
    EXPECT_TRUE(candidate(*model, QStringLiteral(".cache/pip")).has_value());
}

TEST_F(CleanupFlowTest, SelectOldFoldersSaysWhenNoneQualifies)
{
    auto model = startAtHome();
    CleanupFlow &flow = model->cleanup();
    listProcesses({int32_t(::getpid())});
    tick(*model);
    // Yesterday's project only: nothing has been left alone for 30 days.
    scan(*model, {path(QStringLiteral("fresh"))});
    ASSERT_EQ(flow.scan()->candidates.size(), 1u);
    flow.setSelection({flow.scan()->candidates[0].url});
    flow.selectOlderCleanup();
    EXPECT_TRUE(flow.selection().isEmpty());
    const std::optional<QString> none(QStringLiteral(
        "No folders qualify: none is unchanged for 30 days, fully checked and free of related work."));
    EXPECT_EQ(flow.message(), none);

    // An old project joins the results: now one qualifies, and the sentence goes.
    flow.scanDeveloperCaches();
    ASSERT_TRUE(spinUntil([&] { return !flow.scanning(); }, 60000));
    model->setPaused(true);
    flow.selectOlderCleanup();
    EXPECT_EQ(flow.message(), none); // paused readings: nothing may be selected
    model->setPaused(false);
    tick(*model);
    flow.selectOlderCleanup();
    EXPECT_TRUE(flow.selection().contains(path(QStringLiteral("shop/node_modules"))));
    EXPECT_FALSE(flow.selection().contains(path(QStringLiteral("fresh/node_modules"))));
    EXPECT_EQ(flow.message(), std::nullopt);
}

TEST_F(CleanupFlowTest, StaleReadingsBlockEverySelectionAndSecondScansAreIgnored)
{
    auto model = startAtHome();
    CleanupFlow &flow = model->cleanup();
    scan(*model, {home()});
    ASSERT_EQ(flow.scan()->candidates.size(), 4u);

    // A second request while one runs does nothing (a tiny home may be
    // walked before the first request even returns).
    flow.scanDisk({home()}, false);
    if (flow.scanning())
        flow.scanDisk({path(QStringLiteral("shop"))}, false);
    ASSERT_TRUE(spinUntil([&] { return !flow.scanning(); }, 60000));
    EXPECT_EQ(flow.scan()->candidates.size(), 4u);

    model->setPaused(true);
    for (const CleanupCandidate &c : flow.scan()->candidates)
        EXPECT_EQ(flow.activityReason(c), CleanupFlow::staleReason);
    flow.selectOlderCleanup();
    EXPECT_TRUE(flow.selection().isEmpty());
    flow.setSelection({flow.scan()->candidates[0].url});
    flow.reviewCleanup();
    EXPECT_FALSE(flow.pendingCleanup());
    EXPECT_EQ(flow.message(), std::optional<QString>(CleanupFlow::reviewRefused));
}

// A fresh reading whose process table failed lists no process at all: that
// proves nothing is working in a folder, so nothing may be moved.
TEST_F(CleanupFlowTest, AnEmptyProcessListBlocksEverySelectionAsUnavailableActivity)
{
    auto model = startAtHome();
    CleanupFlow &flow = model->cleanup();
    scan(*model, {home()});
    ASSERT_EQ(flow.scan()->candidates.size(), 4u);
    listProcesses({});
    tick(*model);
    ASSERT_TRUE(model->readingsAreFresh());
    ASSERT_TRUE(model->processes().isEmpty());
    for (const CleanupCandidate &c : flow.scan()->candidates)
        EXPECT_EQ(flow.activityReason(c), CleanupFlow::staleReason);
    flow.selectOlderCleanup();
    EXPECT_TRUE(flow.selection().isEmpty());
}

TEST_F(CleanupFlowTest, AStoppedScanKeepsWhatItFoundAndSaysNothingWasMoved)
{
    auto model = startAtHome();
    CleanupFlow &flow = model->cleanup();
    // Enough folders that the walk is still going when it is stopped.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(QDir(home()).mkpath(QStringLiteral("many/%1/a/b").arg(i)));
    flow.scanDisk({home()}, false);
    // A walk that ended before the stop reached it was not stopped.
    const bool reached = flow.scanning();
    flow.stopScan();
    ASSERT_TRUE(spinUntil([&] { return !flow.scanning(); }, 60000));
    EXPECT_TRUE(flow.scan().has_value());
    EXPECT_EQ(flow.message(), reached ? std::optional<QString>(CleanupFlow::scanStopped) : std::nullopt);
    EXPECT_TRUE(flow.selection().isEmpty());
}

// A move stopped after its first folder, with the Trash faked.
TEST_F(CleanupFlowTest, AStoppedMoveReportsOnlyWhatMoved)
{
    QList<QString> asked;
    AppModel::Environment env = homeEnvironment();
    CleanupFlow *flowPointer = nullptr;
    env.cleanup.move = [&](CleanupCandidate candidate, std::shared_ptr<const CleanupCancellation>,
                           std::function<bool()> allowed) -> QCoro::Task<CleanupMoveResult> {
        asked.append(candidate.url);
        // No scan starts while a move runs.
        flowPointer->scanDisk({candidate.url}, false);
        EXPECT_FALSE(flowPointer->scanning());
        const bool ok = allowed();
        // The user presses stop while the first folder moves.
        flowPointer->stopMove();
        co_return ok ? CleanupMoveResult::moved(QStringLiteral("/trash/") + candidate.url.section('/', -1))
                     : CleanupMoveResult::skipped();
    };
    auto model = start(env);
    flowPointer = &model->cleanup();
    CleanupFlow &flow = model->cleanup();
    // A reading that lists processes (this test's own, at work elsewhere):
    // an empty list would refuse every move.
    listProcesses({int32_t(::getpid())});
    tick(*model);
    scan(*model, {home()});
    ASSERT_GE(flow.scan()->candidates.size(), 3u);
    const size_t listed = flow.scan()->candidates.size();
    QList<CleanupCandidate> three(flow.scan()->candidates.begin(), flow.scan()->candidates.begin() + 3);
    QSet<QString> paths;
    for (const CleanupCandidate &c : three)
        paths.insert(c.url);
    flow.setSelection(paths);

    bool done = false;
    runTask(flow.moveCleanup(CleanupReview{QUuid::createUuid(), three}), done);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(asked.size(), 1);
    ASSERT_EQ(flow.receipts().size(), 1);
    EXPECT_EQ(flow.message(), std::optional<QString>(QStringLiteral(
                                  "1 folder moved to Trash. Remaining moves were stopped. Korvane never empties Trash.")));
    EXPECT_EQ(model->events().constLast().detail, QStringLiteral("1 folder."));
    EXPECT_EQ(flow.selection().size(), 2);
    EXPECT_EQ(flow.scan()->candidates.size(), listed - 1);
    EXPECT_TRUE(flow.stopRequested());
}

TEST_F(CleanupFlowTest, AMoveWhereEverythingIsSkippedAddsNoEvent)
{
    AppModel::Environment env = homeEnvironment();
    env.cleanup.move = [](CleanupCandidate, std::shared_ptr<const CleanupCancellation>,
                          std::function<bool()>) -> QCoro::Task<CleanupMoveResult> {
        co_return CleanupMoveResult::skipped();
    };
    auto model = start(env);
    CleanupFlow &flow = model->cleanup();
    scan(*model, {home()});
    const std::vector<CleanupCandidate> before = flow.scan()->candidates;
    const qsizetype events = model->events().size();
    flow.setSelection({before[0].url});
    bool done = false;
    runTask(flow.moveCleanup(CleanupReview{QUuid::createUuid(), {before[0]}}), done);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(flow.message(), std::optional<QString>(QStringLiteral("0 folders moved to Trash. Korvane never empties Trash.")));
    EXPECT_EQ(model->events().size(), events);
    EXPECT_EQ(flow.scan()->candidates.size(), before.size());
    EXPECT_TRUE(flow.selection().isEmpty());
}

// Who counts as using a folder.
TEST(CleanupActivity, RulesByKind)
{
    auto candidate = [](CleanupKind kind, const QString &url, const QString &project, const QString &evidence = {}) {
        CleanupCandidate c;
        c.kind = kind;
        c.url = url;
        c.project = project;
        c.evidence = evidence;
        c.complete = true;
        return c;
    };
    auto proc = [](const QString &name, const QString &path, const QString &cwd, const QString &signature = {}) {
        ProcessRecord p = process(500, 1, path);
        p.name = name;
        p.cwd = cwd;
        p.signature = signature;
        return p;
    };
    auto otherUser = [](ProcessRecord p) {
        p.uid = 1001;
        return p;
    };
    const CleanupCandidate modules = candidate(CleanupKind::dependencies, "/h/app/node_modules", "/h/app");
    const CleanupCandidate swiftBuild = candidate(CleanupKind::buildCache, "/h/pkg/.build", "/h/pkg");
    const CleanupCandidate otherCache = candidate(CleanupKind::downloadCache, "/h/.cache/yarn", "/h/.cache");

    struct Case {
        const char *what;
        ProcessRecord process;
        CleanupCandidate candidate;
        bool using_;
    };
    const QList<Case> cases = {
        {"terminal inside the project", proc("bash", "/usr/bin/bash", "/h/app/src"), modules, true},
        {"terminal elsewhere", proc("bash", "/usr/bin/bash", "/h/other"), modules, false},
        {"no working folder", proc("bash", "/usr/bin/bash", ""), modules, false},
        {"binary inside the folder", proc("esbuild", "/h/app/node_modules/.bin/esbuild", "/"), modules, true},
        {"sibling with a shared prefix", proc("bash", "/usr/bin/bash", "/h/app2"), modules, false},
        {"swift-build elsewhere", proc("swift-build", "/usr/bin/swift-build", "/tmp"), swiftBuild, true},
        {"sourcekit-lsp elsewhere", proc("sourcekit-lsp", "/usr/bin/sourcekit-lsp", "/tmp"), swiftBuild, true},
        {"a compiler elsewhere does not", proc("clang", "/usr/bin/clang", "/tmp"), swiftBuild, false},
        {"npm writes any unknown cache", proc("npm", "/usr/bin/npm", "/tmp", "npm install"), otherCache, true},
        {"pip writes any unknown cache", proc("pip", "/usr/bin/pip", "/tmp", "pip install x"), otherCache, true},
        {"an editor does not", proc("vim", "/usr/bin/vim", "/h/.cache"), otherCache, false},
        {"working inside the cache", proc("vim", "/usr/bin/vim", "/h/.cache/yarn/v6"), otherCache, true},
        {"another user's npm does not", otherUser(proc("npm", "/usr/bin/npm", "/tmp", "npm install")), otherCache, false},
        {"another user's swift-build does not", otherUser(proc("swift-build", "/usr/bin/swift-build", "/tmp")), swiftBuild,
         false},
        {"another user working inside the cache", otherUser(proc("vim", "/usr/bin/vim", "/h/.cache/yarn/v6")), otherCache,
         true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CleanupActivity::isUsing(c.process, c.candidate, 1000), c.using_) << c.what;
}

TEST(CleanupSummary, WordsCountAndStop)
{
    EXPECT_EQ(CleanupFlow::summary(1, false), QStringLiteral("1 folder moved to Trash. Korvane never empties Trash."));
    EXPECT_EQ(CleanupFlow::summary(0, true),
              QStringLiteral("0 folders moved to Trash. Remaining moves were stopped. Korvane never empties Trash."));
    EXPECT_EQ(CleanupFlow::summary(3, false), QStringLiteral("3 folders moved to Trash. Korvane never empties Trash."));
}

} // namespace
} // namespace korvane::test
