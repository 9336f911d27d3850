// The check the picture tests share: it must name a cut text, a label outside
// its window and overlapping siblings, and find nothing in a sound layout.
#include "support/WidgetLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// A window arranged by a layout must yield no fault, while the second window places its children
// by hand so that each fault has a known cause.
TEST(WidgetLayout, NamesCutTextsOverlapsAndLabelsOutsideTheWindow)
{
    QWidget sound;
    auto *row = new QHBoxLayout(&sound);
    row->addWidget(new QLabel(QStringLiteral("Memory")));
    row->addWidget(new QPushButton(QStringLiteral("Stop server")));
    sound.show();
    sound.adjustSize();
    EXPECT_EQ(layoutFaults(&sound), QStringList());
    EXPECT_EQ(shownTexts(&sound), (QStringList{QStringLiteral("Memory"), QStringLiteral("Stop server")}));

    QWidget broken;
    broken.resize(200, 100);
    auto *narrow = new QLabel(QStringLiteral("A text much wider than its label"), &broken);
    narrow->setGeometry(0, 0, 40, 30);
    auto *wrapped = new QLabel(QStringLiteral("A wrapped text that needs several lines at this width"), &broken);
    wrapped->setWordWrap(true);
    // A wrapped label is cut by height, not width: at 60 pixels wide its text breaks into several
    // lines, and 12 pixels of height cannot hold them.
    wrapped->setGeometry(0, 60, 60, 12);
    auto *first = new QPushButton(QStringLiteral("One"), &broken);
    first->setGeometry(100, 0, 60, 30);
    auto *second = new QPushButton(QStringLiteral("Two"), &broken);
    // The first button covers x 100 to 159 and y 0 to 29, so this one, starting at 130, 20, shares
    // a patch of 30 by 10 pixels with it.
    second->setGeometry(130, 20, 60, 30);
    auto *beyond = new QLabel(QStringLiteral("x"), &broken);
    // Reaches 220 across and 110 down in a window of 200 by 100. Its parent is the window itself,
    // so both the parent fault and the window fault are expected.
    beyond->setGeometry(180, 80, 40, 30);
    auto *hidden = new QLabel(QStringLiteral("A hidden text much wider than its label"), &broken);
    hidden->setGeometry(0, 30, 10, 10);
    hidden->hide();
    broken.show();

    const QStringList faults = layoutFaults(&broken);
    // Counts the faults containing a text, so expecting 1 also catches a fault reported twice.
    const auto names = [&faults](const QString &what) {
        return faults.filter(what).size();
    };
    EXPECT_EQ(names(QStringLiteral("\"A text much wider than its label\" is cut")), 1) << faults.join('\n').toStdString();
    EXPECT_EQ(names(QStringLiteral("\"A wrapped text that needs several lines at this width\" is cut")), 1);
    EXPECT_EQ(names(QStringLiteral("\"One\" overlaps QPushButton \"Two\"")), 1);
    EXPECT_EQ(names(QStringLiteral("\"x\" reaches outside its parent")), 1);
    EXPECT_EQ(names(QStringLiteral("\"x\" reaches outside the window")), 1);
    EXPECT_EQ(names(QStringLiteral("hidden")), 0);
    EXPECT_FALSE(shownTexts(&broken).contains(hidden->text()));
}

} // namespace
} // namespace korvane::test
