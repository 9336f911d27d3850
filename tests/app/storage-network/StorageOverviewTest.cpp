// The storage overview's figures and chart points, and the scan breakdown.

#include "app/storage-network/StorageOverview.h"
#include "app/storage-network/StorageScanBreakdown.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// Checks the calculations behind the storage page by calling static functions of StorageOverview
// and StorageScanBreakdown on hand-built values, without creating a widget. The disk helper turns
// a free and a total figure into a sample; capacity accepts or refuses it, and the share, spoken
// and explanatory texts are then read from the accepted result. The trend test counts its samples
// back from t0, the date its latest sample also carries. The breakdown test puts candidates into a
// scan, groups them by kind and passes those groups on to the text, fraction and filter functions.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Either figure can be left out, which lets a test pose a reading that lacks it; the other fields
// come from plainSample.
Sample disk(const QDateTime &date, std::optional<uint64_t> free, std::optional<uint64_t> total)
{
    Sample sample = plainSample(date);
    sample.freeDisk = free;
    sample.totalDisk = total;
    return sample;
}

TEST(StorageOverview, CapacityNeedsConsistentFigures)
{
    using Capacity = StorageOverview::Capacity;
    // A missing sample, a missing figure, a total of zero and more free than total each give no
    // capacity. A wholly free disk is still valid, with 0 used.
    EXPECT_EQ(StorageOverview::capacity(std::nullopt), std::nullopt);
    EXPECT_EQ(StorageOverview::capacity(disk(t0, std::nullopt, 100)), std::nullopt);
    EXPECT_EQ(StorageOverview::capacity(disk(t0, 10, std::nullopt)), std::nullopt);
    EXPECT_EQ(StorageOverview::capacity(disk(t0, 0, 0)), std::nullopt);
    EXPECT_EQ(StorageOverview::capacity(disk(t0, 101, 100)), std::nullopt);
    EXPECT_EQ(StorageOverview::capacity(disk(t0, 100, 100)), (Capacity{100, 100, 0}));

    // Used is total less free, 500 - 100 = 400 GB, and 400 / 500 gives 80.0%. Sizes are decimal,
    // so 1 GB is 1'000'000'000 bytes.
    const Capacity half = *StorageOverview::capacity(disk(t0, 100'000'000'000, 500'000'000'000));
    EXPECT_EQ(StorageOverview::usedShare(half), QStringLiteral("80.0%"));
    EXPECT_EQ(StorageOverview::accessibleValue(half), QStringLiteral("400 GB used, 100 GB free, of 500 GB"));
}

