/*
 * Checks the static rules behind the panel's widgets (ring, chart range, axis labels, chip
 * colors), then lays out real AgentRow and Banner widgets to see how they cut text. The static
 * helpers are called with plain values; the widget tests resize and show a widget and let
 * QApplication process events before they measure, because child widths are settled only then. An
 * application object must therefore exist before these tests run.
 */
#include "KorvaneWatch/PanelComponents.h"
#include "KorvaneWatch/PanelStyle.h"
#include "kit/Theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::panel;

namespace {

// Spaces the values 10 s apart from a fixed start, oldest first, so the charts' input doesn't
// depend on the clock.
PanelSeries series(std::initializer_list<double> values)
{
    PanelSeries result;
    QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (double v : values) {
        result.append({at, v});
        at = at.addSecs(10);
    }
    return result;
}

} // namespace

TEST(PanelStyle, DiskHelpHasExactlyTwoTexts)
{
    EXPECT_EQ(diskHelp(true),
              QStringLiteral("Your disk is nearly full, so Linux can't add swap. Click to free space with Tidewell."));
    EXPECT_EQ(diskHelp(false), QStringLiteral("Free disk space. Click to free space with Tidewell."));
}

TEST(PanelComponents, RingClampsTheArcButNotTheLabel)
{
    // An empty ring still draws a sliver of 0.02 and an overfull one stops at the full circle,
    // while the label keeps the true figure: 1.3 reads 130%, and 0.005 is rounded up to 1%.
    EXPECT_DOUBLE_EQ(Ring::arcShare(0), 0.02);
    EXPECT_EQ(Ring::label(0), QStringLiteral("0%"));
    EXPECT_EQ(Ring::label(0.005), QStringLiteral("1%"));
    EXPECT_DOUBLE_EQ(Ring::arcShare(1.3), 1.0);
    EXPECT_EQ(Ring::label(1.3), QStringLiteral("130%"));
}

TEST(PanelComponents, TrendChartRangeAndRule)
{
    // A line needs two points, so an empty series and a single reading both get the placeholder.
    EXPECT_TRUE(TrendChart::placeholder({}));
    EXPECT_TRUE(TrendChart::placeholder(series({3})));
    EXPECT_FALSE(TrendChart::placeholder(series({3, 4})));

    struct Case {
        double ceiling;
        std::optional<double> fixedTop;
        double bottom, top;
        std::optional<double> rule;
    };
    // The data are 2 and 4. The expected bounds fit lowest x 0.9 and highest x 1.05 + 0.01, so 1.8
    // and 4.21. A ceiling that is drawn widens the range: 5 lifts the top to 5.26, and 1 lowers
    // the bottom to 0.9. A ceiling of 0, or one too far above the data, gives no rule. A fixed top
    // replaces the computed bounds with 0 to 100 but keeps the rule.
    const Case cases[] = {
        {0, std::nullopt, 1.8, 4.21, std::nullopt},
        {5, std::nullopt, 1.8, 5.26, 5.0},
        {7, std::nullopt, 1.8, 4.21, std::nullopt}, // not below 1.6 x 4 = 6.4
        {1, std::nullopt, 0.9, 4.21, 1.0},
        {5, 100.0, 0, 100, 5.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ceiling);
        const TrendChart::Range r = TrendChart::range(series({2, 4}), c.ceiling, c.fixedTop);
        EXPECT_NEAR(r.bottom, c.bottom, 1e-9);
        EXPECT_NEAR(r.top, c.top, 1e-9);
        // The rule is the ceiling passed through unchanged, so it is compared exactly; the bounds
        // are computed and need a tolerance.
        EXPECT_EQ(r.rule, c.rule);
    }
    // Axis figures are cut, not rounded, and the percent sign joins the number without a space.
    EXPECT_EQ(TrendChart::axisLabel(3.7, QStringLiteral("GiB")), QStringLiteral("3 GiB"));
    EXPECT_EQ(TrendChart::axisLabel(45, QStringLiteral("%")), QStringLiteral("45%"));
    const QList<double> ticks = TrendChart::axisValues({0, 100, std::nullopt});
    EXPECT_GE(ticks.size(), 2);
    EXPECT_LE(ticks.size(), 4);
    // Whole-number labels never repeat, even on a narrow range.
    const QList<double> narrow = TrendChart::axisValues({1.08, 1.27, std::nullopt});
    // Any whole-number label between 1.08 and 1.27 would read 1, so a single tick is left.
    EXPECT_EQ(narrow.size(), 1);
    EXPECT_EQ(TrendChart::axisLabel(narrow.first(), QStringLiteral("GiB")), QStringLiteral("1 GiB"));
}

