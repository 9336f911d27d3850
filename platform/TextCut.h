#pragma once

#include <QString>

namespace korvane {

// Text measured and cut in user-perceived characters (extended grapheme
// clusters), so that a cut never splits an accented letter or an emoji.
namespace TextCut {

// The first `count` characters of the text; the whole text when it has no
// more than that, an empty one when `count` is 0 or less.
QString leadingCharacters(const QString &text, qsizetype count);

// How many characters the text has.
qsizetype characterCount(const QString &text);

} // namespace TextCut
} // namespace korvane
