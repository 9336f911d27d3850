/*
 * Checks small display widgets: meters, metrics, cut labels, badges, notes and empty states. Pure
 * helpers such as the meter's fill width are called directly. The layout tests build a widget on
 * the stack, give it a width through layOut, and then compare geometry, the text left after
 * cutting, or the name a screen reader gets. Geometry is read only after layOut, because sizes and
 * wrapping depend on the width given. The repaint test works differently: it shows each widget,
 * drains the event queue and counts paint events through an event filter.
 */
#include "KitTestSupport.h"

#include "kit/ActionButtonStyle.h"
#include "kit/EmptyState.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/Metric.h"
#include "kit/MiddleCutLabel.h"
#include "kit/MetricRow.h"
#include "kit/Note.h"
#include "kit/RowIcon.h"
#include "kit/Spinner.h"
#include "kit/StatusBadge.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/VirtualRows.h"

#include <QAccessible>
#include <QPainter>
#include <QPushButton>

#include <cmath>
#include <functional>
#include <memory>
#include <limits>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::layOut;
using korvane::test::rectIn;

namespace {
// Paints of one widget from now on.
class PaintCount : public QObject {
public:
    // Qt drops the filter by itself when this object is destroyed, so the counter may go before
    // the widget it watches.
    explicit PaintCount(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // Sees the widget's events before the widget does. Returning false lets them through, so the
    // widget still paints and counting does not alter what is measured.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};
} // namespace

TEST(Meter, FillWidthFloorsAtTheHeightAndClamps)
{
    // NaN compares false with everything, so a clamp made of plain comparisons can let it pass.
    // The table demands that it count as an empty meter.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double fraction;
        qreal expected;
    };
    const Case cases[] = {
        {0, 0}, {-0.3, 0}, {nan, 0},     // only the track
        {0.001, 6},                      // a circle, not a sliver
        {0.5, 100}, {0.999, 199.8},
        {1, 200}, {1.7, 200},            // full, never past the track
        {std::numeric_limits<double>::infinity(), 200},
    };
    // The fraction is multiplied by the 200 px track, then held between the height and the track.
    // 0.5 gives 100 and 0.999 gives 199.8, while 0.001 would give 0.2 and is raised to the height,
    // 6. Zero and below stay at 0 and do not get that minimum.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(Meter::fillWidth(c.fraction, 200, 6), c.expected) << c.fraction;
    // A track narrower than its height still shows a round end.
    EXPECT_DOUBLE_EQ(Meter::fillWidth(1, 4, 6), 6);
}

TEST(Meter, DrawsTheFillFromTheLeadingEdge)
{
    // A quarter of 200 px ends the fill at 50. The samples at 10 and 45 lie inside it, those at 60
    // and 190 outside, all at y 3, the middle of the 6 px height. None sits at 50 itself, where
    // the end's shape and antialiasing would decide the colour.
    Meter meter(0.25, Theme::critical(), 6);
    meter.setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
    layOut(&meter, 200);
    EXPECT_EQ(meter.height(), 6);
    const QImage image = meter.grab().toImage();
    const QColor red = Theme::critical().resolve(meter.palette());
    auto isFill = [&](int x) { return image.pixelColor(x, 3).rgb() == red.rgb(); };
    EXPECT_TRUE(isFill(10));
    EXPECT_TRUE(isFill(45));
    EXPECT_FALSE(isFill(60));
    EXPECT_FALSE(isFill(190));
}

TEST(Metric, CaptionOverFigureReadAsOne)
{
    Metric metric(QStringLiteral("In use"), QStringLiteral("11.42 GiB"));
    layOut(&metric, 200);
    EXPECT_EQ(metric.labelText()->lines(), KitLabel::Lines::one);
    EXPECT_EQ(metric.valueText()->lines(), KitLabel::Lines::wrap);
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A caption at y 0
    // with height 15 has bottom 14, so a value at y 19 gives 19 - 14 - 1 = 4.
    EXPECT_EQ(metric.valueText()->y() - metric.labelText()->geometry().bottom() - 1, 4);
    EXPECT_EQ(metric.valueText()->color(), Theme::primary());
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&metric);
    ASSERT_NE(a, nullptr);
    // The two labels are not offered as accessible children. A reader hears one name made of
    // caption and value, not two loose texts.
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(a->text(QAccessible::Name), "In use, 11.42 GiB");
}

