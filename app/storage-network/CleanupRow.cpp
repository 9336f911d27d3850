/*
 * Shows one cleanup candidate as a row with a check box, its description, foldable details and
 * trailing controls. The constructor creates the widgets and connections, then calls setState,
 * which fills them from the candidate and the cleanup flow and can also refresh an existing row. A
 * click on the check box goes through select, which changes a copy of the flow's selection and
 * stores it back, so the flow and not the row holds the choice. The model is kept by reference and
 * must outlive the row.
 */
#include "app/storage-network/CleanupRow.h"

#include "kit/DisclosureChevron.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Note.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "app/model/AppModel.h"
#include "core/sampling/Display.h"
#include "core/sampling/TimeText.h"

#include <QCheckBox>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace korvane {

namespace {

// One value for every row, so that the sizes line up down the page.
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
    : QWidget(parent), m_model(model), m_item(item)
{
    CleanupFlow &flow = model.cleanup();
    auto *stack = new HStack(VerticalAlignment::top, 12, this);

    m_check = new QCheckBox;
    m_check->setFixedSize(24, 24);
    // Reads m_item at the moment of the click, so a row refreshed with another candidate acts on
    // the new one.
    connect(m_check, &QCheckBox::toggled, this, [this](bool on) { select(m_model, m_item, on); });
    stack->addFixed(m_check);

    auto *text = new QWidget;
    auto *lines = new QVBoxLayout(text);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    m_name = new KitLabel(QString(), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
    lines->addWidget(m_name);
    m_kind = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    lines->addWidget(m_kind);
    m_reason = new Note(QStringLiteral("hand.raised"), QString(), Theme::warning());
    m_reason->setContentsMargins(0, 2, 0, 0);
    lines->addWidget(m_reason);
    m_details = new QWidget;
    auto *detailLines = new QVBoxLayout(m_details);
    detailLines->setContentsMargins(0, 8, 0, 0);
    detailLines->setSpacing(4);
    m_evidence = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    m_cost = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    m_url = selectable(new KitLabel(QString(), Typo::caption(), Theme::secondary()));
    detailLines->addWidget(m_evidence);
    detailLines->addWidget(m_cost);
    detailLines->addWidget(m_url);
    lines->addWidget(m_details);
    stack->addFlexible(text);
    stack->addSpacer(12);

    auto *controls = new QWidget;
    auto *trailing = new HStack(VerticalAlignment::center, 16, controls);
    trailing->setMinimumHeight(24);
    m_measure = quiet(QStringLiteral("Measure again"));
    m_measure->setToolTip(QStringLiteral("Scans this folder for up to two minutes."));
    // With the flow as context object, the connection ends when either the button or the flow is
    // destroyed.
    connect(m_measure, &QPushButton::clicked, &flow, [this, &flow] { flow.scanDisk({m_item.url}, true); });
    trailing->addFixed(m_measure);
    m_reveal = quiet(QStringLiteral("Show in folder"));
    connect(m_reveal, &QPushButton::clicked, &flow, [this, &flow] { flow.reveal({m_item.url}); });
    trailing->addFixed(m_reveal);
    m_size = new ValueText(QString(), Theme::primary(), sizeColumn);
    trailing->addFixed(m_size);
    m_chevron = new DisclosureChevron(expanded, QStringLiteral("Details"));
    connect(m_chevron, &DisclosureChevron::expandedChanged, this, &CleanupRow::expandedChanged);
    trailing->addFixed(m_chevron);
    stack->addFixed(controls);
    // Comes last because setState touches nearly every widget made above.
    setState(item, expanded);
}

// Reads the selection, the reason and the moving and scanning states afresh, so it has to be
// called again after one of them changes.
void CleanupRow::setState(const CleanupCandidate &item, bool expanded)
{
    m_item = item;
    const CleanupFlow &flow = m_model.cleanup();
    const bool selected = flow.selection().contains(item.url);
    const std::optional<QString> reason = flow.rowReason(item);

    {
        // Showing the selection is not choosing it.
        const QSignalBlocker quiet(m_check);
        // Without the blocker, a tick changed by a refresh would emit toggled and run select,
        // writing back to the flow.
        m_check->setChecked(selected);
    }
    m_check->setAccessibleName(CleanupFlow::nameLine(item));
    m_check->setEnabled(checkable(flow.moving(), selected, reason.has_value()));
    m_name->setText(CleanupFlow::nameLine(item));
    m_kind->setText(kindLine(item, QLocale()));
    m_reason->setVisible(reason.has_value());
    if (reason)
        m_reason->textLabel()->setText(*reason);
    m_details->setVisible(expanded);
    m_evidence->setText(item.evidence);
    m_cost->setText(cost(item.kind));
    m_url->setText(item.url);
    // Offered only while the size is a partial one, and disabled during a scan or a move.
    m_measure->setVisible(!item.complete);
    m_measure->setEnabled(!flow.scanning() && !flow.moving());
    m_size->setText(sizeText(item));
    if (m_chevron->expanded() != expanded)
        m_chevron->setExpanded(expanded);
}

// An incomplete measurement has counted only part of the folder, so its bytes are a lower bound:
// what would read "2 GB" becomes "At least 2 GB".
QString CleanupRow::sizeText(const CleanupCandidate &item)
{
    return (item.complete ? QString() : QStringLiteral("At least ")) + Display::diskBytes(item.bytes);
}

// The time is made local before its date is taken; otherwise 23:30 UTC on 4 May would show as 4
// May where it is already 5 May.
QString CleanupRow::kindLine(const CleanupCandidate &item, const QLocale &locale)
{
    return title(item.kind) + QStringLiteral(" \u00b7 Modified ")
        + TimeText::abbreviatedDate(item.newest.toLocalTime().date(), locale);
}

void CleanupRow::select(AppModel &model, const CleanupCandidate &item, bool on)
{
    CleanupFlow &flow = model.cleanup();
    QSet<QString> selection = flow.selection();
    if (on) {
        // Checked before the insert, so the selection can reach the limit but not pass it here.
        // The message spells its number out and has to change together with reviewLimit.
        if (selection.size() >= CleanupFlow::reviewLimit) {
            model.toasts().notify(QStringLiteral("Review up to 20 folders at a time."));
            // The box must show the refusal too.
            Q_EMIT flow.changed();
            // The selection was not stored, so a setState in answer to the signal finds the folder
            // unselected and clears the tick.
            return;
        }
        selection.insert(item.url);
    } else {
        // Removing has no limit to check, so a full selection can still be reduced.
        selection.remove(item.url);
    }
    flow.setSelection(selection);
}

// A folder that gained a reason after being ticked can still be unticked: not moving, selected,
// with a reason gives true. The same folder unselected gives false, and during a move the answer
// is false for both.
bool CleanupRow::checkable(bool moving, bool selected, bool hasReason)
{
    return !moving && (selected || !hasReason);
}

} // namespace korvane
