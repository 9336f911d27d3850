#include "kit/KeyedRows.h"
#include "kit/LiveView.h"
#include "kit/ScrollAnchor.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class Source : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

struct Item {
    int id;
    QString text;
};

// A view listing items keyed by id, and a count of the rows it made.
class ItemsView : public LiveView {
public:
    explicit ItemsView(const Source &source, QList<Item> &items) : m_items(items)
    {
        auto *layout = new QVBoxLayout(this);
        m_rows = std::make_unique<KeyedRows<int, QLabel>>(layout);
        follow(&source, &Source::changed);
    }

    KeyedRows<int, QLabel> &rows() { return *m_rows; }
    int made = 0;

protected:
    void refresh() override
    {
        m_rows->sync(
            m_items, [](const Item &item) { return item.id; },
            [this](const Item &) {
                ++made;
                return new QLabel;
            },
            [](QLabel *row, const Item &item, int) { row->setText(item.text); });
    }

private:
    QList<Item> &m_items;
    std::unique_ptr<KeyedRows<int, QLabel>> m_rows;
};

QStringList texts(const QList<QLabel *> &rows)
{
    QStringList result;
    for (QLabel *row : rows)
        result.append(row->text());
    return result;
}

} // namespace

// A reading that changes figures updates the rows it has; rows are made only
// for new keys, follow the items' order, and go with their key.
TEST(KeyedRows, RowsAreKeptPerKeyUpdatedReorderedAndRetired)
{
    Source source;
    QList<Item> items{{1, "a"}, {2, "b"}, {3, "c"}};
    ItemsView view(source, items);
    view.show();
    view.refreshNow();
    ASSERT_EQ(view.made, 3);
    QPointer<QLabel> second = view.rows().row(2);
    QPointer<QLabel> third = view.rows().row(3);

    items = {{3, "c2"}, {2, "b2"}, {4, "d"}, {3, "duplicate"}};
    Q_EMIT source.changed();
    settle();

    EXPECT_EQ(view.made, 4) << "only the new key made a row";
    EXPECT_EQ(view.rows().row(2), second.data());
    EXPECT_EQ(view.rows().row(3), third.data());
    EXPECT_EQ(texts(view.rows().rows()), (QStringList{"c2", "b2", "d"}));
    auto *layout = static_cast<QVBoxLayout *>(view.layout());
    EXPECT_EQ(layout->indexOf(third), 0);
    EXPECT_EQ(layout->indexOf(second), 1);
    EXPECT_EQ(view.rows().row(1), nullptr);
    settle();
    EXPECT_EQ(layout->count(), 3) << "the row of the key that went is gone from the layout";
}

// A view that cannot be seen does no work on changes; it catches up once
// when shown.
TEST(LiveView, HiddenViewRestsAndCatchesUpWhenShown)
{
    Source source;
    QList<Item> items{{1, "a"}};
    QWidget window;
    auto *view = new ItemsView(source, items);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    window.show();
    settle();
    view->refreshNow();
    const quint64 before = view->refreshCount();

    window.hide();
    for (int i = 0; i < 5; ++i) {
        items[0].text = QString::number(i);
        Q_EMIT source.changed();
        settle();
    }
    EXPECT_EQ(view->refreshCount(), before);
    EXPECT_TRUE(view->stale());

    window.show();
    settle();
    EXPECT_EQ(view->refreshCount(), before + 1);
    EXPECT_EQ(view->rows().row(1)->text(), "4");
}

TEST(ScrollAnchor, HeldValueFollowsTheAnchorWithinTheRange)
{
    struct Case {
        int value, was, now, maximum, expected;
    };
    const Case cases[] = {
        {300, 20, 135, 2000, 415}, // a card of 115 appeared above
        {300, 20, -95, 2000, 185}, // a card of 115 went from above
        {50, 20, -95, 2000, 0},    // never above the top
        {1900, 20, 220, 2000, 2000}, // never past the end
        {300, 20, 20, 2000, 300},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScrollAnchor::heldValue(c.value, c.was, c.now, c.maximum), c.expected);
}