TEST(Metric, LongValueWrapsWhileTheCaptionStaysOnOneLine)
{
    Metric metric(QStringLiteral("A caption too long for the width"), QStringLiteral("1,234,567 processes running"),
                  Theme::warning());
    layOut(&metric, 120);
    // Exactly one line of the caption font: the caption is cut with an ellipsis (U+2026) where the
    // value below it grows to two lines or more.
    EXPECT_EQ(metric.labelText()->height(), QFontMetrics(Typo::caption()).height());
    EXPECT_TRUE(metric.labelText()->shownText().endsWith(QChar(0x2026)));
    EXPECT_GE(metric.valueText()->height(), 2 * QFontMetrics(Typo::metric()).height());
}

TEST(MetricRow, MetricsShareTheWidthAndLineUpAtTheTop)
{
    auto *a = new Metric(QStringLiteral("A"), QStringLiteral("1"));
    auto *b = new Metric(QStringLiteral("Longer caption"), QStringLiteral("A longer value"));
    auto *c = new Metric(QStringLiteral("C"), QStringLiteral("3"));
    MetricRow row({a, b, c});
    layOut(&row, 332);
    // The width left after the two gaps is shared among three metrics and need not divide evenly,
    // so neighbours may differ by one pixel. The texts have different lengths on purpose of the
    // check: shares must not follow content.
    EXPECT_NEAR(a->width(), b->width(), 1);
    EXPECT_NEAR(b->width(), c->width(), 1);
    EXPECT_EQ(b->x() - a->geometry().right() - 1, MetricRow::spacing);
    EXPECT_EQ(a->y(), b->y());
    EXPECT_EQ(b->y(), c->y());
}

