/*
 * Checks that a page's raw value and its shown title are kept apart: every listed page is found
 * again by its raw value, while the lookup refuses a title and a raw value in other letter case.
 */
#include "app/model/Page.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Page, ThirteenPagesNamedByTheirExactRawValue)
{
    ASSERT_EQ(allPages().size(), 13);
    EXPECT_EQ(allPages().first(), Page::overview);
    EXPECT_EQ(allPages().last(), Page::settings);
    for (Page page : allPages())
        EXPECT_EQ(pageFromRawValue(rawValue(page)), page);
    EXPECT_EQ(rawValue(Page::overview), QStringLiteral("Your Mac"));
    EXPECT_EQ(title(Page::overview), QStringLiteral("Your Computer"));
    EXPECT_EQ(title(Page::recover), QStringLiteral("Memory & models"));
    EXPECT_EQ(icon(Page::workloads), QStringLiteral("point.3.connected.trianglepath.dotted"));
    EXPECT_FALSE(pageFromRawValue(QStringLiteral("your mac")));
    EXPECT_FALSE(pageFromRawValue(QStringLiteral("Your Computer")));
}

} // namespace
} // namespace korvane
