// Whether a file may have changed, told by a watch on its folder: every way
// another program changes the file is seen at the next question, nothing else
// in the folder counts, and a folder that is missing or replaced is taken up
// again.
#include "platform/FileChangeWatch.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace korvane;
using test::writeRaw;

namespace {

void renameOver(const QString &from, const QString &to)
{
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

} // namespace

TEST(FileChangeWatch, EveryChangeToTheFileIsSeenOnceAndNothingElseCounts)
{
    struct Case {
        const char *what;
        std::function<void(const QString &folder, const QString &file)> act;
        bool seen;
    };
    const QList<Case> cases{
        {"nothing", [](const QString &, const QString &) {}, false},
        {"written in place", [](const QString &, const QString &file) { writeRaw(file, "{\"b\": 2}"); }, true},
        {"appended to",
         [](const QString &, const QString &file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(" ");
         },
         true},
        {"replaced by a rename",
         [](const QString &folder, const QString &file) {
             writeRaw(folder + "/store.json.tmp", "{}");
             renameOver(folder + "/store.json.tmp", file);
         },
         true},
        {"renamed away", [](const QString &folder, const QString &file) { renameOver(file, folder + "/moved"); }, true},
        {"removed", [](const QString &, const QString &file) { ASSERT_TRUE(QFile::remove(file)); }, true},
        {"made unreadable",
         [](const QString &, const QString &file) { ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0); },
         true},
        {"replaced by a link",
         [](const QString &folder, const QString &file) {
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(QFile::link(folder + "/elsewhere", file));
         },
         true},
        {"its lock file and a sibling written",
         [](const QString &folder, const QString &file) {
             writeRaw(file + ".lock", "");
             writeRaw(folder + "/store.json.corrupt-1", "x");
             writeRaw(folder + "/other.json", "{}");
             ASSERT_TRUE(QFile::remove(folder + "/other.json"));
         },
         false},
        {"only read",
         [](const QString &, const QString &file) { EXPECT_EQ(test::readAll(file), QByteArray("{\"a\": 1}")); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = dir.filePath("store.json");
        writeRaw(file, "{\"a\": 1}");
        FileChangeWatch watch(file);
        EXPECT_TRUE(watch.watching());
        EXPECT_TRUE(watch.mayHaveChanged()) << "the first question";
        EXPECT_FALSE(watch.mayHaveChanged()) << "nothing happened yet";
        c.act(dir.path(), file);
        EXPECT_EQ(watch.mayHaveChanged(), c.seen);
        EXPECT_FALSE(watch.mayHaveChanged()) << "a change is told once";
    }
}

// Several watches on one file or folder each hear of a change, and one of
// them ending leaves the others watching.
TEST(FileChangeWatch, WatchesSharingAFolderEachSeeTheChange)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.json");
    const QString sibling = dir.filePath("sibling.json");
    FileChangeWatch first(file);
    auto second = std::make_unique<FileChangeWatch>(file);
    FileChangeWatch neighbour(sibling);
    for (FileChangeWatch *w : {&first, second.get(), &neighbour})
        w->mayHaveChanged();

    writeRaw(file, "{}");
    EXPECT_TRUE(first.mayHaveChanged());
    EXPECT_TRUE(second->mayHaveChanged());
    EXPECT_FALSE(neighbour.mayHaveChanged());

    second.reset();
    writeRaw(sibling, "{}");
    writeRaw(file, "{ }");
    EXPECT_TRUE(first.mayHaveChanged());
    EXPECT_TRUE(neighbour.mayHaveChanged());
}

// A folder's contents: any entry made, changed or removed counts.
TEST(FileChangeWatch, AFoldersContentsWatchSeesEveryEntry)
{
    QTemporaryDir dir;
    FileChangeWatch watch(dir.path(), FileChangeWatch::Watched::folderContents);
    EXPECT_TRUE(watch.mayHaveChanged());
    EXPECT_FALSE(watch.mayHaveChanged());
    const std::function<void()> changes[] = {
        [&] { writeRaw(dir.filePath("a.desktop"), "x"); },
        [&] { ASSERT_TRUE(QDir(dir.path()).mkdir("vendor")); },
        [&] { renameOver(dir.filePath("a.desktop"), dir.filePath("b.desktop")); },
        [&] { ASSERT_TRUE(QFile::remove(dir.filePath("b.desktop"))); },
    };
    for (const auto &change : changes) {
        change();
        EXPECT_TRUE(watch.mayHaveChanged());
        EXPECT_FALSE(watch.mayHaveChanged());
    }
    writeRaw(dir.filePath("vendor/inner.desktop"), "x");
    EXPECT_FALSE(watch.mayHaveChanged()) << "a subfolder's entries are its own";
}

// A folder that doesn't exist yet, or that is removed or moved and made
// again, can't be watched meanwhile: the answer is "may have changed" until
// the folder at the path is watched, and its changes are seen from then on.
TEST(FileChangeWatch, AMissingOrReplacedFolderIsTakenUpAgain)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("config/Korvane");
    const QString file = folder + "/store.json";
    FileChangeWatch watch(file);
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.mayHaveChanged());
    EXPECT_TRUE(watch.mayHaveChanged()) << "unwatched, every question says so";

    ASSERT_TRUE(QDir().mkpath(folder));
    writeRaw(file, "{}");
    EXPECT_TRUE(watch.mayHaveChanged());
    EXPECT_TRUE(watch.watching());
    EXPECT_FALSE(watch.mayHaveChanged());

    const std::function<void()> replacements[] = {
        [&] { ASSERT_TRUE(QDir(folder).removeRecursively()); },
        [&] { renameOver(folder, dir.filePath("config/Old")); },
    };
    for (const auto &replace : replacements) {
        replace();
        EXPECT_TRUE(watch.mayHaveChanged());
        EXPECT_TRUE(watch.mayHaveChanged()) << "no folder to watch";
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(watch.mayHaveChanged()) << "the new folder, watched from now on";
        EXPECT_FALSE(watch.mayHaveChanged());
        writeRaw(file, "{\"new\": 1}");
        EXPECT_TRUE(watch.mayHaveChanged());
        EXPECT_FALSE(watch.mayHaveChanged());
        // The old folder, moved elsewhere, is no longer what is watched.
        if (QDir(dir.filePath("config/Old")).exists()) {
            writeRaw(dir.filePath("config/Old/store.json"), "{\"old\": 1}");
            EXPECT_FALSE(watch.mayHaveChanged());
        }
    }
}