// Two package names with one scope must still read apart when cut.
TEST(KitLabel, OneLineLabelsCutAtTheEndOrInTheMiddle)
{
    const QString name = QStringLiteral("@modelcontextprotocol/server-filesystem");
    KitLabel end(name, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
    MiddleCutLabel middle(name, Typo::rowTitle(), Theme::primary());
    for (KitLabel *label : {static_cast<KitLabel *>(&end), static_cast<KitLabel *>(&middle)}) {
        // Two thirds of the natural width forces a cut whatever font is installed, where a fixed
        // pixel width might not. Both labels get the same treatment, so only the place of the cut
        // differs.
        label->setFixedWidth(label->naturalWidth() * 2 / 3);
        layOut(label, label->width());
    }
    EXPECT_TRUE(end.shownText().startsWith(QStringLiteral("@modelcontext")));
    EXPECT_TRUE(end.shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(middle.shownText().startsWith(QStringLiteral("@model")));
    EXPECT_TRUE(middle.shownText().contains(QChar(0x2026)));
    EXPECT_TRUE(middle.shownText().endsWith(QStringLiteral("filesystem")));
}

TEST(StatusBadge, LongTextStaysOnOneLineWithAFullDot)
{
    StatusBadge badge(QStringLiteral("A state with far too many words for a badge"), Theme::warning());
    badge.setFixedWidth(90);
    layOut(&badge, 90);
    // The size hint is one line of the badge font plus 6 px. Had the text wrapped at 90 px, the
    // height would exceed it.
    EXPECT_EQ(badge.height(), badge.sizeHint().height());
    EXPECT_EQ(badge.height(), QFontMetrics(StatusBadge::font()).height() + 6);
    EXPECT_TRUE(badge.shownText().endsWith(QChar(0x2026)));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&badge);
    // The accessible name is the full text(), not the shortened shownText(), so cutting loses
    // nothing for a screen reader.
    EXPECT_EQ(a->text(QAccessible::Name), badge.text());
    EXPECT_EQ(a->childCount(), 0);
}

// Pages set every readout at every reading: a value it already shows must
// not repaint it, or an unchanged reading repaints the whole page.
TEST(Readouts, SettingWhatTheyShowRepaintsNothing)
{
    // One row of the table: make builds the widget in a known state, same sets the values it
    // already has, and changed sets one different value.
    struct Case {
        const char *name;
        std::function<QWidget *()> make;
        std::function<void(QWidget *)> same;
        std::function<void(QWidget *)> changed;
    };
    const QList<Case> cases{
        {"status badge", [] { return new StatusBadge(QStringLiteral("Normal"), Theme::healthy()); },
         [](QWidget *w) {
             auto *badge = static_cast<StatusBadge *>(w);
             badge->setText(QStringLiteral("Normal"));
             badge->setColor(Theme::healthy());
         },
         [](QWidget *w) { static_cast<StatusBadge *>(w)->setText(QStringLiteral("High")); }},
        {"badge colour", [] { return new StatusBadge(QStringLiteral("Normal"), Theme::healthy()); },
         [](QWidget *w) { static_cast<StatusBadge *>(w)->setColor(Theme::healthy()); },
         [](QWidget *w) { static_cast<StatusBadge *>(w)->setColor(Theme::critical()); }},
        {"meter", [] { return new Meter(0.25, std::nullopt, 6); },
         [](QWidget *w) { static_cast<Meter *>(w)->setFraction(0.25); },
         [](QWidget *w) { static_cast<Meter *>(w)->setFraction(0.5); }},
        {"row symbol", [] { return new RowIcon(QStringLiteral("leaf")); },
         [](QWidget *w) {
             auto *icon = static_cast<RowIcon *>(w);
             icon->setSymbol(QStringLiteral("leaf"));
             // The icon was made without a colour, so this is a no-op only as long as the accent
             // colour is the default.
             icon->setColor(Theme::accent());
         },
         [](QWidget *w) { static_cast<RowIcon *>(w)->setSymbol(QStringLiteral("gauge")); }},
        {"action button",
         [] {
             auto *button = new QPushButton(QStringLiteral("Memory"));
             actionButton(button, true);
             return button;
         },
         [](QWidget *w) { actionButton(static_cast<QPushButton *>(w), true); },
         [](QWidget *w) { actionButton(static_cast<QPushButton *>(w), false); }},
        {"virtual list",
         [] {
             auto *rows = new VirtualRows;
             rows->addKind({{}, 6});
             rows->setPaint([](QPainter &painter, const QRect &rect, const VirtualRows::Line &) {
                 painter.fillRect(rect, Qt::gray);
             });
             // The same step below passes a newly built list with equal content, so the widget has
             // to compare lines by value to notice that nothing changed.
             rows->setLines({{QString(), 0, 0, -1}, {QString(), 0, 1, -1}});
             return rows;
         },
         [](QWidget *w) { static_cast<VirtualRows *>(w)->setLines({{QString(), 0, 0, -1}, {QString(), 0, 1, -1}}); },
         [](QWidget *w) { static_cast<VirtualRows *>(w)->setLines({{QString(), 0, 1, -1}}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The widgets have no parent, so the pointer owns them. The counter is declared later and
        // therefore destroyed first.
        std::unique_ptr<QWidget> widget(c.make());
        widget->resize(200, 24);
        widget->show();
        // Showing a widget queues its first paint. Events are run before and after the counter is
        // attached, and the count is then reset, so that no leftover of showing is blamed on the
        // setter.
        QCoreApplication::processEvents();
        PaintCount paints(widget.get());
        QCoreApplication::processEvents();
        paints.count = 0;
        c.same(widget.get());
        // A repaint request is normally only queued, so the count means nothing until the events
        // have been processed.
        QCoreApplication::processEvents();
        EXPECT_EQ(paints.count, 0);
        c.changed(widget.get());
        QCoreApplication::processEvents();
        // Without this half the test would also pass for a widget that never paints at all.
        EXPECT_GT(paints.count, 0) << "a change is painted";
    }
}

TEST(Note, ColourDecidesSymbolAndTextLevels)
{
    // With no colour, symbol and text are both secondary. With one, only the symbol takes it and
    // the text stays primary, so the sentence remains readable.
    EXPECT_EQ(Note::symbolColor(std::nullopt), Theme::secondary());
    EXPECT_EQ(Note::textColor(std::nullopt), Theme::secondary());
    EXPECT_EQ(Note::symbolColor(Theme::critical()), Theme::critical());
    EXPECT_EQ(Note::textColor(Theme::critical()), Theme::primary());

    Note note(QStringLiteral("info.circle"), QStringLiteral("A sentence long enough to wrap onto a second line here."));
    layOut(&note, 200);
    EXPECT_EQ(note.textLabel()->x(), note.symbolImage()->width() + 8);
    EXPECT_GE(note.textLabel()->height(), 2 * QFontMetrics(Typo::detail()).height());
    // The symbol sits on the first line, not in the middle of the paragraph.
    EXPECT_LT(note.symbolImage()->geometry().center().y(), QFontMetrics(Typo::detail()).height());
    // The symbol is marked invisible to assistive tools only; it is still drawn.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(note.symbolImage())->state().invisible);
}

TEST(EmptyState, LoadingSwapsSpinnerAndIconWithoutMovingTheTitle)
{
    EmptyState state(QStringLiteral("network"), QStringLiteral("Reading…"), QString(), true);
    layOut(&state, 400);
    EXPECT_TRUE(state.spinner()->isVisible());
    EXPECT_FALSE(state.iconImage()->isVisible());
    // Taken while the spinner shows, to be compared with the same rectangle once the icon has
    // replaced it.
    const QRect titleBefore = rectIn(state.titleLabel(), &state);
    state.setLoading(false);
    QApplication::processEvents();
    EXPECT_FALSE(state.spinner()->isVisible());
    EXPECT_TRUE(state.iconImage()->isVisible());
    EXPECT_EQ(rectIn(state.titleLabel(), &state), titleBefore);
    // The title's top comes from the fixed icon box, not from the size of whatever is in it, which
    // is why the swap cannot shift the title.
    EXPECT_EQ(titleBefore.top(), EmptyState::verticalPadding + EmptyState::iconBox + 8);
    // An empty detail creates no label, so callers must expect null here.
    EXPECT_EQ(state.detailLabel(), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&state)->text(QAccessible::Name), "Reading…");
}

TEST(EmptyState, LongDetailWrapsWithinThreeEightyAndIsCentred)
{
    const QString detail = QStringLiteral("Events appear here as the monitor notices changes in memory, processor "
                                          "load and disk space, with the time each one happened.");
    EmptyState state(QStringLiteral("clock"), QStringLiteral("No events yet"), detail);
    layOut(&state, 900);
    const QRect d = rectIn(state.detailLabel(), &state);
    // The window is 900 px wide, so the limit on the detail, not the window, sets the wrapping.
    // The centre may miss 450 by a little through integer rounding.
    EXPECT_LE(d.width(), EmptyState::detailMaxWidth);
    EXPECT_NEAR(d.center().x(), 450, 2);
    EXPECT_GE(d.height(), 2 * QFontMetrics(Typo::detail()).height());
    EXPECT_LE(d.bottom(), state.height() - EmptyState::verticalPadding);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&state)->text(QAccessible::Name),
              EmptyState::accessibleText(QStringLiteral("No events yet"), detail));
}
