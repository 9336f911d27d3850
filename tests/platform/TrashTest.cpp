/*
 * Moves a real folder with moveToTrash and then looks at the disk to see where it went. The
 * fixture builds that folder under a temporary home, and each test picks the data folder through
 * XDG_DATA_HOME before it makes the call. A success must leave the folder in the Trash alone; a
 * refusal must carry a message and leave the source in place.
 */
#include "platform/Trash.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvane;

namespace {

// Points HOME and XDG_DATA_HOME at the given folders for the test's duration.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Links are resolved first, because the tests build paths from this root and compare them
        // as plain strings.
        m_root = QDir(m_dir.path()).canonicalPath();
        m_environment.set("HOME", QFile::encodeName(m_root));
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/proj/build")));
        test::writeRaw(m_root + QStringLiteral("/proj/build/out.o"), "object");
    }
    QString item() const { return m_root + QStringLiteral("/proj/build"); }

    QTemporaryDir m_dir;
    QString m_root;
    test::ScopedEnvironment m_environment;
};

} // namespace

TEST_F(TrashTest, SetsUpAMissingTrashRatherThanMovingElsewhere)
{
    // Neither folder of this path exists yet, so the move has to create both of them as well as
    // the Trash.
    const QString data = m_root + QStringLiteral("/not-yet/share");
    m_environment.set("XDG_DATA_HOME", QFile::encodeName(data));

    const Trash::Result result = Trash::moveToTrash(item());
    ASSERT_TRUE(result.location) << result.error.toStdString();
    EXPECT_EQ(*result.location, data + QStringLiteral("/Trash/files/build"));
    EXPECT_EQ(test::readAll(*result.location + QStringLiteral("/out.o")), "object");
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Trash/info/build.trashinfo")));
    EXPECT_FALSE(QFileInfo::exists(item()));
    EXPECT_EQ(QFileInfo(data + QStringLiteral("/Trash")).permissions() & QFile::ReadOther, 0);
}

TEST_F(TrashTest, RefusesWhatCannotBeRenamedIntoTheTrash)
{
    // A relative data folder is refused with a message rather than resolved against the working
    // directory.
    m_environment.set("XDG_DATA_HOME", "relative/share");
    Trash::Result result = Trash::moveToTrash(item());
    EXPECT_FALSE(result.location);
    EXPECT_FALSE(result.error.isEmpty());

    result = Trash::moveToTrash(m_root + QStringLiteral("/proj/missing"));
    EXPECT_FALSE(result.location);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(item() + QStringLiteral("/out.o")));

    // A Trash on another disk: moving there would mean copying and deleting.
    QTemporaryDir other(QStringLiteral("/dev/shm/korvane-trash-XXXXXX"));
    struct stat here {};
    struct stat there {};
    // A rename works only within one file system, so the case needs two different device numbers.
    if (!other.isValid() || ::stat(QFile::encodeName(m_root).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to put a Trash on";
    m_environment.set("XDG_DATA_HOME", QFile::encodeName(other.path()));
    result = Trash::moveToTrash(item());
    EXPECT_FALSE(result.location);
    EXPECT_EQ(result.error, QStringLiteral("This folder is not on the same disk as your Trash, so it was not "
                                           "moved. Nothing was deleted."));
    EXPECT_TRUE(QFileInfo::exists(item() + QStringLiteral("/out.o")));
    // This passes whether the Trash was never created or was created and left empty.
    EXPECT_TRUE(QDir(other.path() + QStringLiteral("/Trash/files")).isEmpty());
}