TEST(StorageOverview, UsedAsDfCountsItWithTheReserveExplained)
{
    using Capacity = StorageOverview::Capacity;
    // 100 GB disk, 73 GB free blocks of which 5 GB are kept for root: df shows
    // 27 GB used, 68 GB available, Use% 27 / 95.
    const Sample sample = disk(t0, 68'000'000'000, 100'000'000'000);
    // The reserve comes off the used figure: 100 - 68 - 5 = 27 GB. Dividing by used plus free
    // gives 28.4%, where dividing by the whole disk would give 27.0%.
    const Capacity reserve = *StorageOverview::capacity(sample, 5'000'000'000);
    EXPECT_EQ(reserve, (Capacity{100'000'000'000, 68'000'000'000, 27'000'000'000, 5'000'000'000}));
    EXPECT_EQ(StorageOverview::usedShare(reserve), QStringLiteral("28.4%"));
    EXPECT_EQ(StorageOverview::accessibleValue(reserve), QStringLiteral("27 GB used, 68 GB free, of 100 GB"));
    EXPECT_TRUE(StorageOverview::differenceText(reserve).contains(QStringLiteral("keeps 5 GB in reserve")));

    // Without a reserve the used share is used of the whole and the note says nothing of one.
    const Capacity plain = *StorageOverview::capacity(sample);
    EXPECT_EQ(plain.used, 32'000'000'000u);
    EXPECT_EQ(StorageOverview::usedShare(plain), QStringLiteral("32.0%"));
    EXPECT_FALSE(StorageOverview::differenceText(plain).contains(QStringLiteral("reserve")));

    // A reserve larger than what is not free (read at another moment) leaves
    // nothing used rather than wrapping round.
    const Capacity odd = *StorageOverview::capacity(sample, 40'000'000'000);
    // Only 100 - 68 = 32 GB is not free, so the reserve is cut from 40 to 32 GB. Subtracting 40
    // from 32 unsigned would give a huge used figure.
    EXPECT_EQ(odd.used, 0u);
    EXPECT_EQ(odd.reserved, 32'000'000'000u);
}

TEST(StorageOverview, LowBelowFivePercentOnly)
{
    // The limit itself is not low: 500 of 10000 is exactly 5%, while 499 is 4.99%.
    EXPECT_FALSE(StorageOverview::isLow({10000, 500, 9500}));
    EXPECT_TRUE(StorageOverview::isLow({10000, 499, 9501}));
}

TEST(StorageOverview, TrendKeepsTheSameDiskForHalfAnHourThinnedTo91)
{
    // Usable points every 10 s, the latest last.
    auto history = [](int n, int gap = 10) {
        QList<Sample> samples;
        // Counting down puts the oldest sample first and the last one exactly on t0.
        for (int i = n - 1; i >= 0; --i)
            samples.append(disk(t0.addSecs(-qint64(i) * gap), 10, 100));
        return samples;
    };
    const Sample latest = disk(t0, 10, 100);
    EXPECT_TRUE(StorageOverview::trend(std::nullopt, history(5)).isEmpty());
    EXPECT_EQ(StorageOverview::trend(latest, history(90, 1)).size(), 90);
    // Up to 90 points stay whole. Every second one of 91, from the oldest, makes 46 and ends on
    // the latest; of 180 it makes 90 and stops one short, so the latest is added as the 91st.
    EXPECT_EQ(StorageOverview::trend(latest, history(91, 1)).size(), 46);
    const QList<Sample> thinned = StorageOverview::trend(latest, history(180, 1));
    EXPECT_EQ(thinned.size(), 91);
    EXPECT_EQ(thinned.constLast().date, t0);

    // Only the sample exactly 1800 s old and the latest survive. The others are a second too old,
    // from a disk of another total, with more free than total, without a free figure, or dated
    // after the latest.
    QList<Sample> mixed = {disk(t0.addSecs(-1801), 10, 100), disk(t0.addSecs(-1800), 10, 100),
                           disk(t0.addSecs(-60), 10, 200),    disk(t0.addSecs(-50), 20, 10),
                           disk(t0.addSecs(-40), std::nullopt, 100), disk(t0.addSecs(5), 10, 100),
                           latest};
    const QList<Sample> kept = StorageOverview::trend(latest, mixed);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].date, t0.addSecs(-1800));
    EXPECT_EQ(StorageOverview::axisLabel(12.345), QStringLiteral("12.3 GB"));
    // A value that is not a number gets an empty label.
    EXPECT_EQ(StorageOverview::axisLabel(std::nan("")), QString());
}

CleanupCandidate found(CleanupKind kind, uint64_t bytes, bool complete = true)
{
    CleanupCandidate c;
    c.kind = kind;
    c.bytes = bytes;
    c.complete = complete;
    return c;
}

TEST(StorageScanBreakdown, GroupsLargestFirstStableAndPartial)
{
    CleanupScan scan;
    // The two dependencies add up to 200 + 300 = 500, which ties three kinds. The download cache
    // is listed before the build cache here, so the order expected below cannot come from the
    // scan's own order.
    scan.candidates = {found(CleanupKind::downloadCache, 500), found(CleanupKind::buildCache, 500),
                       found(CleanupKind::dependencies, 200), found(CleanupKind::dependencies, 300, false),
                       found(CleanupKind::environment, 900)};
    const QList<StorageScanBreakdown::Group> groups = StorageScanBreakdown::groups(scan);
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0], (StorageScanBreakdown::Group{CleanupKind::environment, 900, 1, false}));
    // One incomplete candidate makes its whole group partial, which is why its texts say "at
    // least".
    EXPECT_EQ(groups[1], (StorageScanBreakdown::Group{CleanupKind::dependencies, 500, 2, true}));
    // Equal bytes keep the kinds' order.
    EXPECT_EQ(groups[2].kind, CleanupKind::buildCache);
    EXPECT_EQ(groups[3].kind, CleanupKind::downloadCache);
    EXPECT_EQ(StorageScanBreakdown::countText(1), QStringLiteral("1 folder"));
    EXPECT_EQ(StorageScanBreakdown::amountText(groups[1]), QStringLiteral("At least 500 bytes"));
    EXPECT_EQ(StorageScanBreakdown::accessibleText(groups[1]),
              QStringLiteral("Project dependencies, 2 folders, at least 500 bytes. Filter this category."));

    const StorageScanBreakdown::Group empty{CleanupKind::buildCache, 0, 1, false};
    // With nothing to divide by, the fraction is 0 rather than the result of 0 / 0.
    EXPECT_EQ(StorageScanBreakdown::fraction(empty, 0), 0.0);
    EXPECT_EQ(StorageScanBreakdown::fraction(groups[1], 1000), 0.5);

    // Clicking a category filters by its title; again clears it.
    EXPECT_EQ(StorageScanBreakdown::filterAfterClick(groups[2], {}), QStringLiteral("Build cache"));
    EXPECT_EQ(StorageScanBreakdown::filterAfterClick(groups[2], QStringLiteral("Build cache")), QString());
    // The comparison is case-sensitive: a filter in lower case does not count as this category's,
    // so the click sets the title instead of clearing it.
    EXPECT_EQ(StorageScanBreakdown::filterAfterClick(groups[2], QStringLiteral("build cache")),
              QStringLiteral("Build cache"));
}

} // namespace
} // namespace korvane::test
