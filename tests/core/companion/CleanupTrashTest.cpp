/*
 * Runs the scanner and the move to the Trash against a small project of real files in a temporary
 * home. A test first scans for a candidate, then hands it to the move, so the candidate holds what
 * was true at scan time while the disk may have changed since. The fixture must redirect the
 * environment before the first scan or move.
 */
#include "core/companion/CleanupScanner.h"
#include "core/companion/CleanupTrash.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

using namespace korvane;

namespace {

// A fixture project in a temporary home whose Trash lies inside it: HOME and
// XDG_DATA_HOME point there while the test runs.
class CleanupTrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Resolves symbolic links in the temporary path itself, so that the only link a test meets
        // is the one it makes. It must be set before at() is used, which builds on it.
        m_home = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/home");
        m_environment.set("HOME", QFile::encodeName(m_home));
        m_environment.set("XDG_DATA_HOME", QFile::encodeName(at(".local/share")));

        for (const char *file : {"app/package.json", "app/package-lock.json", "app/node_modules/left-pad/index.js",
                                 "app/.next/BUILD_ID", "app/.next/cache/webpack.pack", "tool/pyproject.toml",
                                 "tool/.venv/pyvenv.cfg", "tool/.venv/lib/site.py"}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(at(file)).path()));
            test::writeRaw(at(file), QByteArray(4096, 'x'));
        }
    }

    QString at(const QString &relative) const { return m_home + QLatin1Char('/') + relative; }

    // Scans the whole home again on each call and picks the candidate by its exact path. A miss
    // fails the test without stopping it, and the caller goes on with an empty candidate.
    CleanupCandidate candidate(const QString &relative) const
    {
        const CleanupScanner::Budget b = CleanupScanner::ordinaryScan;
        const CleanupScan scan = CleanupScanner::scan({m_home}, CleanupCancellation{}, b.seconds, b.limit,
                                                      b.measureSeconds, b.measureLimit, b.totalMeasureSeconds);
        for (const CleanupCandidate &c : scan.candidates) {
            if (c.url == at(relative))
                return c;
        }
        ADD_FAILURE() << "not found: " << relative.toStdString();
        return {};
    }

    // Runs one move to its end on this (the main) thread, counting the consent asks.
    CleanupMoveResult move(const CleanupCandidate &c, std::shared_ptr<CleanupCancellation> token = nullptr,
                           bool consent = true)
    {
        if (!token)
            token = std::make_shared<CleanupCancellation>();
        // Blocks until the coroutine has finished, so the captured fixture outlives the consent
        // callback.
        return QCoro::waitFor(CleanupTrash::move(c, token, [this, consent] {
            ++asked;
            return consent;
        }));
    }

    // Adds up over all moves of one test; nothing sets it back.
    int asked = 0;
    QTemporaryDir m_dir;
    QString m_home;
    test::ScopedEnvironment m_environment;
};

} // namespace

TEST_F(CleanupTrashTest, ScansTheProjectAndMovesOneFolderToTheTrash)
{
    const CleanupCandidate deps = candidate(QStringLiteral("app/node_modules"));
    EXPECT_TRUE(deps.complete);
    // A lower bound: the folder holds a single file of 4096 bytes, and anything counted on top is
    // allowed.
    EXPECT_GE(deps.bytes, 4096u);
    EXPECT_EQ(candidate(QStringLiteral("app/.next")).kind, CleanupKind::buildCache);
    EXPECT_EQ(candidate(QStringLiteral("tool/.venv")).kind, CleanupKind::environment);

    const CleanupMoveResult result = move(deps);
    ASSERT_EQ(result.outcome, CleanupMoveResult::Outcome::moved) << result.message.toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(result.location, at(".local/share/Trash/files/node_modules"));
    EXPECT_FALSE(QFileInfo::exists(deps.url));
    // Moved, not copied: the same folder with its content, now in the Trash.
    EXPECT_EQ(CleanupScanner::identity(result.location), deps.identity);
    EXPECT_EQ(test::readAll(result.location + QStringLiteral("/left-pad/index.js")), QByteArray(4096, 'x'));

    const QList<QByteArray> info =
        test::readAll(at(".local/share/Trash/info/node_modules.trashinfo")).split('\n');
    // Header, path and date are the three lines read below; the path is percent-encoded, so it is
    // decoded before comparing.
    ASSERT_GE(info.size(), 3);
    EXPECT_EQ(info[0], "[Trash Info]");
    EXPECT_EQ(QUrl::fromPercentEncoding(info[1]), QStringLiteral("Path=") + deps.url);
    EXPECT_TRUE(info[2].startsWith("DeletionDate="));
}

TEST_F(CleanupTrashTest, SkipsAndTouchesNothingWhenAnyCheckFails)
{
    const CleanupCandidate deps = candidate(QStringLiteral("app/node_modules"));
    const CleanupCandidate venv = candidate(QStringLiteral("tool/.venv"));

    // Only the flag differs from the scan; the folder on disk is unchanged, so the flag alone must
    // cause the skip.
    CleanupCandidate incomplete = deps;
    incomplete.complete = false;
    EXPECT_EQ(move(incomplete), CleanupMoveResult::skipped());
    EXPECT_EQ(asked, 0); // never asked once the re-check failed

    auto stopped = std::make_shared<CleanupCancellation>();
    stopped->cancel();
    EXPECT_EQ(move(deps, stopped), CleanupMoveResult::skipped());

    EXPECT_EQ(move(deps, nullptr, false), CleanupMoveResult::skipped());
    // Still the total so far: zero after the first move, so the cancelled and the refused one
    // together asked once.
    EXPECT_EQ(asked, 1);

    // A file touched after the scan.
    struct utimbuf times {1'000'000'000, 1'000'000'000};
    ASSERT_EQ(::utime(QFile::encodeName(at("app/node_modules/left-pad/index.js")).constData(), &times), 0);
    EXPECT_EQ(move(deps), CleanupMoveResult::skipped());

    // The project now reached through a symbolic link.
    ASSERT_TRUE(QDir().rename(at("tool"), at("tool-real")));
    // The old path leads to the same folder again, so only the link on the way differs from the
    // scan.
    ASSERT_EQ(::symlink(QFile::encodeName(at("tool-real")).constData(), QFile::encodeName(at("tool")).constData()),
              0);
    EXPECT_EQ(move(venv), CleanupMoveResult::skipped());

    EXPECT_TRUE(QFileInfo::exists(at("app/node_modules/left-pad/index.js")));
    EXPECT_TRUE(QFileInfo::exists(at("tool-real/.venv/pyvenv.cfg")));
    // Hidden is needed because .venv starts with a dot and would not be listed otherwise. A Trash
    // folder that was never created counts as empty too.
    EXPECT_TRUE(QDir(at(".local/share/Trash/files")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}
