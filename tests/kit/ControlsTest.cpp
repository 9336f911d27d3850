/*
 * Builds the kit's small controls as real widgets, drives them with synthetic mouse, key and hover
 * events, and reads back their public state. The two button styles are also tested through their
 * static colour functions, with expected colours resolved from the same palette, so the rule is
 * held and not fixed RGB values. Where the painting itself matters, the button is rendered to an
 * image and single pixels are compared. Widgets clicked at a position go through layOut() first,
 * because their size has to be final before the position means anything.
 */
#include "KitTestSupport.h"

#include "kit/ActionButtonStyle.h"
#include "kit/DisclosureChevron.h"
#include "kit/IconButton.h"
#include "kit/PlainSymbolButton.h"
#include "kit/QuietButtonStyle.h"
#include "kit/SearchField.h"
#include "kit/Theme.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QPainter>

#include <cmath>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::click;
using korvane::test::keyClick;
using korvane::test::layOut;
using korvane::test::Recorder;
using korvane::test::waitUntil;

TEST(IconButton, TooltipAccessibleNameAndWholeBoxClicks)
{
    int runs = 0;
    // Without a help text the tooltip falls back to the label; a given one changes the tooltip and
    // leaves the accessible name at the label.
    IconButton plain(QStringLiteral("xmark"), QStringLiteral("Dismiss"), std::nullopt, [&] { ++runs; });
    IconButton helped(QStringLiteral("info.circle"), QStringLiteral("About"), QStringLiteral("What this shows"));
    EXPECT_EQ(plain.toolTip(), "Dismiss");
    EXPECT_EQ(helped.toolTip(), "What this shows");
    EXPECT_EQ(helped.accessibleName(), "About");
    EXPECT_EQ(plain.size(), QSize(24, 24));

    layOut(&plain, 24);
    click(&plain, QPoint(1, 1)); // a transparent corner
    EXPECT_EQ(runs, 1);
    plain.setFocus();
    keyClick(&plain, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(runs, 2);
}

TEST(IconButton, HoverFollowsThePointer)
{
    IconButton button(QStringLiteral("xmark"), QStringLiteral("Close"));
    layOut(&button, 24);
    // Wherever the offscreen pointer happens to be, start from outside.
    QEvent away(QEvent::Leave);
    QApplication::sendEvent(&button, &away);
    EXPECT_FALSE(button.hovered());
    // The three points are the local, window and global positions. sendEvent() delivers at once,
    // so hovered() can be read without running the event loop.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.hovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.hovered());
}

TEST(QuietButtonStyle, ColourAndHighlightRules)
{
    const QPalette p = Theme::palette(ColorScheme::light, Accent::blue);
    EXPECT_EQ(QuietButtonStyle::foreground(false, true, p), Theme::accent().resolve(p));
    EXPECT_EQ(QuietButtonStyle::foreground(true, true, p), Theme::secondary().resolve(p));
    for (bool neutral : {false, true})
        EXPECT_EQ(QuietButtonStyle::foreground(neutral, false, p), Theme::tertiary().resolve(p));

    // One row of the truth table. Disabled outranks pressed, and pressed outranks hover: pressed
    // and hovering gives 0.12 while enabled and 0 once disabled.
    struct Case {
        bool pressed, hover, enabled;
        qreal opacity;
    };
    const Case cases[] = {
        {true, false, true, 0.12}, {true, true, true, 0.12}, // pressed, hovering or not
        {false, true, true, 0.07},                           // hover
        {false, false, true, 0},
        {false, true, false, 0}, {true, true, false, 0},     // disabled: never
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(QuietButtonStyle::highlightOpacity(c.pressed, c.hover, c.enabled), c.opacity)
            << c.pressed << c.hover << c.enabled;
}

// An enabled destructive button is painted in the critical colour at full
// strength with readable text, in light and dark; only disabled fades it.
TEST(ActionButtonStyle, DestructiveReadsAsEnabledUntilDisabled)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette p = Theme::palette(scheme, Accent::blue);
        const QColor critical = Theme::critical().resolve(p);
        EXPECT_EQ(ActionButtonStyle::fill(ButtonRole::destructive, true, false, p), critical);
        // Disabled, a filled button loses its tint and its text dims, in both schemes.
        for (ButtonRole role : {ButtonRole::destructive, ButtonRole::primary}) {
            EXPECT_EQ(ActionButtonStyle::fill(role, false, false, p), Theme::fill().resolve(p));
            EXPECT_EQ(ActionButtonStyle::foreground(role, false, p), Theme::tertiary().resolve(p));
        }
        EXPECT_EQ(ActionButtonStyle::border(ButtonRole::destructive, p), QColor(Qt::transparent));
        // Text and fill far apart in lightness: the label reads on the red.
        const QColor ink = ActionButtonStyle::foreground(ButtonRole::destructive, true, p);
        // Lightness runs from 0 to 1 and the difference is absolute, so the ink may be lighter or
        // darker: white ink at 1.0 needs a red below 0.6.
        EXPECT_GT(std::abs(ink.lightnessF() - critical.lightnessF()), 0.4) << int(scheme);

        // What is painted: the middle of the button's edge is the full red.
        QPushButton button(QStringLiteral("Move to Trash"));
        button.setPalette(p);
        destructiveButton(&button);
        EXPECT_EQ(ActionButtonStyle::role(&button), ButtonRole::destructive);
        button.resize(button.sizeHint());
        const QImage enabled = button.grab().toImage();
        // Three pixels in from the left at half height samples the fill beside the label. rgb()
        // drops the alpha, so just the colour is compared.
        EXPECT_EQ(enabled.pixelColor(3, enabled.height() / 2).rgb(), critical.rgb()) << int(scheme);
        button.setEnabled(false);
        const QImage disabled = button.grab().toImage();
        EXPECT_NE(disabled.pixelColor(3, disabled.height() / 2).rgb(), critical.rgb()) << int(scheme);
    }
}

