/*
 * Checks that a list of names becomes one English phrase: empty text for no items, commas between
 * items, and "and" without a comma before the last.
 */
#include "core/sampling/ListFormat.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ListFormatTest, JoinsLikeEnglish)
{
    struct Case { QStringList items; QString text; };
    const Case cases[] = {
        {{}, ""},
        {{"Cursor"}, "Cursor"},
        {{"Cursor", "VS Code"}, "Cursor and VS Code"},
        {{"Cursor", "VS Code", "Windsurf"}, "Cursor, VS Code and Windsurf"},
        {{"a", "b", "c", "d"}, "a, b, c and d"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ListFormat::join(c.items), c.text);
}

} // namespace
} // namespace korvane
