#pragma once

#include <QFont>
#include <QStringList>

namespace korvane {

// The application's fonts. Sizes follow the desktop's font size: `body` is
// the desktop's general font size and the other styles keep their ratio to
// it, so a user who enlarges the desktop font enlarges every style. Each font
// is made once, on first use.
namespace Typo {

const QFont &verdict();  // title, semibold
const QFont &title();    // title 2, semibold
const QFont &section();  // headline
const QFont &rowTitle(); // body, medium
const QFont &body();
const QFont &detail();   // callout
const QFont &caption();  // subheadline
const QFont &value();    // body, digits of equal width
const QFont &metric();   // title 3, semibold, digits of equal width
const QFont &figure();   // title, semibold, digits of equal width

// The text styles' sizes relative to the body style (13 at the usual scale).
inline constexpr qreal titleSize = 22, title2Size = 17, title3Size = 15, headlineSize = 13,
                       bodySize = 13, calloutSize = 12, subheadlineSize = 11;

// A font whose ten digits all advance by the same width, at the given size
// and weight: the desktop's family when its digits already are (most are),
// else the first candidate family whose are.
QFont tabularDigits(const QFont &font, const QStringList &candidates = {});
bool hasTabularDigits(const QFont &font);

// The pixel size of text in a style size (13 is the body size), and the side
// of a symbol drawn at that size: symbols stand a little taller than text.
qreal pixels(qreal styleSize);
int symbolPixels(qreal styleSize);

// A font in the desktop's family at a text style's size and a weight.
QFont styled(qreal styleSize, QFont::Weight weight);

} // namespace Typo

} // namespace korvane
