/*
 * Checks how rows, lists of rows, toggle rows, busy rows, detail lines and value texts arrange
 * their parts. A test builds the widget, fixes its width with layOut and compares positions,
 * mostly as gaps between neighbouring rectangles. QRect's right() and bottom() name the last pixel
 * inside, so a widget flush with the edge of a 300 px row ends at 299, and a gap is the difference
 * of two edges minus 1. Divider placement is also tested without widgets, and the toggle row for
 * which changes it signals.
 */
#include "KitTestSupport.h"

#include "kit/BusyRow.h"
#include "kit/DetailLine.h"
#include "kit/Divider.h"
#include "kit/KitLabel.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/Spinner.h"
#include "kit/Switch.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::layOut;
using korvane::test::rectIn;

TEST(Row, WithoutIconTheTextStartsAtTheLeadingEdge)
{
    Row plain(std::nullopt, std::nullopt, QStringLiteral("Title"));
    Row iconic(QStringLiteral("cpu"), std::nullopt, QStringLiteral("Title"));
    layOut(&plain, 300);
    layOut(&iconic, 300);
    // No icon means no icon widget at all, not an empty one, so no space is kept for it and the
    // text starts at 0.
    EXPECT_EQ(plain.rowIcon(), nullptr);
    EXPECT_EQ(plain.textColumn()->x(), 0);
    EXPECT_EQ(iconic.rowIcon()->geometry().topLeft().x(), 0);
    EXPECT_EQ(iconic.rowIcon()->size(), QSize(24, 24));
    // Icon width plus gap: the text starts at 36.
    EXPECT_EQ(iconic.textColumn()->x(), 24 + 12);
    EXPECT_EQ(iconic.rowIcon()->color(), Theme::accent()); // no colour given
}

TEST(Row, ShortRowIsTwentyEightHighWithContentCentred)
{
    Row row(std::nullopt, std::nullopt, QStringLiteral("Title"), QString());
    layOut(&row, 300);
    // An empty detail string counts as no detail. A label made for it would add height and push
    // the title off centre.
    EXPECT_EQ(row.textColumn()->detailLabel(), nullptr);
    EXPECT_EQ(row.height(), Row::minimumHeight);
    const QRect text = row.textColumn()->geometry();
    EXPECT_NEAR(text.center().y(), row.height() / 2, 1);
}

TEST(Row, LongTitleWrapsAndTrailingKeepsItsWidth)
{
    auto *trailing = new QPushButton(QStringLiteral("A wide button"));
    Row row(QStringLiteral("folder"), std::nullopt,
            QStringLiteral("A long title that needs to wrap onto several lines at this width"),
            QStringLiteral("detail"), VerticalAlignment::center, trailing);
    layOut(&row, 320);
    KitLabel *title = row.textColumn()->titleLabel();
    // When space is short the title gives way by wrapping, while the trailing widget keeps its
    // size hint and stays flush right. A 320 px row ends at pixel 319.
    EXPECT_EQ(trailing->width(), trailing->sizeHint().width());
    EXPECT_EQ(trailing->geometry().right(), 319);
    EXPECT_GE(title->height(), 2 * QFontMetrics(Typo::rowTitle()).height());
    // rectIn expresses the title in the row's coordinates. Its own geometry is relative to the
    // text column and could not be compared with trailing->x().
    EXPECT_LE(rectIn(title, &row).right(), trailing->x() - 12);
    // Everything fits inside the row.
    EXPECT_LE(row.textColumn()->geometry().bottom(), row.height() - 1);
}

