/*
 * Checks that text is cut and counted in whole visible characters: a combining mark, a joined
 * emoji sequence or a CR LF pair goes with its character and adds nothing to the count.
 */
#include "platform/TextCut.h"

#include <gtest/gtest.h>

using namespace korvane;

TEST(TextCut, CutsAndCountsWholeCharacters)
{
    const QString accented = QStringLiteral("e\u0301");               // e + combining acute
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");     // thumbs up + skin tone
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // joined
    struct Case {
        QString text;
        qsizetype count;
        QString leading;
        qsizetype characters;
    };
    // A count of zero or below gives an empty cut, and one past the end gives the whole text. In
    // the last row four code units make three characters.
    const Case cases[] = {
        {"", 3, "", 0},
        {"abc", 0, "", 3},
        {"abc", -1, "", 3},
        {"abc", 2, "ab", 3},
        {"abc", 3, "abc", 3},
        {"abc", 9, "abc", 3},
        {accented + accented + "x", 1, accented, 3},
        {thumb + "a", 1, thumb, 2},
        {family + family, 1, family, 2},
        {"a\r\nb", 2, "a\r\n", 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TextCut::leadingCharacters(c.text, c.count), c.leading) << c.text.toStdString() << " " << c.count;
        EXPECT_EQ(TextCut::characterCount(c.text), c.characters) << c.text.toStdString();
    }
}