// Keyboard focus shows on a filled button in both schemes: the ring's inner
// line stands apart from the button's own fill.
TEST(ActionButtonStyle, FocusShowsOnAFilledButtonInLightAndDark)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette p = Theme::palette(scheme, Accent::blue);
        QPushButton button(QStringLiteral("Review 1 selected"));
        button.setPalette(p);
        primaryButton(&button);
        button.resize(button.sizeHint());
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        // Gives the button a known background, since a new QImage starts with uninitialised pixels
        // that would show wherever the style paints nothing or blends.
        image.fill(Theme::resolve(ThemeColor::Token::canvas, p));
        QPainter painter(&image);
        QStyleOptionButton option;
        // initFrom() copies the rectangle, palette and state but not the text, and a button that
        // is never shown cannot hold focus, so the text and the focus state are set by hand.
        option.initFrom(&button);
        option.text = button.text();
        option.state |= QStyle::State_HasFocus;
        button.style()->drawControl(QStyle::CE_PushButton, &option, &painter, &button);
        painter.end();
        const QColor ring = image.pixelColor(2, image.height() / 2);
        const QColor fill = image.pixelColor(6, image.height() / 2);
        // Checked before the contrast so that the ring is measured against the real fill: x = 6
        // must already be past the ring, while x = 2 lies on it.
        EXPECT_EQ(fill.rgb(), Theme::accent().resolve(p).rgb()) << int(scheme);
        EXPECT_GT(std::abs(ring.lightnessF() - fill.lightnessF()), 0.25) << int(scheme);
    }
}

