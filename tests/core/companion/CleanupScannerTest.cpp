/*
 * Builds small folder trees in a temporary home and checks what the cleanup scanner recognises,
 * how it measures and sorts its finds, and when it reports a scan as incomplete or a find as
 * changed. For the fixture's tests, SetUp() points HOME at a new folder, make() fills it from
 * relative paths, scan() runs the scanner with its ordinary budget, and urls() reduces the result
 * to paths in their original order. The budget test calls the scanner directly to pass tight
 * limits, a cancelled token or a stepping clock. Files on disk are the only input, so the order in
 * which a test creates and changes them matters.
 */
#include "core/companion/CleanupScanner.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using namespace korvane;

namespace {

// A clock whose every reading is one second after the last: time budgets run
// out after a known number of checks, without sleeping.
class SteppingClock final : public Clock {
public:
    // Stays fixed; only uptime() advances, so elapsed time must be taken from there.
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC); }
    // The first reading is 1.0, the next 2.0. The method is const, which is why the counter is
    // mutable.
    double uptime() const override { return m_uptime += 1.0; }
    void sleep(double) override {}

private:
    mutable double m_uptime = 0;
};

// A temporary home folder that HOME points at while the test runs.
class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The system's temporary folder may itself lie behind a symbolic link. The scanner rejects
        // paths that pass through links and reports resolved ones, so the home has to be resolved
        // before paths are built from it.
        m_home = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(m_home));
        m_environment.set("HOME", QFile::encodeName(m_home));
    }

    QString at(const QString &relative) const { return m_home + QLatin1Char('/') + relative; }

    // Entries ending in "/" are folders; others are files with a few bytes
    // (or `size` bytes), their folders made as needed.
    void make(const std::vector<QString> &entries, qsizetype size = 16) const
    {
        // The size applies to every file in one call, so a tree with files of different sizes
        // takes several calls.
        for (const QString &entry : entries) {
            if (entry.endsWith(QLatin1Char('/'))) {
                ASSERT_TRUE(QDir().mkpath(at(entry)));
                continue;
            }
            ASSERT_TRUE(QDir().mkpath(QFileInfo(at(entry)).path()));
            test::writeRaw(at(entry), QByteArray(size, 'x'));
        }
    }

    // Unpacks the budget into the scanner's argument order: walk seconds, walk entries, seconds
    // per measurement, entries per measurement, and seconds for all measurements together.
    CleanupScan scan(const QStringList &roots, const CleanupCancellation &token = {},
                     CleanupScanner::Budget budget = CleanupScanner::ordinaryScan) const
    {
        return CleanupScanner::scan(roots, token, budget.seconds, budget.limit, budget.measureSeconds,
                                    budget.measureLimit, budget.totalMeasureSeconds);
    }

    static QStringList urls(const CleanupScan &result)
    {
        QStringList list;
        for (const CleanupCandidate &candidate : result.candidates)
            list << candidate.url;
        return list;
    }

    QTemporaryDir m_dir;
    QString m_home;
    test::ScopedEnvironment m_environment;
};

const QString npmCache = QStringLiteral(".npm/_cacache");
// These texts are compared whole with what the scanner attaches to a find, so a rewording there
// has to be repeated here.
const QString depsEvidence = QStringLiteral("Project manifest and dependency lockfile found beside this folder.");
const QString venvEvidence = QStringLiteral("Python environment marker and project dependency record found.");
const QString webEvidence = QStringLiteral("Recognized completed web build beside a project manifest.");
const QString swiftEvidence = QStringLiteral(
    "Swift package build folder beside its manifest. Downloaded dependencies may also need to be fetched again.");
const QString cacheEvidence = QStringLiteral("Recognized package-download cache. This is shared across projects.");

} // namespace

