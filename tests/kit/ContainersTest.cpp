/*
 * Checks the geometry and the painting of the kit's header, card, well and sheet containers. The
 * geometry checks build a container, pass it to layOut with a fixed width and only then read
 * positions, since sizes depend on how text wraps at that width. rectIn expresses a nested
 * widget's rectangle in its container's coordinates, so parts with different parents can be
 * compared. The paint checks read pixels from rendered images, and expected colours are resolved
 * against the same palette the widget uses.
 */
#include "KitTestSupport.h"

#include "kit/Card.h"
#include "kit/KitLabel.h"
#include "kit/SectionHeader.h"
#include "kit/SheetScaffold.h"
#include "kit/SymbolImage.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/Well.h"

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::layOut;
using korvane::test::rectIn;

TEST(SectionHeader, EmptyDetailLooksLikeNoDetail)
{
    SectionHeader none(QStringLiteral("Memory"));
    SectionHeader empty(QStringLiteral("Memory"), QString());
    SectionHeader with(QStringLiteral("Memory"), QStringLiteral("What holds it"));
    layOut(&none, 300);
    layOut(&empty, 300);
    layOut(&with, 300);
    // Equal heights alone could hide an invisible label, so the detail label must not exist at all
    // for a null string.
    EXPECT_EQ(empty.textColumn()->detailLabel(), nullptr);
    EXPECT_EQ(empty.height(), none.height());
    // With no detail the header is exactly as tall as its title, so no gap may be left for the
    // absent line.
    EXPECT_EQ(none.height(), none.textColumn()->titleLabel()->height());
    EXPECT_GT(with.height(), none.height());
}

TEST(SectionHeader, LongTitleWrapsAndTrailingStaysOnTheFirstLine)
{
    auto *button = new QPushButton(QStringLiteral("Check"));
    SectionHeader header(QStringLiteral("A very long section title that cannot possibly fit on one line here"),
                         QString(), button);
    layOut(&header, 260);
    KitLabel *title = header.textColumn()->titleLabel();
    const int lineHeight = QFontMetrics(Typo::section()).height();
    EXPECT_GE(title->height(), 2 * lineHeight); // wrapped, not cut
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a part covering rows 0
    // to 39 has bottom 39 and needs a height of 40. The button's own geometry can be used unmapped
    // only while it is a direct child of the header.
    EXPECT_EQ(header.height(), std::max(rectIn(title, &header).bottom(), button->geometry().bottom()) + 1);
    // Trailing keeps its width, at the right end, lined up with the title's
    // first line rather than its middle.
    EXPECT_EQ(button->width(), button->sizeHint().width());
    EXPECT_EQ(button->geometry().right(), header.width() - 1);
    // With a 20-pixel line and a title at row 0 this is row 10, while the middle of a title
    // wrapped to two lines would be row 20, well outside the tolerance of 3.
    const int titleFirstLineMiddle = rectIn(title, &header).top() + lineHeight / 2;
    EXPECT_NEAR(button->geometry().center().y(), titleFirstLineMiddle, 3);
    // Title and trailing keep the 12-point minimum spacer and both gaps apart.
    EXPECT_GE(button->x() - rectIn(title, &header).right() - 1, 12);
}

// A card is painted in short bands (so the raster engine keeps a tall
// repaint on the GUI thread); the bands join into the same picture as one
// draw of the whole shape, at 1x and 2x, light and dark.
TEST(Card, PaintedInBandsLooksLikeOneDraw)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const qreal ratio : {1.0, 2.0}) {
            Card card(nullptr, 16);
            card.setPalette(Theme::palette(scheme, Accent::lagoon));
            card.resize(300, 530);
            // The image is sized in device pixels: the 300 by 530 card needs 600 by 1060 at 2x.
            const QSize pixels = (QSizeF(card.size()) * ratio).toSize();
            QImage banded(pixels, QImage::Format_ARGB32_Premultiplied);
            banded.setDevicePixelRatio(ratio);
            banded.fill(Qt::transparent);
            // Passing DrawChildren alone leaves out the window background, so the pixels outside
            // the rounded corners stay transparent as they do in the reference image.
            card.render(&banded, QPoint(), QRegion(), QWidget::DrawChildren);

            QImage whole(pixels, QImage::Format_ARGB32_Premultiplied);
            whole.setDevicePixelRatio(ratio);
            whole.fill(Qt::transparent);
            {
                QPainter painter(&whole);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(Theme::line().resolve(card.palette()), 1));
                painter.setBrush(Theme::card().resolve(card.palette()));
                // A pen of width 1 is centred on its path, so the half-pixel inset puts the border
                // exactly on the outermost row and column instead of half outside the card.
                painter.drawRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), Card::cornerRadius,
                                        Card::cornerRadius);
            }
            // The comparison is exact, so even one faintly different pixel where two bands meet
            // fails.
            EXPECT_EQ(banded, whole) << "scheme " << int(scheme) << ", " << ratio << "x";
        }
    }
}

