/*
 * Sums the folders of a scan by category and draws each sum as a clickable row with a bar measured
 * against the largest one. setState() computes the groups, lets KeyedRows match them to buttons by
 * kind, and gives each button its numbers and its place in the filter. A click changes nothing
 * here by itself: it passes a title or an empty text to the page's callback, and the new look
 * arrives with the next setState().
 */
#include "app/storage-network/StorageScanBreakdown.h"

#include "kit/Card.h"
#include "kit/HStack.h"
#include "kit/KeyedRows.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/QuietButtonStyle.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/sampling/Display.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// How far a category's shading reaches past the text on either side. The card's inset is reduced
// by this much, and the header and the partial note get it back as margins. The button's own left
// and right margins are the same 12, written out there, so all of them must change together. With
// a card padding of 20, shading would start at 8 and all text at 20.
constexpr int overhang = 12;

} // namespace

// One category: a clickable area over its name, count, amount and bar,
// shaded while it is the filter.
class CategoryButton : public QAbstractButton {
public:
    explicit CategoryButton(CleanupKind kind)
    {
        setCursor(Qt::PointingHandCursor);
        // Takes the focus by Tab as well as by click, so a category can be chosen from the
        // keyboard; paintEvent() draws the ring for it.
        setFocusPolicy(Qt::StrongFocus);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(8);
        auto *line = new QWidget;
        auto *stack = new HStack(VerticalAlignment::firstTextBaseline, 8, line);
        stack->addFixed(new KitLabel(title(kind), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
        m_count = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
        stack->addFixed(m_count);
        stack->addSpacer(12);
        m_amount = new KitLabel(QString(), Typo::value(), Theme::primary(), KitLabel::Lines::one);
        stack->addFixed(m_amount);
        // The labels must let the mouse through, or they could take clicks meant for the button.
        // This reaches only children that exist now, which is why it follows the adding of the
        // labels and why the bar, made later, gets the attribute on its own.
        for (QWidget *child : line->findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(line);
    }

    // Updates the row in place and keeps its arguments, so that restyle() can apply them again
    // without a new scan.
    void setState(const StorageScanBreakdown::Group &group, uint64_t largest, bool chosen, bool dimmed,
                  bool restyle = false)
    {
        m_group = group;
        m_largest = largest;
        setAccessibleName(StorageScanBreakdown::accessibleText(group));
        m_count->setText(StorageScanBreakdown::countText(group.count));
        m_amount->setText(StorageScanBreakdown::amountText(group));
        // Only the shading drawn by paintEvent() depends on this, so a repaint is asked for just
        // when it changes.
        if (m_chosen != chosen) {
            m_chosen = chosen;
            update();
        }
        // The bar's colour is fixed when it is made: a new one when the
        // filter dims it or the accent changes.
        const double fraction = StorageScanBreakdown::fraction(group, largest);
        // The bar is rebuilt in three cases: there is none yet, its dimming changes, or a restyle
        // is asked for. Otherwise it stays and only its length is set below.
        if (!m_bar || m_dimmed != dimmed || restyle) {
            // Deleting null does nothing, which covers the first call. Later, deleting the old bar
            // also takes it out of the layout, so the new one lands in the same place under the
            // labels.
            delete m_bar;
            QColor accent = Theme::accent().resolve(palette());
            accent.setAlphaF(dimmed ? StorageScanBreakdown::dimmedOpacity : 1.0);
            m_bar = new Meter(fraction, ThemeColor(accent), 6);
            m_bar->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout()->addWidget(m_bar);
            m_dimmed = dimmed;
        }
        m_bar->setFraction(fraction);
    }

    // Replays the last state with the bar forced anew, since neither the group nor the dimming has
    // changed and setState() would otherwise keep the old colour.
    void restyle() { setState(m_group, m_largest, m_chosen, m_dimmed, true); }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void changeEvent(QEvent *event) override
    {
        QAbstractButton::changeEvent(event);
        // Light or dark, another accent: the bar is made in the new colour.
        if (event->type() == QEvent::PaletteChange && m_bar)
            restyle();
    }

    // Draws just the background and the focus ring; the labels and the bar are child widgets and
    // paint themselves on top.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        if (m_chosen)
            painter.fillPath(shape, Theme::fill().resolve(palette()));
        if (hasFocus()) {
            painter.setPen(QPen(Theme::accent().resolve(palette()), 2));
            // The pen is 2 wide and centred on its line, so the rectangle is drawn 1 further in.
            // For a width of 100 the line runs from 1 to 99 and the stroke covers 0 to 100, with
            // nothing cut off at the edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
    }

private:
    KitLabel *m_count;
    KitLabel *m_amount;
    // Null until the first setState(); changeEvent() checks this, as a palette change may come
    // before there is anything to draw.
    Meter *m_bar = nullptr;
    StorageScanBreakdown::Group m_group;
    uint64_t m_largest = 0;
    bool m_chosen = false;
    bool m_dimmed = false;
};

// The callback has to be callable: clicks invoke it without checking. It is the only way from here
// back to the page.
StorageScanBreakdown::StorageScanBreakdown(std::function<void(const QString &)> setFilter, QWidget *parent)
    : QWidget(parent), m_setFilter(std::move(setFilter))
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, overhang, 0, overhang);
    stack->setSpacing(8);

    m_showAll = new QPushButton(QStringLiteral("Show all"));
    m_showAll->setObjectName(QStringLiteral("showAllCategories"));
    quietButton(m_showAll);
    connect(m_showAll, &QPushButton::clicked, this, [this] { m_setFilter(QString()); });
    // The card is inset less than others so that a category's shaded area
    // reaches 12 beyond the text; everything else keeps the usual inset.
    auto *header = new SectionHeader(QStringLiteral("Scan results"),
                                     QStringLiteral("Click a category to filter the list."), m_showAll);
    header->setContentsMargins(overhang, 0, overhang, 0);
    stack->addWidget(header);

    auto *rows = new QWidget;
    auto *rowStack = new QVBoxLayout(rows);
    rowStack->setContentsMargins(0, 0, 0, 0);
    rowStack->setSpacing(4);
    m_rows = std::make_unique<KeyedRows<CleanupKind, CategoryButton>>(rowStack);
    stack->addWidget(rows);

    m_partial = new KitLabel(QStringLiteral("Partial scan: some folders were not fully measured."), Typo::caption(),
                             Theme::secondary());
    m_partial->setContentsMargins(overhang, 0, overhang, 0);
    stack->addWidget(m_partial);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The top and bottom margins of the content add back what is taken off here, so only the sides
    // of the category rows come closer to the card's edge.
    outer->addWidget(new Card(content, Card::ordinaryPadding - overhang));
}

// Defined here because CategoryButton is complete only in this file, and deleting the rows needs
// the full type.
StorageScanBreakdown::~StorageScanBreakdown() = default;

void StorageScanBreakdown::setState(const CleanupScan &scan, const QString &filter)
{
    // A copy for the click handlers, which run long after this call; the page remains the one that
    // decides the filter.
    m_filter = filter;
    m_showAll->setVisible(!filter.isEmpty());
    const QList<Group> found = groups(scan);
    // The groups come sorted, so the first one is the largest. All bars share this scale, which
    // makes them comparable with each other.
    const uint64_t largest = found.isEmpty() ? 0 : found.constFirst().bytes;
    m_rows->sync(
        found, [](const Group &group) { return group.kind; },
        [this](const Group &group) {
            auto *button = new CategoryButton(group.kind);
            // Copied out, because the handler outlives the list that the group belongs to.
            const CleanupKind kind = group.kind;
            // The filter at the time of the click decides, not the one at the button's making.
            connect(button, &QAbstractButton::clicked, this, [this, kind] {
                m_setFilter(m_filter == title(kind) ? QString() : title(kind));
            });
            return button;
        },
        [&](CategoryButton *button, const Group &group, int) {
            // Compares the whole title, case included, while the page's list also accepts parts of
            // it. A typed word that equals no title therefore leaves no category chosen and dims
            // them all, even those whose folders are still listed.
            const bool chosen = filter == title(group.kind);
            button->setState(group, largest, chosen, !filter.isEmpty() && !chosen);
        });
    m_partial->setVisible(scan.incomplete);
}

QList<StorageScanBreakdown::Group> StorageScanBreakdown::groups(const CleanupScan &scan)
{
    QList<Group> result;
    // Goes through the scan once per kind, which puts the result in the kinds' order before
    // sorting. A kind absent from allCleanupKinds would never be counted, so a new kind has to be
    // entered there.
    for (CleanupKind kind : allCleanupKinds) {
        Group group{kind, 0, 0, false};
        for (const CleanupCandidate &candidate : scan.candidates) {
            if (candidate.kind != kind)
                continue;
            group.bytes += candidate.bytes;
            ++group.count;
            // One folder that was not fully measured makes the whole sum a lower bound, and
            // amountText() then says "At least".
            group.partial = group.partial || !candidate.complete;
        }
        if (group.count > 0)
            result.append(group);
    }
    // A stable sort, so that equal sizes don't change places between refreshes. Kinds A, B and C
    // with 5, 9 and 5 bytes come out as B, A, C.
    std::stable_sort(result.begin(), result.end(), [](const Group &a, const Group &b) { return a.bytes > b.bytes; });
    return result;
}

// A group of 3 bytes against a largest of 12 gives 0.25, and the largest itself gives 1. Dividing
// by 1 when the largest is 0 avoids 0/0, which would not be a number.
double StorageScanBreakdown::fraction(const Group &group, uint64_t largest)
{
    return double(group.bytes) / double(largest == 0 ? 1 : largest);
}

// Also used by the page for its heading and its selection summary, so a change of wording here
// shows in all of these places.
QString StorageScanBreakdown::countText(int count)
{
    return Display::count(count, QStringLiteral("folder"), QStringLiteral("folders"));
}

QString StorageScanBreakdown::amountText(const Group &group)
{
    return (group.partial ? QStringLiteral("At least ") : QString()) + Display::diskBytes(group.bytes);
}

// The button has no text of its own, only labels inside it, so this sentence is its accessible
// name. It repeats the "at least" of amountText() in lower case because it stands in mid-sentence.
QString StorageScanBreakdown::accessibleText(const Group &group)
{
    return title(group.kind) + QStringLiteral(", ") + countText(group.count) + QStringLiteral(", ")
        + (group.partial ? QStringLiteral("at least ") : QString()) + Display::diskBytes(group.bytes)
        + QStringLiteral(". Filter this category.");
}

QString StorageScanBreakdown::filterAfterClick(const Group &group, const QString &filter)
{
    return filter == title(group.kind) ? QString() : title(group.kind);
}

} // namespace korvane
