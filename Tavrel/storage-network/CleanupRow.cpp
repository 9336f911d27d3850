/*
 * Lays out one found folder: a checkbox, the text lines, and the controls with the size at the
 * end. The row reads the CleanupFlow once, in its constructor, and does not update itself, so a
 * change in selection, scan or move shows only when a new row is built. Clicks go the other way:
 * the checkbox through select() and the buttons straight to the flow, while the chevron only emits
 * expandedChanged for the owner to act on.
 */
#include "Tavrel/storage-network/CleanupRow.h"

#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Note.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "Tavrel/model/AppModel.h"
#include "TavrelCore/sampling/Display.h"
#include "TavrelCore/sampling/TimeText.h"

#include <QCheckBox>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int sizeColumn = 120;

QPushButton *quiet(const QString &text)
{
    auto *button = new QPushButton(text);
    quietButton(button);
    button->setAccessibleName(text);
    return button;
}

KitLabel *selectable(KitLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

CleanupRow::CleanupRow(AppModel &model, const CleanupCandidate &item, bool expanded, QWidget *parent)
    : QWidget(parent)
{
    CleanupFlow &flow = model.cleanup();
    // Selection is kept by the folder's path, so it carries over when the row is built anew.
    const bool selected = flow.selection().contains(item.url);
    // The one value drives two things: it can lock the checkbox, and its text is shown as a note
    // under the name.
    const std::optional<QString> reason = flow.rowReason(item);

    auto *stack = new HStack(VerticalAlignment::top, 12, this);

    m_check = new QCheckBox;
    m_check->setFixedSize(24, 24);
    m_check->setChecked(selected);
    m_check->setAccessibleName(CleanupFlow::nameLine(item));
    m_check->setEnabled(checkable(flow.moving(), selected, reason.has_value()));
    // Connected after setChecked(), so that showing the initial state does not run select(). The
    // item is copied because the reference given to the constructor may not last until a click.
    connect(m_check, &QCheckBox::toggled, this, [&model, item](bool on) { select(model, item, on); });
    stack->addFixed(m_check);

    auto *text = new QWidget;
    auto *lines = new QVBoxLayout(text);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(new KitLabel(CleanupFlow::nameLine(item), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
    lines->addWidget(new KitLabel(kindLine(item, QLocale()), Typo::detail(), Theme::secondary()));
    if (reason) {
        lines->addSpacing(2);
        lines->addWidget(new Note(QStringLiteral("hand.raised"), *reason, Theme::warning()));
    }
    if (expanded) {
        lines->addSpacing(8);
        auto *details = new QWidget;
        auto *detailLines = new QVBoxLayout(details);
        detailLines->setContentsMargins(0, 0, 0, 0);
        detailLines->setSpacing(4);
        detailLines->addWidget(new KitLabel(item.evidence, Typo::detail(), Theme::secondary()));
        detailLines->addWidget(new KitLabel(cost(item.kind), Typo::detail(), Theme::secondary()));
        detailLines->addWidget(selectable(new KitLabel(item.url, Typo::caption(), Theme::secondary())));
        lines->addWidget(details);
    }
    stack->addFlexible(text);
    stack->addSpacer(12);

    auto *controls = new QWidget;
    auto *trailing = new HStack(VerticalAlignment::center, 16, controls);
    trailing->setMinimumHeight(24);
    // Only a folder that was not fully measured offers this button; for others m_measure stays
    // null, so users of measureButton() must check it.
    if (!item.complete) {
        m_measure = quiet(QStringLiteral("Measure again"));
        m_measure->setToolTip(QStringLiteral("Scans this folder for up to two minutes."));
        // Off while a scan or a move is running, so no new scan can be asked for from here in the
        // meantime.
        m_measure->setEnabled(!flow.scanning() && !flow.moving());
        connect(m_measure, &QPushButton::clicked, &flow,
                [&flow, url = item.url] { flow.scanDisk({url}, true); });
        trailing->addFixed(m_measure);
    }
    m_reveal = quiet(QStringLiteral("Show in Folder"));
    connect(m_reveal, &QPushButton::clicked, &flow, [&flow, url = item.url] { flow.reveal({url}); });
    trailing->addFixed(m_reveal);
    // A fixed column width lines the sizes up from row to row, whichever buttons stand before
    // them.
    trailing->addFixed(new ValueText(sizeText(item), Theme::primary(), sizeColumn));
    m_chevron = new DisclosureChevron(expanded, QStringLiteral("Details"));
    // Passed on without changing the row: the details are added only at construction, when
    // expanded is true.
    connect(m_chevron, &DisclosureChevron::expandedChanged, this, &CleanupRow::expandedChanged);
    trailing->addFixed(m_chevron);
    stack->addFixed(controls);
}

QString CleanupRow::sizeText(const CleanupCandidate &item)
{
    return (item.complete ? QString() : QStringLiteral("At least ")) + Display::diskBytes(item.bytes);
}

QString CleanupRow::kindLine(const CleanupCandidate &item, const QLocale &locale)
{
    // Converted to local time before the date is taken, so the day is the user's own: 23:30 UTC on
    // 2 December reads as 3 December one hour east.
    return title(item.kind) + QStringLiteral(" \u00b7 Modified ")
        + TimeText::abbreviatedDate(item.newest.toLocalTime().date(), locale);
}

void CleanupRow::select(AppModel &model, const CleanupCandidate &item, bool on)
{
    CleanupFlow &flow = model.cleanup();
    // Works on a copy and hands the whole set back at the end, so a refused selection leaves the
    // flow's set as it was.
    QSet<QString> selection = flow.selection();
    if (on) {
        // Tested before the insert and only when adding: one below the limit still passes, at the
        // limit the folder is refused. Clearing a row is possible at any count.
        if (selection.size() >= CleanupFlow::reviewLimit) {
            model.notify(QStringLiteral("Review up to 20 folders at a time."));
            // The box must show the refusal too.
            Q_EMIT flow.changed();
            return;
        }
        selection.insert(item.url);
    } else {
        selection.remove(item.url);
    }
    flow.setSelection(selection);
}

bool CleanupRow::checkable(bool moving, bool selected, bool hasReason)
{
    // A row selected earlier may gain a reason later and must still be clearable: with no move
    // running, selected with a reason gives true, unselected with a reason gives false. During a
    // move the result is false whatever the rest.
    return !moving && (selected || !hasReason);
}

} // namespace korvane