TEST_F(ScannerTest, RecognisesEachKindByItsEvidenceAndNothingWithoutIt)
{
    // An empty kind means that no rule may match the folder; the evidence is then not compared.
    struct Case {
        const char *name;
        std::vector<QString> entries;
        QString folder;
        std::optional<CleanupKind> kind;
        QString evidence;
    };
    const QString derived = QStringLiteral("Library/Developer/Xcode/DerivedData/App-abc/");
    const std::vector<Case> cases = {
        {"npm lockfile", {"a/package.json", "a/package-lock.json", "a/node_modules/"}, "a/node_modules",
         CleanupKind::dependencies, depsEvidence},
        {"last lockfile in the list", {"b/package.json", "b/bun.lockb", "b/node_modules/"}, "b/node_modules",
         CleanupKind::dependencies, depsEvidence},
        {"manifest without lockfile", {"c/package.json", "c/node_modules/"}, "c/node_modules", std::nullopt, {}},
        {"lockfile that is a folder", {"d/package.json", "d/yarn.lock/", "d/node_modules/"}, "d/node_modules",
         std::nullopt, {}},
        {"venv with a record", {"e/pyproject.toml", "e/.venv/pyvenv.cfg"}, "e/.venv", CleanupKind::environment,
         venvEvidence},
        {"plain-named venv", {"f/Pipfile", "f/venv/pyvenv.cfg"}, "f/venv", CleanupKind::environment, venvEvidence},
        {"venv without a record", {"g/.venv/pyvenv.cfg"}, "g/.venv", std::nullopt, {}},
        {"venv without its marker", {"h/requirements.txt", "h/.venv/"}, "h/.venv", std::nullopt, {}},
        {"finished web build", {"i/package.json", "i/.next/BUILD_ID"}, "i/.next", CleanupKind::buildCache,
         webEvidence},
        {"unfinished web build", {"j/package.json", "j/.next/cache/"}, "j/.next", std::nullopt, {}},
        {"swift build", {"k/Package.swift", "k/.build/"}, "k/.build", CleanupKind::buildCache, swiftEvidence},
        {"npm cache", {".npm/_cacache/"}, ".npm/_cacache", CleanupKind::downloadCache, cacheEvidence},
        {"pip cache", {".cache/pip/"}, ".cache/pip", CleanupKind::downloadCache, cacheEvidence},
        {"uv cache", {".cache/uv/"}, ".cache/uv", CleanupKind::downloadCache, cacheEvidence},
        // That IDE never runs here: its folders in a home are ordinary folders.
        {"derived build", {derived + "Build/"}, derived + "Build", std::nullopt, {}},
        {"derived index", {derived + "Index.noindex/"}, derived + "Index.noindex", std::nullopt, {}},
        {"Build elsewhere", {"l/m/Build/"}, "l/m/Build", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases add to one shared home, so the project cases each use a folder of their own.
        // Reusing one could supply the evidence that another case means to leave out.
        make(c.entries);
        const std::optional<CleanupScanner::Rule> rule = CleanupScanner::rule(at(c.folder));
        // Has to stop the test on a mismatch: the block below reads the expected kind, which is
        // empty in the cases that expect no rule.
        ASSERT_EQ(rule.has_value(), c.kind.has_value());
        if (rule) {
            EXPECT_EQ(rule->kind, *c.kind);
            EXPECT_EQ(rule->evidence, c.evidence);
        }
    }

    // A link to a lockfile is not a lockfile.
    make({"n/package.json", "n/node_modules/", "elsewhere/yarn.lock"});
    // The manifest and the folder are both in place, so the link is the only thing that can make
    // the rule fail.
    ASSERT_EQ(::symlink(QFile::encodeName(at("elsewhere/yarn.lock")).constData(),
                        QFile::encodeName(at("n/yarn.lock")).constData()),
              0);
    EXPECT_FALSE(CleanupScanner::rule(at("n/node_modules")));
}

TEST_F(ScannerTest, WalksTheTreeMeasuresWhatItRecognisesAndSortsLargestFirst)
{
    // The nested node_modules under proj belongs to the find around it and is not listed again. In
    // nodeps the lockfile is missing, so its node_modules is no find, yet it is still not entered:
    // the complete project inside must stay unreported.
    make({"proj/package.json", "proj/package-lock.json", "proj/node_modules/b/node_modules/",
          "proj/src/.git/HEAD", "py/pyproject.toml", "py/.venv/pyvenv.cfg",
          "web/package.json", "web/.next/BUILD_ID",
          // Walked into: ".next" is an allowed hidden name, and this one is no build.
          "other/.next/inner/package.json", "other/.next/inner/yarn.lock",
          // Never walked into: skipped names and other hidden folders.
          "vendor/x/package.json", "vendor/x/yarn.lock", "vendor/x/node_modules/",
          ".hidden/x/package.json", ".hidden/x/yarn.lock", ".hidden/x/node_modules/",
          "nodeps/package.json", "nodeps/node_modules/y/package.json", "nodeps/node_modules/y/yarn.lock",
          "nodeps/node_modules/y/node_modules/"});
    // The sizes 64, 32 and 16 KiB fix the order of the first three finds. The small build marker
    // then puts web/.next ahead of the last, empty node_modules.
    make({"proj/node_modules/a/index.js"}, 64 * 1024);
    make({".cache/pip/http/blob"}, 16 * 1024);
    make({"py/.venv/lib/site.py"}, 32 * 1024);
    make({"other/.next/inner/node_modules/"});

    // The roots overlap: the home contains both of the others. Each find must still appear once,
    // and the pip cache keeps its own root as its scope although the home reaches it too.
    const QStringList roots = {at(".cache/pip"), m_home, at("proj/node_modules/b")};
    const CleanupScan result = scan(roots);

    EXPECT_FALSE(result.incomplete);
    EXPECT_EQ(urls(result), (QStringList{at("proj/node_modules"), at("py/.venv"), at(".cache/pip"),
                                         at("web/.next"), at("other/.next/inner/node_modules")}));
    const CleanupCandidate &deps = result.candidates.front();
    EXPECT_EQ(deps.project, at("proj"));
    EXPECT_EQ(deps.scope, m_home);
    EXPECT_EQ(deps.kind, CleanupKind::dependencies);
    EXPECT_EQ(deps.evidence, depsEvidence);
    EXPECT_TRUE(deps.complete);
    // Only a lower bound, because the space taken by folders and partly filled blocks depends on
    // the file system.
    EXPECT_GE(deps.bytes, 64u * 1024u);
    EXPECT_EQ(deps.files, 5); // the folder itself, a, a/index.js, b, b/node_modules
    EXPECT_EQ(deps.identity, *CleanupScanner::identity(at("proj/node_modules")));
    EXPECT_GT(deps.newest, QDateTime::currentDateTimeUtc().addSecs(-600));
    EXPECT_EQ(result.candidates[2].scope, at(".cache/pip"));
    // A candidate's file count includes its own folder, so one is taken off each: 5 becomes 4 for
    // proj/node_modules. The visited total must exceed the sum because it also counts entries met
    // while walking.
    qint64 measured = 0;
    for (const CleanupCandidate &candidate : result.candidates)
        measured += candidate.files - 1;
    EXPECT_GT(result.visited, measured);
}

// One rule set for both scans: a walk of the home takes the way to the known
// caches in its hidden folders, and no other way through them.
TEST_F(ScannerTest, AWalkOfTheHomeReachesTheKnownCachesAndNothingElseHidden)
{
    // The projects beside the caches have both manifest and lockfile, so they would be reported if
    // the walk went into those folders. Their absence shows that it doesn't.
    make({"proj/package.json", "proj/yarn.lock", "proj/node_modules/x.js", ".npm/_cacache/index-v5/entry",
          ".cache/pip/http/blob", ".cache/uv/wheels/w",
          // Beside the caches, inside the same hidden folders: not walked.
          ".npm/_npx/abc/package.json", ".npm/_npx/abc/package-lock.json", ".npm/_npx/abc/node_modules/y.js",
          ".cache/tool/p/package.json", ".cache/tool/p/yarn.lock", ".cache/tool/p/node_modules/z.js",
          ".local/share/p/package.json", ".local/share/p/yarn.lock", ".local/share/p/node_modules/z.js"});

    const CleanupScan result = scan({m_home});
    QStringList found = urls(result);
    // Sorted by name because these small finds may tie or change places by size, depending on the
    // file system.
    found.sort();
    EXPECT_EQ(found, (QStringList{at(".cache/pip"), at(".cache/uv"), at(".npm/_cacache"), at("proj/node_modules")}));
    // Here the home is the only root, so the caches carry it as their scope too, unlike a cache
    // that is passed as a root itself.
    for (const CleanupCandidate &candidate : result.candidates)
        EXPECT_EQ(candidate.scope, m_home);
    EXPECT_FALSE(result.incomplete);

    // A chosen folder inside the home that holds no cache walks as before.
    EXPECT_EQ(urls(scan({at(".cache/tool")})), QStringList{at(".cache/tool/p/node_modules")});
}

TEST_F(ScannerTest, CountsHardLinkedFilesOnceAndNeverFollowsLinks)
{
    make({"one/package.json", "one/yarn.lock", "two/package.json", "two/yarn.lock"});
    // Both projects get a file of the same size, so the first serves as the measure for the
    // second, which gains only a hard link and a symbolic link.
    make({"one/node_modules/f", "two/node_modules/f", "outside/big"}, 256 * 1024);
    ASSERT_EQ(::link(QFile::encodeName(at("two/node_modules/f")).constData(),
                     QFile::encodeName(at("two/node_modules/g")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(at("outside")).constData(),
                        QFile::encodeName(at("two/node_modules/out")).constData()),
              0);

    const CleanupScan result = scan({at("one"), at("two")});
    ASSERT_EQ(result.candidates.size(), 2u);
    // The two sizes can be equal when the symbolic link takes no blocks, so the candidates are
    // told apart by path and not by position.
    const CleanupCandidate &one = result.candidates[0].url == at("one/node_modules") ? result.candidates[0]
                                                                                       : result.candidates[1];
    const CleanupCandidate &two = &one == &result.candidates[0] ? result.candidates[1] : result.candidates[0];
    EXPECT_EQ(one.files, 2);
    EXPECT_EQ(two.files, 4); // the folder, f, its second name g, and the link itself
    struct stat link {};
    ASSERT_EQ(::lstat(QFile::encodeName(at("two/node_modules/out")).constData(), &link), 0);
    // st_blocks counts units of 512 bytes. Counting the hard link twice or following the symbolic
    // link would each add about 256 KiB and break the equality.
    EXPECT_EQ(two.bytes, one.bytes + uint64_t(link.st_blocks) * 512u);
    EXPECT_TRUE(two.complete);
}

TEST_F(ScannerTest, BudgetsLimitsAndCancellationMarkTheScanIncomplete)
{
    make({"p/package.json", "p/yarn.lock", "p/node_modules/a/b/c", "q/r/s/t"});

    // The two limits are separate: one ends the walk, the other cuts short the measuring of a
    // folder that was already recognised.
    struct Case {
        const char *name;
        qint64 limit;
        qint64 measureLimit;
        bool cancelled;
        size_t candidates;
        bool complete;  // of the one candidate, when found
        qint64 visited; // -1: depends on the listing order
    };
    // With a measure limit of 2, node_modules with a, b and c inside is too large to finish: the
    // find is kept but marked incomplete. The walk limit of 3 stops before anything is found, and
    // a token cancelled beforehand allows no visit at all.
    const std::vector<Case> cases = {
        {"within every budget", 1000, 1000, false, 1, true, -1},
        {"walk entry limit", 3, 1000, false, 0, false, 3},
        {"measure entry limit", 1000, 2, false, 1, false, -1},
        {"cancelled", 1000, 1000, true, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CleanupCancellation token;
        if (c.cancelled)
            token.cancel();
        const CleanupScan result =
            CleanupScanner::scan({m_home}, token, 20, c.limit, 15, c.measureLimit, 90);
        ASSERT_EQ(result.candidates.size(), c.candidates);
        if (c.candidates) {
            EXPECT_EQ(result.candidates[0].complete, c.complete);
        }
        // Only the first row gives false here: it has one candidate and that one is complete. A
        // partly measured candidate makes the whole scan incomplete, just as a missing one does.
        EXPECT_EQ(result.incomplete, !(c.candidates && c.complete));
        if (c.visited >= 0) {
            EXPECT_EQ(result.visited, c.visited);
        }
    }

    // The walk's own time runs out: every clock reading here is a second later.
    SteppingClock clock;
    // The entry limits are far above the size of this tree, so only the three-second walk budget
    // can end the scan.
    const CleanupScan timed = CleanupScanner::scan({m_home}, CleanupCancellation{}, 3, 1000, 15, 1000, 90, clock);
    EXPECT_TRUE(timed.incomplete);
    EXPECT_TRUE(timed.candidates.empty());

    // An empty list of roots finds nothing and misses nothing.
    const CleanupScan empty = scan({});
    EXPECT_TRUE(empty.candidates.empty());
    EXPECT_EQ(empty.visited, 0);
    EXPECT_FALSE(empty.incomplete);
}

TEST_F(ScannerTest, RootsThatCannotBeWalkedAndFoldersTooDeepAreReported)
{
    make({"real/package.json", "real/yarn.lock", "real/node_modules/"});
    ASSERT_EQ(::symlink(QFile::encodeName(at("real")).constData(), QFile::encodeName(at("link")).constData()), 0);

    // In turn: a link as root, a path that passes through a link, a path that doesn't exist, and a
    // regular file. The project behind the link is complete, so it is the link that keeps it from
    // being found.
    for (const QString &root : {at("link"), at("link/node_modules"), at("missing"), at("real/package.json")}) {
        SCOPED_TRACE(root.toStdString());
        const CleanupScan result = scan({root});
        EXPECT_TRUE(result.candidates.empty());
        EXPECT_TRUE(result.incomplete);
    }

    // Twelve levels below the root a folder is no longer listed.
    QString deep = QStringLiteral("d");
    // Appends "/l" twelve times, which puts the project exactly twelve levels below the root "d".
    // It has all its evidence and would be found if its folder were listed.
    for (int level = 0; level < 12; ++level)
        deep += QStringLiteral("/l");
    make({deep + "/package.json", deep + "/yarn.lock", deep + "/node_modules/"});
    const CleanupScan result = scan({at("d")});
    EXPECT_TRUE(result.candidates.empty());
    EXPECT_TRUE(result.incomplete);
}

TEST_F(ScannerTest, StopsAfterTwoHundredCandidates)
{
    // One project more than the limit: the 201st is what turns a full result into an incomplete
    // one.
    for (int i = 0; i < 201; ++i) {
        const QString p = QStringLiteral("p%1/").arg(i);
        make({p + "package.json", p + "yarn.lock", p + "node_modules/"});
    }
    const CleanupScan result = scan({m_home});
    EXPECT_EQ(result.candidates.size(), 200u);
    EXPECT_TRUE(result.incomplete);
}

TEST_F(ScannerTest, RevalidationHoldsOnlyWhileNothingChanged)
{
    make({"p/package.json", "p/yarn.lock", "p/node_modules/a/index.js", "p/node_modules/b/x.js"});
    // Takes a new snapshot for each step. A candidate from before an earlier change would already
    // fail and prove nothing about the next one. The check is an EXPECT because ASSERT can't be
    // used in a function that returns a value.
    const auto scanned = [&] {
        const CleanupScan result = scan({at("p")});
        EXPECT_EQ(result.candidates.size(), 1u);
        return result.candidates.front();
    };
    const CleanupCancellation token;

    const CleanupCandidate before = scanned();
    EXPECT_TRUE(CleanupScanner::revalidate(before, token));
    EXPECT_TRUE(CleanupScanner::revalidate(before, token)); // revalidating changes nothing

    // Nothing on disk differs; the cleared flag alone must be enough, since a partial measurement
    // can't show that a folder is unchanged.
    CleanupCandidate incomplete = before;
    incomplete.complete = false;
    EXPECT_FALSE(CleanupScanner::revalidate(incomplete, token));

    CleanupCancellation stopped;
    stopped.cancel();
    EXPECT_FALSE(CleanupScanner::revalidate(before, stopped));

    // A touched file.
    const QByteArray file = QFile::encodeName(at("p/node_modules/b/x.js"));
    // Moves the file's times back to 2001 and leaves its size and content alone, so comparing
    // totals of bytes and files would not notice.
    struct utimbuf times {1'000'000'000, 1'000'000'000};
    ASSERT_EQ(::utime(file.constData(), &times), 0);
    EXPECT_FALSE(CleanupScanner::revalidate(before, token));

    // An added file.
    const CleanupCandidate touched = scanned();
    make({"p/node_modules/new.js"});
    EXPECT_FALSE(CleanupScanner::revalidate(touched, token));

    // The same name now names another folder with the same content.
    const CleanupCandidate current = scanned();
    // Renaming keeps the old folder on disk while a new one takes its path. Names and sizes match
    // again, so the path and totals can't tell the two apart.
    ASSERT_TRUE(QDir().rename(at("p/node_modules"), at("p/old")));
    make({"p/node_modules/a/index.js", "p/node_modules/b/x.js", "p/node_modules/new.js"});
    EXPECT_FALSE(CleanupScanner::revalidate(current, token));

    // The lockfile went: no longer a project's dependencies.
    const CleanupCandidate replaced = scanned();
    // The lockfile lies outside node_modules, whose contents stay as they were. Revalidation
    // therefore has to look for the evidence again and not just measure the folder.
    ASSERT_TRUE(QFile::remove(at("p/yarn.lock")));
    EXPECT_FALSE(CleanupScanner::revalidate(replaced, token));
}

TEST_F(ScannerTest, ForeignEntriesLeaveTheCandidateIncomplete)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    make({"p/package.json", "p/yarn.lock", "p/node_modules/theirs"});
    // Changes the owner of one file inside the find. The project is still recognised, but neither
    // the candidate nor the scan may then count as complete.
    ASSERT_EQ(::lchown(QFile::encodeName(at("p/node_modules/theirs")).constData(), 65534, 65534), 0);
    const CleanupScan result = scan({m_home});
    ASSERT_EQ(result.candidates.size(), 1u);
    EXPECT_FALSE(result.candidates[0].complete);
    EXPECT_TRUE(result.incomplete);
}

TEST(CleanupScannerPaths, WithinAndUnlinkedPath)
{
    // Containment is strict and goes by whole path components after "." and ".." are resolved:
    // "/a/x/../b/c" becomes "/a/b/c" and lies in "/a/b". A folder isn't within itself, and "/a/bc"
    // merely shares the leading text.
    EXPECT_TRUE(CleanupScanner::within(QStringLiteral("/a/b/c"), QStringLiteral("/a/b")));
    EXPECT_TRUE(CleanupScanner::within(QStringLiteral("/a/x/../b/c"), QStringLiteral("/a/./b/")));
    EXPECT_FALSE(CleanupScanner::within(QStringLiteral("/a/b"), QStringLiteral("/a/b")));
    EXPECT_FALSE(CleanupScanner::within(QStringLiteral("/a/bc"), QStringLiteral("/a/b")));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Resolved first, so that the link made below is the only one on any of these paths.
    const QString real = QDir(dir.path()).canonicalPath() + QStringLiteral("/real");
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/inner")));
    const QString link = QDir(dir.path()).canonicalPath() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    // A path passes only if it exists and no part of it is a link, whether that is the last
    // component or one in the middle.
    EXPECT_TRUE(CleanupScanner::unlinkedPath(real + QStringLiteral("/inner")));
    EXPECT_FALSE(CleanupScanner::unlinkedPath(link + QStringLiteral("/inner")));
    EXPECT_FALSE(CleanupScanner::unlinkedPath(link));
    EXPECT_FALSE(CleanupScanner::unlinkedPath(real + QStringLiteral("/missing")));
    EXPECT_TRUE(CleanupScanner::identity(real));
    // The link itself yields no identity, even though its target has one, so a link can't stand in
    // for the folder it points to.
    EXPECT_FALSE(CleanupScanner::identity(link));
}
