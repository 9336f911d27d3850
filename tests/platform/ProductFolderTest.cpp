/*
 * Checks that ProductFolder keeps its files private, inside its folder and intact, using real
 * files in temporary folders. Most tests put something at a file's path, then read or write
 * through the folder and look at both the reported status and what is left on disk. Reads end as
 * absent, read, movedAside or failed. Contents that can't be used are renamed with a .corrupt-
 * suffix taken from the clock, so tests that check those names use a fake one. Links are refused
 * and left where they are.
 */
#include "platform/ProductFolder.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane;
using Status = ProductFolder::ReadResult::Status;

namespace {

using test::readAll;
using test::modeOf;
using test::writeRaw;

QJsonDocument sampleDocument()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("lifetimeFreed"), 1024},
                                     {QStringLiteral("receipts"), QJsonArray{}}});
}

} // namespace

TEST(ProductFolder, CreatingMakesTheFolderOwnerOnly)
{
    QTemporaryDir dir;
    // The parent folder share doesn't exist either, so create() has to make the whole path.
    const QString fresh = dir.filePath(QStringLiteral("share/Korvane"));
    const QString loose = dir.filePath(QStringLiteral("loose"));
    ASSERT_TRUE(QDir().mkpath(loose));
    // Loosened on purpose: create() must also tighten a folder that is already there.
    ASSERT_EQ(::chmod(QFile::encodeName(loose).constData(), 0755), 0);

    for (const QString &path : {fresh, loose}) {
        ASSERT_TRUE(ProductFolder(path).create()) << qPrintable(path);
        EXPECT_EQ(modeOf(path), 0700u) << qPrintable(path);
    }
}

TEST(ProductFolder, FileNamesStayInsideTheFolder)
{
    ProductFolder folder(QStringLiteral("/base/Korvane"));
    EXPECT_EQ(folder.filePath(QStringLiteral("ledger.json")), QStringLiteral("/base/Korvane/ledger.json"));
    EXPECT_EQ(folder.filePath(QStringLiteral(".hidden")), QStringLiteral("/base/Korvane/.hidden"));
    // The name x..y is refused although it wouldn't leave the folder, while the single leading dot
    // above is fine.
    for (const char *bad : {"", ".", "..", "../ledger.json", "a/b", "/etc/passwd", "x..y"}) {
        EXPECT_FALSE(folder.filePath(QString::fromLatin1(bad))) << bad;
        EXPECT_FALSE(folder.writeData(QString::fromLatin1(bad), "x")) << bad;
        // A refused name reads as failed, not absent, so a caller can't take it for a file yet to
        // be written.
        EXPECT_EQ(folder.readJson(QString::fromLatin1(bad)).status, Status::failed) << bad;
    }
}

TEST(ProductFolder, WritesAreOwnerOnlyAndReadBack)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("Korvane"));
    ProductFolder folder(base);
    // The folder itself doesn't exist yet, and that too reads as absent. The write below creates
    // it.
    EXPECT_EQ(folder.readJson(QStringLiteral("ledger.json")).status, Status::absent);

    ASSERT_TRUE(folder.writeJson(QStringLiteral("ledger.json"), sampleDocument()));
    const QString path = *folder.filePath(QStringLiteral("ledger.json"));
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // Writing leaves a lock file beside the data, and it has to be as private as the data.
    EXPECT_EQ(modeOf(path + QStringLiteral(".lock")), 0600u);
    const auto read = folder.readJson(QStringLiteral("ledger.json"));
    ASSERT_EQ(read.status, Status::read);
    EXPECT_EQ(read.document, sampleDocument());

    // A file someone loosened comes back owner-only with the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(folder.writeJson(QStringLiteral("ledger.json"), QJsonDocument(QJsonArray{1})));
    EXPECT_EQ(modeOf(path), 0600u);

    // Raw data replaces raw data: any bytes are a valid key file.
    const QByteArray key(32, '\x07');
    // Neither value is JSON. Replacing the first with the second must not set it aside, as
    // writeJson would, which the empty .corrupt- listing below confirms.
    ASSERT_TRUE(folder.writeData(QStringLiteral("watch.key"), QByteArray(32, '\x01')));
    ASSERT_TRUE(folder.writeData(QStringLiteral("watch.key"), key));
    EXPECT_EQ(readAll(*folder.filePath(QStringLiteral("watch.key"))), key);
    EXPECT_EQ(modeOf(*folder.filePath(QStringLiteral("watch.key"))), 0600u);
    EXPECT_EQ(QDir(base).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files), QStringList());
}

