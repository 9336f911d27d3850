/*
 * Feeds series of table sizes to a ShrinkWatch and checks at which readings it calls for a
 * release. Each case starts with a fresh watch, because the peak it remembers carries over from
 * one reading to the next.
 */
#include "platform/MemoryRelease.h"

#include <gtest/gtest.h>

#include <vector>

using korvane::MemoryRelease::ShrinkWatch;

TEST(MemoryRelease, ReleasesOnceATableIsClearlySmallerThanItsPeak)
{
    // In the stepped fall, 1500 releases and becomes the new peak, so 1400 is too close to it.
    const struct {
        const char *label;
        std::vector<qsizetype> counts;
        std::vector<bool> released;
    } cases[] = {
        {"a steady machine never releases", {300, 305, 298, 301, 300}, {false, false, false, false, false}},
        {"a burst that ends releases once", {300, 1300, 1300, 300, 300, 290}, {false, false, false, true, false, false}},
        {"a small drop is no reason", {300, 260, 251}, {false, false, false}},
        {"a tenth of a small table is too little", {100, 60}, {false, false}},
        {"a fall in steps releases once per clear step", {2000, 1500, 1400, 300}, {false, true, false, true}},
        {"the peak starts again after a release", {1300, 300, 800, 300}, {false, true, false, true}},
    };
    for (const auto &c : cases) {
        ShrinkWatch watch;
        for (size_t i = 0; i < c.counts.size(); ++i)
            EXPECT_EQ(watch.shrank(c.counts[i]), c.released[i]) << c.label << ", reading " << i;
    }
}
