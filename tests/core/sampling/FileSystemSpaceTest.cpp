#include "core/sampling/FileSystemSpace.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace korvane {
namespace {

// The bytes of a statvfs reading as the file system reports them.
FileSystemSpace::Figures fromStatvfs(const struct statvfs &fs)
{
    const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    return FileSystemSpace::counted(uint64_t(fs.f_blocks) * unit, uint64_t(fs.f_bfree) * unit,
                                    uint64_t(fs.f_bavail) * unit);
}

TEST(FileSystemSpaceTest, CountsAsDfDoesWithTheRootReserve)
{
    // An ext4-like file system of 1,000 blocks of 4 KiB: 300 free, of which
    // 50 are kept for root, so df shows 700 blocks used and 250 available.
    struct Case { const char *what; fsblkcnt_t bfree, bavail; uint64_t free, reserved; };
    const Case cases[] = {
        {"reserve", 300, 250, 1'024'000, 204'800},
        {"no reserve", 300, 300, 1'228'800, 0},
        {"more available than free", 300, 320, 1'310'720, 0},
    };
    for (const Case &c : cases) {
        struct statvfs fs {};
        fs.f_frsize = 4096;
        fs.f_blocks = 1000;
        fs.f_bfree = c.bfree;
        fs.f_bavail = c.bavail;
        const FileSystemSpace::Figures figures = fromStatvfs(fs);
        EXPECT_EQ(figures.total, 4'096'000u) << c.what;
        EXPECT_EQ(figures.free, c.free) << c.what;
        EXPECT_EQ(figures.reserved, c.reserved) << c.what;
    }
    // df's Used: total minus the free blocks.
    const FileSystemSpace::Figures reserve = FileSystemSpace::counted(4'096'000, 1'228'800, 1'024'000);
    EXPECT_EQ(reserve.total - reserve.free - reserve.reserved, 700u * 4096);
}

TEST(FileSystemSpaceTest, TheHomeFileSystemAgreesWithStatvfs)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(QDir::homePath()).constData(), &fs) != 0)
        GTEST_SKIP() << "the home folder's file system cannot be read here";
    const std::optional<FileSystemSpace::Figures> figures = FileSystemSpace::of(QDir::homePath());
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->total, fromStatvfs(fs).total);
    EXPECT_LE(figures->free + figures->reserved, figures->total);
    EXPECT_FALSE(FileSystemSpace::of(QStringLiteral("/no/such/folder/anywhere")));
}

} // namespace
} // namespace korvane
