// The kit's long list: only the lines on screen get widgets, whatever the
// number of lines, and what the user holds (a kept line, the keyboard) stays
// through readings and scrolling.
#include "KitTestSupport.h"

#include "kit/VirtualRows.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr int buttonKind = 0;
constexpr int gapKind = 1;
constexpr int gapHeight = 5;

// A page in a scroll area holding a heading and a VirtualRows of buttons
// (each followed by a drawn gap); button N shows "line N".
struct ListPage {
    QScrollArea area;
    VirtualRows *rows = nullptr;
    QHash<int, int> fills; // per item, since the lines were last set

    ListPage()
    {
        area.setWidgetResizable(true);
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->addWidget(new QPushButton(QStringLiteral("Above the list")));
        rows = new VirtualRows;
        rows->addKind({[] {
            auto *button = new QPushButton;
            button->setFixedHeight(30);
            return static_cast<QWidget *>(button);
        }});
        rows->addKind({{}, gapHeight});
        rows->setFill([this](QWidget *widget, const VirtualRows::Line &line) {
            ++fills[line.item];
            static_cast<QPushButton *>(widget)->setText(QStringLiteral("line %1").arg(line.item));
        });
        rows->setPaint([](QPainter &painter, const QRect &rect, const VirtualRows::Line &line) {
            if (line.kind == gapKind)
                painter.fillRect(rect, Qt::gray);
        });
        layout->addWidget(rows);
        layout->addWidget(new QPushButton(QStringLiteral("Below the list")));
        layout->addStretch(1);
        area.setWidget(content);
        area.resize(500, 400);
    }

    void setLines(int count, int first = 0)
    {
        fills.clear();
        QList<VirtualRows::Line> lines;
        for (int i = first; i < first + count; ++i) {
            lines.append({QStringLiteral("k%1").arg(i), buttonKind, i});
            lines.append({QString(), gapKind, i});
        }
        rows->setLines(lines);
        QApplication::processEvents();
    }

    QPushButton *line(int i) const { return static_cast<QPushButton *>(rows->widget(QStringLiteral("k%1").arg(i))); }
    QScrollBar *bar() { return area.verticalScrollBar(); }
};

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

} // namespace

// The list is as tall as all its lines, and the same few widgets exist for a
// hundred lines or for five thousand; scrolling to the end makes the last
// lines and lets the first ones go.
TEST(VirtualRows, MakesOnlyWhatIsOnScreen)
{
    for (const int count : {100, 5000}) {
        SCOPED_TRACE(count);
        ListPage page;
        page.area.show();
        page.setLines(count);
        settle();
        EXPECT_EQ(page.rows->height(), count * (30 + gapHeight));
        EXPECT_EQ(page.rows->sizeHint().height(), count * (30 + gapHeight));
        ASSERT_NE(page.line(0), nullptr);
        EXPECT_EQ(page.line(0)->text(), QStringLiteral("line 0"));
        EXPECT_EQ(page.line(0)->geometry(), QRect(0, 0, page.rows->width(), 30));
        // 400 of viewport and a little beyond each edge: never the whole list.
        EXPECT_LE(page.rows->madeCount(), 20);
        EXPECT_EQ(page.line(count - 1), nullptr);

        page.bar()->setValue(page.bar()->maximum());
        settle();
        QPushButton *last = page.line(count - 1);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->text(), QStringLiteral("line %1").arg(count - 1));
        EXPECT_EQ(last->y(), (count - 1) * (30 + gapHeight));
        EXPECT_TRUE(last->isVisible());
        EXPECT_EQ(page.line(0), nullptr);
        EXPECT_LE(page.rows->madeCount(), 20);
    }
}

// A reading refills the lines in sight (a line that stays is the same
// widget), lets lines whose key went go, and scrolling fills only the lines
// it brings into sight.
TEST(VirtualRows, ReadingsKeepLinesByKey)
{
    ListPage page;
    page.area.show();
    page.setLines(1000);
    settle();
    QPointer<QPushButton> third = page.line(3);
    ASSERT_FALSE(third.isNull());
    // One line fewer at the top: line 3 moves up one place, same widget.
    page.setLines(999, 1);
    settle();
    EXPECT_EQ(page.line(3), third.data());
    EXPECT_EQ(third->y(), 2 * (30 + gapHeight));
    EXPECT_EQ(page.line(0), nullptr);

    // Scrolling a little down and back: each line was filled once for this reading.
    page.bar()->setValue(page.bar()->value() + 3);
    settle();
    page.bar()->setValue(page.bar()->value() - 3);
    settle();
    ASSERT_FALSE(page.fills.isEmpty());
    for (auto it = page.fills.cbegin(); it != page.fills.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << "line " << it.key();
}

// The focused line keeps its widget and the keyboard when it scrolls out of
// sight and across readings; Tab from the last line made walks on to the
// next line, scrolling it into view.
TEST(VirtualRows, KeyboardWalksThroughLinesNotYetMade)
{
    ListPage page;
    page.area.show();
    QApplication::setActiveWindow(&page.area);
    page.setLines(2000);
    settle();
    QPointer<QPushButton> first = page.line(1);
    ASSERT_FALSE(first.isNull());
    first->setFocus(Qt::OtherFocusReason);
    page.bar()->setValue(page.bar()->maximum() / 2);
    page.setLines(2000);
    settle();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(page.line(1), first.data());
    EXPECT_EQ(QApplication::focusWidget(), first.data());

    // Back at the top, Tab down past the bottom of the viewport.
    page.bar()->setValue(0);
    settle();
    int shown = 0;
    for (int i = 1; i < 40; ++i)
        if (page.line(i) && page.line(i)->visibleRegion().boundingRect().height() > 0)
            shown = i;
    ASSERT_GT(shown, 1);
    page.line(shown)->setFocus(Qt::OtherFocusReason);
    for (int step = 1; step <= 30; ++step) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        settle();
        ASSERT_NE(page.line(shown + step), nullptr) << step;
        ASSERT_EQ(QApplication::focusWidget(), page.line(shown + step)) << step;
    }
    EXPECT_GT(page.bar()->value(), 0) << "the focused line was scrolled into view";
    const QRect seen = page.line(shown + 30)->visibleRegion().boundingRect();
    EXPECT_EQ(seen.height(), 30) << "the focused line is wholly in view";

    // Shift+Tab walks back the same way.
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &backtab);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), page.line(shown + 29));
}
