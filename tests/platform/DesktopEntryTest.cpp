/*
 * Runs a desktop entry's string unescaping and Exec word splitting over tables of raw text and
 * expected results.
 */
#include "platform/DesktopEntry.h"

#include <gtest/gtest.h>

using namespace korvane;

TEST(DesktopEntry, ResolvesStringEscapes)
{
    // An unknown escape loses just its backslash, so \x41 gives x41.
    const std::pair<QString, QString> cases[] = {
        {"My\\sApp", "My App"},
        {"a\\nb\\tc\\rd", "a\nb\tc\rd"},
        {"back\\\\slash", "back\\slash"},
        {"\\x41", "x41"},
        {"ends\\", "ends\\"},
        {"", ""},
    };
    for (const auto &[raw, value] : cases)
        EXPECT_EQ(DesktopEntry::unescapedValue(raw), value) << raw.toStdString();
}

TEST(DesktopEntry, SplitsExecIntoWords)
{
    const std::pair<QString, QStringList> cases[] = {
        {"/usr/bin/tool %U", {"/usr/bin/tool", "%U"}},
        {"  \"/opt/My App/app\"\t--flag  ", {"/opt/My App/app", "--flag"}},
        {"\"a \\\"b\\\" \\\\c\"", {"a \"b\" \\c"}},
        {"plain\\ word", {"plain\\", "word"}},
        {"\"\" x", {"", "x"}},
        {"\"open", {"open"}},
        {"   ", {}},
    };
    for (const auto &[exec, words] : cases)
        EXPECT_EQ(DesktopEntry::execArguments(exec), words) << exec.toStdString();
}