TEST(QuietButtonStyle, OnlyTheLabelAreaTakesClicks)
{
    QPushButton button(QStringLiteral("View all"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    quietButton(&button);
    // Pointer equality: quiet buttons share one style object per neutral flag. setStyle() takes no
    // ownership, so the shared style outlives the button.
    EXPECT_EQ(button.style(), QuietButtonStyle::shared(false));
    layOut(&button, button.sizeHint().width());
    const QFontMetrics metrics(QuietButtonStyle::font());
    // The widget is larger than its label by 8 px in height and at least 16 px in width. That
    // margin belongs to the widget but not to the click area, as the click at x = 3 shows.
    EXPECT_EQ(button.height(), metrics.height() + 8);
    EXPECT_GE(button.width(), metrics.horizontalAdvance(button.text()) + 16);

    click(&button, QPoint(3, button.height() / 2)); // in the overhang
    EXPECT_EQ(clicks, 0);
    click(&button, QPoint(button.width() / 2, button.height() / 2));
    EXPECT_EQ(clicks, 1);

    QPushButton close(QStringLiteral("Close"));
    dismissButton(&close);
    EXPECT_EQ(close.style(), QuietButtonStyle::shared(true));
    EXPECT_TRUE(QuietButtonStyle::shared(true)->neutral());
}

TEST(SearchField, ClearButtonFollowsTheText)
{
    SearchField field(QStringLiteral("Filter"));
    layOut(&field, 240);
    EXPECT_EQ(field.height(), SearchField::fieldHeight);
    EXPECT_EQ(field.lineEdit()->placeholderText(), "Filter");
    // isVisible() also needs visible parents, and layOut() has shown the field, so false here
    // means that the button itself is hidden.
    EXPECT_FALSE(field.clearButton()->isVisible());
    EXPECT_EQ(field.clearButton()->accessibleName(), "Clear search");

    Recorder<QString> changed;
    // The lambda holds the recorder by reference; connecting the recorder itself would store a
    // copy and leave this count at 0.
    QObject::connect(&field, &SearchField::textChanged, [&](const QString &t) { changed(t); });
    keyClick(field.lineEdit(), Qt::Key_Space, QStringLiteral(" ")); // a single space counts
    EXPECT_TRUE(field.clearButton()->isVisible());
    keyClick(field.lineEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(field.clearButton()->isVisible());

    field.setText(QStringLiteral("node"));
    EXPECT_TRUE(field.clearButton()->isVisible());
    field.clearButton()->click();
    EXPECT_EQ(field.text(), QString());
    EXPECT_FALSE(field.clearButton()->isVisible());
    // Four changes: the typed space, Backspace, setText() and the clear button. Text set from code
    // is reported too, unlike setExpanded() on the chevron.
    EXPECT_EQ(changed.count, 4);
    EXPECT_EQ(changed.last, QString());
}

TEST(DisclosureChevron, FlipsTurnsAndAnnouncesItsState)
{
    DisclosureChevron chevron(false, QStringLiteral("Details"));
    EXPECT_EQ(chevron.size(), QSize(20, 24));
    EXPECT_EQ(chevron.toolTip(), "Details");
    EXPECT_EQ(chevron.accessibleName(), "Details");
    // Qt's accessibility cache owns this interface, so it is not deleted here. The same pointer is
    // read again after each flip and must give the current value.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&chevron);
    EXPECT_EQ(a->text(QAccessible::Value), "Collapsed");

    Recorder<bool> changed;
    QObject::connect(&chevron, &DisclosureChevron::expandedChanged, [&](bool e) { changed(e); });
    chevron.click();
    EXPECT_TRUE(chevron.expanded());
    EXPECT_EQ(a->text(QAccessible::Value), "Expanded");
    EXPECT_EQ(changed.count, 1);
    EXPECT_TRUE(changed.last);
    // expanded() flips at once but the angle gets there over time, so the event loop has to run
    // until the end value, for about 2 seconds at most.
    EXPECT_TRUE(waitUntil([&] { return chevron.angle() == 90.0; }));

    chevron.click();
    EXPECT_TRUE(waitUntil([&] { return chevron.angle() == 0.0; }));
    EXPECT_EQ(a->text(QAccessible::Value), "Collapsed");

    // Changed by the page: the angle follows at once, nothing is reported.
    chevron.setExpanded(true);
    EXPECT_DOUBLE_EQ(chevron.angle(), 90.0);
    // Still 2 from the two clicks, so setExpanded() emitted nothing.
    EXPECT_EQ(changed.count, 2);
}