// Scrolled into a page, a card appearing at its top leaves the card that was
// in view where it was.
TEST(ScrollAnchor, CardAppearingAboveTheViewportMovesNothingInView)
{
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    QList<QLabel *> cards;
    for (int i = 0; i < 20; ++i) {
        auto *card = new QLabel(QStringLiteral("card %1").arg(i));
        card->setFixedHeight(80);
        column->addWidget(card);
        cards.append(card);
    }
    area.setWidget(content);
    ScrollAnchor anchor(&area);
    area.resize(400, 300);
    area.show();
    settle();

    area.verticalScrollBar()->setValue(800);
    settle();
    ASSERT_NE(anchor.anchor(), nullptr);
    const int seenAt = cards[10]->mapTo(area.viewport(), QPoint(0, 0)).y();

    auto *banner = new QLabel(QStringLiteral("banner"));
    banner->setFixedHeight(115);
    column->insertWidget(0, banner);
    settle();
    EXPECT_EQ(cards[10]->mapTo(area.viewport(), QPoint(0, 0)).y(), seenAt);

    banner->hide();
    settle();
    EXPECT_EQ(cards[10]->mapTo(area.viewport(), QPoint(0, 0)).y(), seenAt);
}

// A line that comes and goes with readings takes no place before it first
// shows; once shown, its going moves nothing below it.
TEST(ScrollAnchor, APartOnceShownKeepsItsPlaceWhenItGoes)
{
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    auto *note = new QLabel(QStringLiteral("This list is incomplete."));
    note->setFixedHeight(40);
    auto *below = new QLabel(QStringLiteral("the list"));
    layout->addWidget(note);
    layout->addWidget(below);
    layout->addStretch(1);
    column.resize(300, 300);
    showKeepingPlace(note, false);
    column.show();
    settle();
    const int without = below->y();

    showKeepingPlace(note, true);
    settle();
    const int with = below->y();
    EXPECT_GT(with, without);
    showKeepingPlace(note, false);
    settle();
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(below->y(), with);
}

// Typed text and focus stay in a row that is kept.
TEST(KeyedRows, FocusAndTypedTextSurviveAReading)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    KeyedRows<QString, QLineEdit> rows(layout);
    QStringList keys{"x", "y"};
    const auto sync = [&] {
        rows.sync(
            keys, [](const QString &key) { return key; }, [](const QString &) { return new QLineEdit; },
            [](QLineEdit *, const QString &, int) {});
    };
    sync();
    host.show();
    settle();
    QLineEdit *field = rows.row("y");
    field->setFocus();
    field->setText("typed");
    keys = {"w", "y", "x"};
    sync();
    settle();
    EXPECT_EQ(rows.row("y"), field);
    EXPECT_EQ(field->text(), "typed");
    EXPECT_EQ(QApplication::focusWidget(), field);
}

// A row that goes while it holds the keyboard hands it to the row now in
// its place (or the list when none is left), not to whatever control comes
// next in the window.
TEST(KeyedRows, FocusInARowThatGoesMovesToTheRowInItsPlace)
{
    QWidget window;
    auto *outer = new QVBoxLayout(&window);
    auto *list = new QWidget;
    outer->addWidget(list);
    auto *elsewhere = new QLineEdit;
    outer->addWidget(elsewhere);
    KeyedRows<QString, QLineEdit> rows(new QVBoxLayout(list));
    QStringList keys{"a", "b", "c"};
    const auto sync = [&] {
        rows.sync(
            keys, [](const QString &key) { return key; }, [](const QString &) { return new QLineEdit; },
            [](QLineEdit *, const QString &, int) {});
    };
    sync();
    window.show();
    settle();
    rows.row("b")->setFocus();
    settle();
    keys = {"a", "c"};
    sync();
    settle();
    EXPECT_EQ(window.focusWidget(), rows.row("c"));
    // The last one going leaves the keyboard on the one before it, then the list.
    keys = {"a"};
    sync();
    settle();
    EXPECT_EQ(window.focusWidget(), rows.row("a"));
    keys = {};
    sync();
    settle();
    EXPECT_EQ(window.focusWidget(), list);
}

#include "LiveViewTest.moc"
