/*
 * Turns a storage scan into a card with one clickable row per category, and reports a click as a
 * new filter. groups() sums the candidates by kind and sorts the sums, the constructor takes the
 * first sum as the scale for the bars, and a CategoryButton draws each row. The filter is a
 * category's title, or empty for no filter. The widget reads the scan and filter once, in its
 * constructor, and keeps neither up to date: a click goes out through setFilter, and a new choice
 * shows when the owner builds a new widget.
 */
#include "Tavrel/storage-network/StorageScanBreakdown.h"

#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Meter.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "TavrelCore/sampling/Display.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// Must equal the left and right margins in CategoryButton: the shaded area sticks out by this
// much, and the row's text then lines up with the header and the note.
constexpr int overhang = 12;

// One category: a clickable area over its name, count, amount and bar,
// shaded while it is the filter.
class CategoryButton : public QAbstractButton {
public:
    CategoryButton(const StorageScanBreakdown::Group &group, uint64_t largest, bool chosen, bool dimmed)
        : m_chosen(chosen)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(StorageScanBreakdown::accessibleText(group));

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(8);
        auto *line = new QWidget;
        auto *stack = new HStack(VerticalAlignment::firstTextBaseline, 8, line);
        stack->addFixed(new KitLabel(title(group.kind), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
        stack->addFixed(new KitLabel(StorageScanBreakdown::countText(group.count), Typo::caption(),
                                     Theme::secondary(), KitLabel::Lines::one));
        stack->addSpacer(12);
        stack->addFixed(new KitLabel(StorageScanBreakdown::amountText(group), Typo::value(), Theme::primary(),
                                     KitLabel::Lines::one));
        // The labels lie over the button and would otherwise be the target of a press. With them
        // transparent the press lands on the line, a plain QWidget, which passes it up to the
        // button.
        for (QWidget *child : line->findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(line);

        QColor accent = Theme::accent().resolve();
        // Dimming touches the bar alone; the name, count and amount keep their full colour so they
        // stay readable.
        accent.setAlphaF(dimmed ? StorageScanBreakdown::dimmedOpacity : 1.0);
        auto *bar = new Meter(StorageScanBreakdown::fraction(group, largest), ThemeColor(accent), 6);
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(bar);
    }

    // The button has no text or icon of its own, so its size has to come from the layout of labels
    // and bar.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // Paints just the background and the focus ring, since the child widgets draw the content on
    // top.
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
            // The pen is 2 wide and centred on its path, so a path inset by 1 covers 0 to 2 from
            // the edge and is not clipped. The radius shrinks by the same 1, from 8 to 7.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
    }

private:
    bool m_chosen;
};

} // namespace

// setFilter is called without a test, so it must hold a function.
StorageScanBreakdown::StorageScanBreakdown(const CleanupScan &scan, const QString &filter,
                                           std::function<void(const QString &)> setFilter, QWidget *parent)
    : QWidget(parent)
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    // Gives back at the top and bottom the 12 that the card's padding gives up below, so just the
    // sides end up narrower.
    stack->setContentsMargins(0, overhang, 0, overhang);
    stack->setSpacing(8);

    QPushButton *showAll = nullptr;
    if (!filter.isEmpty()) {
        showAll = new QPushButton(QStringLiteral("Show all"));
        quietButton(showAll);
        connect(showAll, &QPushButton::clicked, this, [setFilter] { setFilter(QString()); });
    }
    // The card is inset less than others so that a category's shaded area
    // reaches 12 beyond the text; everything else keeps the usual inset.
    auto *header = new SectionHeader(QStringLiteral("Scan results"),
                                     QStringLiteral("Click a category to filter the list."), showAll);
    header->setContentsMargins(overhang, 0, overhang, 0);
    stack->addWidget(header);

    const QList<Group> found = groups(scan);
    // Relies on groups() putting the largest first. The 0 stands for an empty list, where no row
    // is built.
    const uint64_t largest = found.isEmpty() ? 0 : found.constFirst().bytes;
    auto *rows = new QWidget;
    auto *rowStack = new QVBoxLayout(rows);
    rowStack->setContentsMargins(0, 0, 0, 0);
    rowStack->setSpacing(4);
    for (const Group &group : found) {
        const bool chosen = filter == title(group.kind);
        // Without a filter no bar is dimmed; with one, all but the chosen category are.
        auto *button = new CategoryButton(group, largest, chosen, !filter.isEmpty() && !chosen);
        // The click comes long after this constructor has returned, so the group and the filter
        // are captured as copies.
        connect(button, &QAbstractButton::clicked, this,
                [setFilter, group, filter] { setFilter(filterAfterClick(group, filter)); });
        rowStack->addWidget(button);
    }
    stack->addWidget(rows);

    if (scan.incomplete) {
        auto *note = new KitLabel(QStringLiteral("Partial scan: some folders were not fully measured."),
                                  Typo::caption(), Theme::secondary());
        note->setContentsMargins(overhang, 0, overhang, 0);
        stack->addWidget(note);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Card(content, Card::ordinaryPadding - overhang));
}

QList<StorageScanBreakdown::Group> StorageScanBreakdown::groups(const CleanupScan &scan)
{
    QList<Group> result;
    for (CleanupKind kind : allCleanupKinds) {
        // Kinds are visited in the fixed order of allCleanupKinds, and each goes through all
        // candidates; a kind with no candidate gets no group.
        Group group{kind, 0, 0, false};
        for (const CleanupCandidate &candidate : scan.candidates) {
            if (candidate.kind != kind)
                continue;
            group.bytes += candidate.bytes;
            ++group.count;
            // One incomplete candidate is enough to make the whole sum a lower bound, and later
            // complete ones do not undo that.
            group.partial = group.partial || !candidate.complete;
        }
        if (group.count > 0)
            result.append(group);
    }
    // Stable, so categories of equal size keep the order of allCleanupKinds instead of changing
    // places between scans.
    std::stable_sort(result.begin(), result.end(), [](const Group &a, const Group &b) { return a.bytes > b.bytes; });
    return result;
}

// The share of the bar to fill: 3 GB against a largest of 12 GB gives 0.25. If the largest is 0,
// dividing by 1 gives an empty bar rather than 0/0.
double StorageScanBreakdown::fraction(const Group &group, uint64_t largest)
{
    return double(group.bytes) / double(largest == 0 ? 1 : largest);
}

QString StorageScanBreakdown::countText(int count)
{
    return QString::number(count) + QStringLiteral(" folders");
}

QString StorageScanBreakdown::amountText(const Group &group)
{
    return (group.partial ? QStringLiteral("At least ") : QString()) + Display::diskBytes(group.bytes);
}

// The same facts as the visible labels, joined into one sentence because the button is read out as
// a whole.
QString StorageScanBreakdown::accessibleText(const Group &group)
{
    return title(group.kind) + QStringLiteral(", ") + QString::number(group.count) + QStringLiteral(" folders, ")
        + (group.partial ? QStringLiteral("at least ") : QString()) + Display::diskBytes(group.bytes)
        + QStringLiteral(". Filter this category.");
}

// A click on the chosen category clears the filter, and a click on another one replaces it, so at
// most one category is chosen.
QString StorageScanBreakdown::filterAfterClick(const Group &group, const QString &filter)
{
    return filter == title(group.kind) ? QString() : title(group.kind);
}

} // namespace korvane