TEST(Row, AlignmentChoosesTheVerticalLineUp)
{
    struct Case {
        VerticalAlignment alignment;
        std::function<void(const QRect &trailing, const QRect &text)> check;
    };
    const Case cases[] = {
        {VerticalAlignment::top, [](const QRect &b, const QRect &t) { EXPECT_EQ(b.top(), t.top()); }},
        {VerticalAlignment::bottom, [](const QRect &b, const QRect &t) { EXPECT_EQ(b.bottom(), t.bottom()); }},
        {VerticalAlignment::center, [](const QRect &b, const QRect &t) { EXPECT_NEAR(b.center().y(), t.center().y(), 1); }},
    };
    for (const Case &c : cases) {
        auto *trailing = new QPushButton(QStringLiteral("Go"));
        // A title and two lines of detail make the text column three lines tall against the
        // button's one, so top, centre and bottom are different places.
        Row row(std::nullopt, std::nullopt, QStringLiteral("Title"), QStringLiteral("Two\nlines of detail"), c.alignment,
                trailing);
        layOut(&row, 300);
        c.check(trailing->geometry(), row.textColumn()->geometry());
    }
}

namespace {
struct Element {
    QString id;
    QString name;
};

// The first function yields an element's identifier, the second builds its widget. The caller owns
// the result; the tests hold it in a unique_ptr.
Rows *rowsOf(const QList<Element> &elements)
{
    return new Rows(elements, [](const Element &e) { return e.id; },
                    [](const Element &e) -> QWidget * { return new Row(std::nullopt, std::nullopt, e.name); });
}

// findChildren searches the whole tree below the widget, so dividers nested in inner containers
// count too.
int dividerCount(const QWidget *w)
{
    return int(w->findChildren<Divider *>().size());
}
} // namespace

TEST(Rows, DividersComeFromIdentifiersNotPositions)
{
    EXPECT_EQ(Rows::dividersBefore(QList<int>{}), QList<bool>{});
    EXPECT_EQ(Rows::dividersBefore(QList<int>{7}), QList<bool>{false});
    // An element gets a divider when its identifier differs from the first element's: 2 and 3
    // differ from 1, which gives false, true, true. Identifiers should therefore be unique within
    // a list.
    EXPECT_EQ(Rows::dividersBefore(QList<int>{1, 2, 3}), (QList<bool>{false, true, true}));
    // A later element with the first one's identifier gets no divider.
    EXPECT_EQ(Rows::dividersBefore(QList<QString>{"a", "b", "a"}), (QList<bool>{false, true, false}));
}

TEST(Rows, SpacingAndEmptyCollection)
{
    std::unique_ptr<Rows> empty(rowsOf({}));
    EXPECT_EQ(empty->rowCount(), 0);
    EXPECT_TRUE(empty->isHidden());

    std::unique_ptr<Rows> one(rowsOf({{"a", "Only"}}));
    EXPECT_EQ(dividerCount(one.get()), 0);

    std::unique_ptr<Rows> three(rowsOf({{"a", "One"}, {"b", "Two"}, {"c", "Three"}}));
    layOut(three.get(), 300);
    EXPECT_EQ(dividerCount(three.get()), 2);
    // Children come back in the order they were added, which lets the checks below use the index
    // as the position on screen.
    const QList<Row *> rows = three->findChildren<Row *>();
    ASSERT_EQ(rows.size(), 3);
    const QList<Divider *> dividers = three->findChildren<Divider *>();
    // 8, a divider, 8 between neighbouring rows; 8 above the first.
    EXPECT_EQ(rectIn(rows[0], three.get()).top(), 8);
    // Top of the lower item minus last pixel of the upper one, minus 1. A row ending at pixel 35
    // and a divider at 44 are 44 - 35 - 1 = 8 apart.
    EXPECT_EQ(rectIn(dividers[0], three.get()).top() - rectIn(rows[0], three.get()).bottom() - 1, 8);
    EXPECT_EQ(rectIn(rows[1], three.get()).top() - rectIn(dividers[0], three.get()).bottom() - 1, 8);
    EXPECT_EQ(dividers[0]->width(), 300);
    // The last row has the same 8 below it that the first has above.
    EXPECT_EQ(three->height() - rectIn(rows[2], three.get()).bottom() - 1, 8);
}