TEST(Card, FullWidthLeadingContentAndBorderInside)
{
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *label = new KitLabel(QStringLiteral("Narrow"), Typo::body(), Theme::primary());
    auto *card = new Card(label, 16);
    auto *second = new Card(new KitLabel(QStringLiteral("Below"), Typo::body(), Theme::primary()), 16);
    layout->addWidget(card);
    layout->addWidget(second);
    // The stretch takes any spare height, so the cards keep their natural height.
    layout->addStretch(1);
    page.setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
    layOut(&page, 400);
    EXPECT_EQ(card->width(), 400);
    EXPECT_EQ(label->x(), 16);
    EXPECT_EQ(label->y(), 16);
    EXPECT_EQ(card->height(), label->height() + 32);

    // Two cards with no gap: two lines, the first card's bottom row and the
    // second's top row both carry a border.
    const QImage image = page.grab().toImage();
    // The middle of the 400-wide page, far from the rounded corners, where a border row would be
    // missing or blended.
    const int x = 200;
    // With zero spacing the second card's y is also the first row after the first card, so seam -
    // 1 is the first card's bottom row. Using these as pixel coordinates relies on a grab at
    // device pixel ratio 1.
    const int seam = second->y();
    auto isBorderish = [&](QColor c) { return c.lightness() < 245; };
    EXPECT_TRUE(isBorderish(image.pixelColor(x, seam - 1)));
    EXPECT_TRUE(isBorderish(image.pixelColor(x, seam)));
    EXPECT_FALSE(isBorderish(image.pixelColor(x, seam - 3))); // card fill inside
}

TEST(Well, FillIsTheNeutralFillOrTheTintAtTenPercent)
{
    const QPalette p = Theme::palette(ColorScheme::light, Accent::lagoon);
    EXPECT_EQ(Well::background(std::nullopt, p), Theme::fill().resolve(p));
    const QColor tinted = Well::background(Theme::warning(), p);
    // rgb() reports the colour as opaque, so this compares the hue alone and leaves the alpha to
    // the next check.
    EXPECT_EQ(tinted.rgb(), Theme::warning().resolve(p).rgb());
    // The tolerance leaves room for alpha rounded to 8 bits: 26 of 255 is about 0.102.
    EXPECT_NEAR(tinted.alphaF(), 0.1, 0.005);

    Well well(new KitLabel(QStringLiteral("Inside"), Typo::body(), Theme::primary()));
    layOut(&well, 300);
    EXPECT_EQ(well.content()->geometry().topLeft(), QPoint(12, 12));
    EXPECT_EQ(well.content()->width(), 300 - 24);
}

TEST(SheetScaffold, TitleStartsAtTheInsetWithoutIcon)
{
    SheetScaffold bare(std::nullopt, std::nullopt, QStringLiteral("Title"), 400, nullptr, nullptr);
    SheetScaffold iconic(QStringLiteral("trash"), Theme::warning(), QStringLiteral("Title"), 400, nullptr, nullptr);
    layOut(&bare, 400);
    layOut(&iconic, 400);
    EXPECT_EQ(bare.iconImage(), nullptr);
    EXPECT_EQ(rectIn(bare.titleLabel(), &bare).left(), SheetScaffold::inset);
    EXPECT_EQ(rectIn(iconic.iconImage(), &iconic).left(), SheetScaffold::inset);
    // The icon's left edge plus its width is the first free column, and the title starts 12 after
    // that.
    EXPECT_EQ(rectIn(iconic.titleLabel(), &iconic).left(),
              SheetScaffold::inset + iconic.iconImage()->width() + 12);
    EXPECT_EQ(iconic.iconImage()->color(), Theme::warning());
    EXPECT_EQ(bare.width(), 400);
    // Without a colour the icon takes the accent tint.
    SheetScaffold accent(QStringLiteral("memorychip"), std::nullopt, QStringLiteral("Unload"), 400, nullptr, nullptr);
    EXPECT_EQ(accent.iconImage()->color(), Theme::accent());
}

TEST(SheetScaffold, FooterSitsTwentyBelowTheContent)
{
    auto *content = new KitLabel(QStringLiteral("Body"), Typo::body(), Theme::primary());
    auto *footer = new QPushButton(QStringLiteral("Done"));
    SheetScaffold sheet(std::nullopt, std::nullopt, QStringLiteral("Title"), 360, content, footer);
    layOut(&sheet, 360);
    const QRect body = rectIn(content, &sheet);
    // Measures the row that the scaffold puts the footer into, not the button itself, so this
    // parent exists only once the sheet has been built.
    const QRect buttons = rectIn(footer->parentWidget(), &sheet);
    // The - 1 turns the last body row into a count of free rows: a body ending at row 69 and
    // buttons starting at row 90 leave 20.
    EXPECT_EQ(buttons.top() - body.bottom() - 1, 20);
    EXPECT_EQ(sheet.height() - buttons.bottom() - 1, SheetScaffold::inset);
}