TEST(ProductFolder, AFileThatIsNotJsonIsSetAsideNeverReplaced)
{
    test::FakeClock clock; // 1'800'000'000 seconds since 1970
    // An empty file, JSON cut off midway, and raw bytes. The last needs its length of 10 spelled
    // out, because the zero byte inside would otherwise end the string early.
    const QByteArray contents[] = {QByteArray(), QByteArray("{\"receipts\": [1, 2"),
                                   QByteArray("\xff\xfe\x00garbage", 10)};
    for (const auto &bad : contents) {
        QTemporaryDir dir;
        ProductFolder folder(dir.path(), clock);
        const QString path = *folder.filePath(QStringLiteral("ledger.json"));
        const QString aside = path + QStringLiteral(".corrupt-1800000000");

        writeRaw(path, bad);
        const auto read = folder.readJson(QStringLiteral("ledger.json"));
        ASSERT_EQ(read.status, Status::movedAside);
        EXPECT_EQ(read.movedTo, aside);
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(readAll(aside), bad);

        // The next writer starts a fresh file; a writer finding a bad file sets it aside too.
        writeRaw(path, bad);
        // The write meets a bad file again within the same clock second. The name ending in
        // 1800000000 is taken, so this one goes to 1800000001 and the first copy stays as it was.
        ASSERT_TRUE(folder.writeJson(QStringLiteral("ledger.json"), sampleDocument()));
        EXPECT_EQ(readAll(aside), bad);
        EXPECT_EQ(readAll(path + QStringLiteral(".corrupt-1800000001")), bad);
        const auto fresh = folder.readJson(QStringLiteral("ledger.json"));
        ASSERT_EQ(fresh.status, Status::read);
        EXPECT_EQ(fresh.document, sampleDocument());
    }
}

TEST(ProductFolder, AFileWeMayNotReadIsSetAside)
{
    // Root ignores permission bits, so mode 0 wouldn't stop the read.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    QTemporaryDir dir;
    test::FakeClock clock;
    ProductFolder folder(dir.path(), clock);
    const QString path = *folder.filePath(QStringLiteral("stability.json"));
    writeRaw(path, "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);

    const auto read = folder.readJson(QStringLiteral("stability.json"));
    // Renaming needs rights on the folder, not on the file, so a file that can't be opened can
    // still be moved away.
    ASSERT_EQ(read.status, Status::movedAside);
    EXPECT_EQ(read.movedTo, path + QStringLiteral(".corrupt-1800000000"));
    EXPECT_TRUE(QFileInfo::exists(read.movedTo));
}

TEST(ProductFolder, NeverFollowsOrReplacesALinkOrOtherNonFile)
{
    QTemporaryDir dir;
    ProductFolder folder(dir.path());
    const QString path = *folder.filePath(QStringLiteral("growth.json"));
    const QString target = dir.filePath(QStringLiteral("target.json"));
    // Valid JSON, so a read that followed the link would succeed and show up as the wrong status.
    writeRaw(target, "{\"mine\": true}");

    struct Case {
        const char *what;
        std::function<bool()> plant;
        std::function<bool()> stillThere;
    };
    // For the dangling link, the check also makes sure that the write didn't create the missing
    // target through it.
    const Case cases[] = {
        {"link to a file", [&] { return QFile::link(target, path); },
         [&] { return QFileInfo(path).isSymLink(); }},
        {"dangling link", [&] { return QFile::link(dir.filePath(QStringLiteral("none")), path); },
         [&] { return QFileInfo(path).isSymLink() && !QFileInfo::exists(dir.filePath(QStringLiteral("none"))); }},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.plant()) << c.what;
        const auto read = folder.readJson(QStringLiteral("growth.json"));
        EXPECT_EQ(read.status, Status::failed) << c.what;
        EXPECT_FALSE(read.error.isEmpty()) << c.what;
        const auto written = folder.writeJson(QStringLiteral("growth.json"), sampleDocument());
        EXPECT_FALSE(written) << c.what;
        EXPECT_FALSE(written.error.isEmpty()) << c.what;
        EXPECT_TRUE(c.stillThere()) << c.what;
        EXPECT_EQ(readAll(target), QByteArray("{\"mine\": true}")) << c.what;
        // Removes the link itself, not its target, so the next case can plant its own at the same
        // path.
        EXPECT_TRUE(QFile::remove(path) || QDir().rmdir(path)) << c.what;
    }
}

// A pipe or a folder where a file of ours belongs holds nothing of ours: it is
// set aside (a pipe without blocking) and the next write puts a file there.
TEST(ProductFolder, APipeOrFolderWhereAFileBelongsIsSetAside)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    ProductFolder folder(dir.path(), clock);
    const QString path = *folder.filePath(QStringLiteral("growth.json"));
    struct Case {
        const char *what;
        std::function<bool()> plant;
        mode_t kind;
    };
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, S_IFIFO},
        {"folder", [&] { return QDir().mkdir(path); }, S_IFDIR},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.plant()) << c.what;
        const auto read = folder.readJson(QStringLiteral("growth.json"));
        ASSERT_EQ(read.status, Status::movedAside) << c.what;
        struct stat st {};
        // lstat looks at the entry without opening it, since opening a pipe could block.
        ASSERT_EQ(::lstat(QFile::encodeName(read.movedTo).constData(), &st), 0) << c.what;
        // The type bits show that the pipe or folder itself was moved, not a copy of it.
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.what;
        EXPECT_TRUE(folder.writeJson(QStringLiteral("growth.json"), sampleDocument())) << c.what;
        EXPECT_TRUE(QFileInfo(path).isFile()) << c.what;
        ASSERT_TRUE(QFile::remove(path)) << c.what;
        // The first case's set-aside entry is still in the folder. A second later, the next one
        // gets its own name straight from the clock.
        clock.advance(1);
    }
}

TEST(ProductFolder, DefaultFolderIsInTheDataHome)
{
    QTemporaryDir dir;
    // Must be set before ProductFolder() is built without a path, so that the default comes from
    // this folder and not from the user's real data.
    const test::ScopedEnvironment environment{{"XDG_DATA_HOME", QFile::encodeName(dir.path())}};
    EXPECT_EQ(ProductFolder().path(), dir.path() + QStringLiteral("/Korvane"));
}