TEST(ToggleRow, ReportsFlipsAndNamesTheSwitch)
{
    ToggleRow row(QStringLiteral("Save history"), QString(), true);
    EXPECT_EQ(row.toggle()->accessibleName(), "Save history");
    // An explicit label wins over the title; without one, as in the row above, the title names the
    // switch.
    EXPECT_EQ(ToggleRow::switchName(QStringLiteral("Title"), QStringLiteral("Label")), "Label");
    EXPECT_EQ(row.textColumn()->detailLabel(), nullptr);
    EXPECT_EQ(row.textColumn()->titleLabel()->font(), Typo::rowTitle());

    korvane::test::Recorder<bool> toggled;
    QObject::connect(&row, &ToggleRow::toggled, [&](bool on) { toggled(on); });
    // The row starts on, so a click turns it off and sends one signal carrying false.
    row.toggle()->click();
    EXPECT_EQ(toggled.count, 1);
    EXPECT_FALSE(toggled.last);
    // The page's own value coming back is shown, not reported.
    row.setOn(true);
    // The value did change here, from off back to on, yet the count stays at 1. If setOn
    // signalled, a page that stores the value and sets it again in answer could go round in
    // circles.
    EXPECT_TRUE(row.isOn());
    EXPECT_EQ(toggled.count, 1);

    // The last argument selects the section font for the title.
    ToggleRow prominent(QStringLiteral("Alerts"), QStringLiteral("detail"), false, QStringLiteral("Alerts on"), true);
    EXPECT_EQ(prominent.textColumn()->titleLabel()->font(), Typo::section());
    EXPECT_EQ(prominent.toggle()->accessibleName(), "Alerts on");
    layOut(&prominent, 320);
    EXPECT_EQ(prominent.toggle()->geometry().right(), 319);
}

TEST(BusyRow, SpinnerTextAndMinimumHeight)
{
    auto *stop = new QPushButton(QStringLiteral("Stop"));
    BusyRow row(QStringLiteral("Scanning…"), stop);
    layOut(&row, 300);
    EXPECT_GE(row.height(), BusyRow::minimumHeight);
    EXPECT_EQ(row.spinner()->x(), 0);
    // The label follows the spinner's actual width plus a gap of 12.
    EXPECT_EQ(row.label()->x(), row.spinner()->width() + 12);
    EXPECT_EQ(stop->geometry().right(), 299);
}

TEST(DetailLine, ValueColumnStartsAtEightyFourWhateverTheLabel)
{
    QWidget panel;
    auto *layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *shortLine = new DetailLine(QStringLiteral("PID"), QStringLiteral("4821"));
    auto *longLine = new DetailLine(QStringLiteral("A much longer label"),
                                    QStringLiteral("a value long enough to wrap onto another line in this panel"));
    // Adding the lines to the layout makes them children of the panel, which deletes them.
    layout->addWidget(shortLine);
    layout->addWidget(longLine);
    layOut(&panel, 260);
    for (DetailLine *line : {shortLine, longLine}) {
        // The label column has a fixed width whatever its text, so values in lines stacked above
        // each other start at the same x.
        EXPECT_EQ(line->labelText()->width(), DetailLine::labelWidth);
        EXPECT_EQ(line->valueText()->x(), 84);
    }
    // Selectable with the mouse, so a value can be copied.
    EXPECT_TRUE(longLine->valueText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_GT(longLine->valueText()->height(), shortLine->valueText()->height());
}

TEST(ValueText, CutsAtTheEndAndStaysRightAligned)
{
    ValueText fixed(QStringLiteral("1,234,567.89 GiB"), std::nullopt, 60);
    // The text is wider than the 60 px allowed, so it is cut and the width holds.
    layOut(&fixed, 60);
    EXPECT_EQ(fixed.width(), 60);
    EXPECT_TRUE(fixed.shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(fixed.alignment() & Qt::AlignRight);
    EXPECT_EQ(fixed.color(), Theme::secondary());

    ValueText natural(QStringLiteral("12 MiB"), Theme::critical());
    // With no fixed width the size hint is the full text width, so nothing needs cutting.
    EXPECT_EQ(natural.sizeHint().width(), natural.naturalWidth());
    EXPECT_EQ(natural.color(), Theme::critical());
}