TEST(PanelComponents, ChipGlyphIsSecondaryOnlyForAPrimaryChip)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette palette = Theme::palette(scheme, Accent::lagoon);
        EXPECT_EQ(ChipLabel::glyphColor(Tint::primary(palette), palette), Tint::secondary(palette));
        EXPECT_EQ(ChipLabel::glyphColor(Tint::orange(palette), palette), Tint::orange(palette));
    }
}

TEST(PanelComponents, AgentRowCutsLongNamesInTheMiddleAndKeepsItsByteBox)
{
    const QPalette palette = Theme::palette(ColorScheme::light, Accent::lagoon);
    int clicks = 0;
    const QString name = QStringLiteral("Claude Code · the-start-of-a-long-name-and-then-its-distinct-ending");
    AgentRow row(QStringLiteral("terminal.fill"), name, 12 * 1073741824ULL, QStringLiteral("idle"), Qt::gray,
                 QStringLiteral("pause.fill"), QStringLiteral("Hold it"), [&] { ++clicks; }, palette);
    // 300 pixels are too few for the long name beside the byte box and the button, which forces
    // the cut checked below.
    row.resize(300, 24);
    row.show();
    QApplication::processEvents();
    QLabel *bytes = nullptr;
    for (QLabel *label : row.findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("12 GiB"))
            bytes = label;
    }
    // Stops the test here if no label reads "12 GiB", since the next lines use the pointer.
    ASSERT_NE(bytes, nullptr);
    // At least 56, and room for any three-digit figure in its font.
    EXPECT_GE(bytes->width(), 56);
    EXPECT_GE(bytes->width(), QFontMetricsF(bytes->font(), bytes).horizontalAdvance(QStringLiteral("888.8 MiB")));
    // The name widget draws its start and end with an ellipsis between.
    const QFontMetrics metrics(PanelType::row());
    // The drawn text isn't read back. The child that carries the full name as its accessible name
    // gives the width, and the cut is worked out again with the row font. If no child carries the
    // name, the flag stays false and the test fails.
    bool cutInMiddle = false;
    for (QWidget *child : row.findChildren<QWidget *>()) {
        if (child->accessibleName() == name) {
            const QString shown = metrics.elidedText(name, Qt::ElideMiddle, child->width());
            cutInMiddle = shown.startsWith(QStringLiteral("Claude")) && shown.endsWith(QStringLiteral("ending"))
                          && shown.contains(QChar(0x2026));
        }
    }
    EXPECT_TRUE(cutInMiddle);
    row.button()->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(row.button()->toolTip(), QStringLiteral("Hold it"));
}

TEST(PanelComponents, ABannerTooNarrowForItsTextEndsInAnEllipsis)
{
    const QString text = QStringLiteral("Your computer has been flat out for 10 minutes");
    Banner banner(QStringLiteral("flame"), text, QColor(Qt::red), QApplication::palette());
    // At its own size hint the banner has room for the whole text, which gives the uncut case to
    // compare with.
    banner.resize(banner.sizeHint());
    banner.show();
    QApplication::processEvents();
    ElidedLabel *label = banner.findChild<ElidedLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->shown(), text) << "whole where it fits";
    banner.resize(banner.sizeHint().width() / 2, banner.sizeHint().height());
    QApplication::processEvents();
    // Read again after the events have run, because the shown text depends on the label's new
    // width.
    const QString cut = label->shown();
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    // Without its last character, the ellipsis, the cut text must be a plain beginning of the full
    // one; the accessible name stays whole for screen readers.
    EXPECT_TRUE(text.startsWith(cut.chopped(1)));
    EXPECT_EQ(label->accessibleName(), text);
}
