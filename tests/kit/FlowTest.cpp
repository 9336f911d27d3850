#include "kit/Flow.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

QList<QSize> widths(std::initializer_list<int> ws, int height = 10)
{
    QList<QSize> sizes;
    for (int w : ws)
        sizes.append(QSize(w, height));
    return sizes;
}

QList<QList<int>> indicesPerLine(const QList<Flow::Line> &lines)
{
    QList<QList<int>> result;
    for (const Flow::Line &line : lines) {
        QList<int> indices;
        for (const Flow::Item &item : line.items)
            indices.append(item.index);
        result.append(indices);
    }
    return result;
}

} // namespace

TEST(Flow, WrapsWhenTheNextChildWouldRunPast)
{
    // 50 + 8 + 50 ends at 108; the third would end at 166 > 150.
    const auto lines = Flow::arrange(widths({50, 50, 50}), 150, 8, 4);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(indicesPerLine(lines), (QList<QList<int>>{{0, 1}, {2}}));
    EXPECT_EQ(lines[0].items[1].x, 58);
    EXPECT_EQ(lines[0].width, 108);
    EXPECT_EQ(lines[1].y, 10 + 4);
    EXPECT_EQ(lines[1].items[0].x, 0);
    // Exactly filling the width still fits.
    EXPECT_EQ(Flow::arrange(widths({50, 50, 34}), 150, 8, 4).size(), 1);
}

TEST(Flow, EdgeWidths)
{
    // Width 0: every child on a line of its own.
    EXPECT_EQ(indicesPerLine(Flow::arrange(widths({5, 5, 5}), 0, 8, 2)), (QList<QList<int>>{{0}, {1}, {2}}));
    // A child wider than the width stays alone at the start of its line.
    const auto wide = Flow::arrange(widths({40, 300, 40}), 100, 8, 2);
    EXPECT_EQ(indicesPerLine(wide), (QList<QList<int>>{{0}, {1}, {2}}));
    EXPECT_EQ(wide[1].width, 300);
    // No width: one line, as wide as the children and the gaps between them.
    EXPECT_EQ(Flow::sizeThatFits(widths({30, 40, 50}), std::nullopt, 8, 2), QSize(30 + 8 + 40 + 8 + 50, 10));
    // No children.
    EXPECT_EQ(Flow::sizeThatFits({}, 120, 8, 2), QSize(120, 0));
    EXPECT_EQ(Flow::sizeThatFits({}, std::nullopt, 8, 2), QSize(0, 0));
    // With a width the container claims all of it.
    EXPECT_EQ(Flow::sizeThatFits(widths({50, 50, 50}), 150, 8, 4), QSize(150, 10 + 4 + 10));
}

TEST(Flow, CentresChildrenInTheirLine)
{
    const QList<QSize> sizes{QSize(30, 10), QSize(30, 20), QSize(30, 6)};
    const QList<QRect> rects = Flow::place(sizes, QRect(100, 50, 70, 200), 8, 5);
    // Line one: 10 and 20 high children; the line is 20 high.
    EXPECT_EQ(rects[0], QRect(100, 55, 30, 10));
    EXPECT_EQ(rects[1], QRect(138, 50, 30, 20));
    // Line two starts below the tallest child plus the line spacing.
    EXPECT_EQ(rects[2], QRect(100, 50 + 20 + 5, 30, 6));
}

TEST(Flow, LaysOutWidgetsAtTheirNaturalSize)
{
    QWidget host;
    auto *flow = new Flow(8, 4, &host);
    QList<QWidget *> children;
    for (int i = 0; i < 3; ++i) {
        auto *child = new QWidget;
        child->setFixedSize(50, 12 + 4 * i);
        flow->addWidget(child);
        children.append(child);
    }
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(150), 16 + 4 + 20);
    EXPECT_EQ(flow->heightForWidth(400), 20);
    host.resize(150, flow->heightForWidth(150));
    host.show();
    flow->activate();
    EXPECT_EQ(children[0]->geometry(), QRect(0, 2, 50, 12));
    EXPECT_EQ(children[1]->geometry(), QRect(58, 0, 50, 16));
    EXPECT_EQ(children[2]->geometry(), QRect(0, 20, 50, 20));
    // Hidden children take no place.
    children[1]->hide();
    flow->activate();
    EXPECT_EQ(children[2]->geometry().topLeft(), QPoint(58, 0));
}
