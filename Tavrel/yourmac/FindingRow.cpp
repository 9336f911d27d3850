/*
 * Lays out one finding as a row: icon, texts, amount with an optional fix button, and a chevron
 * that folds the steps. The static helpers derive the texts and colours from the finding, and most
 * of them turn on whether it has a fix. The row is built once from its arguments; after that just
 * the visibility of the steps changes, through setExpanded.
 */
#include "Tavrel/yourmac/FindingRow.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/StatusBadge.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/yourmac/EstimateText.h"
#include "TavrelCore/diagnosis/FixRanking.h"
#include "TavrelCore/sampling/Display.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

// Without a fix there is no button to press and the steps are what the user has to go on, so they
// start open.
bool FindingRow::initiallyExpanded(const Finding &finding)
{
    return !finding.fix.has_value();
}

QString FindingRow::amount(const Finding &finding)
{
    return finding.fix ? estimateText(finding.estimate) : Display::bytes(finding.estimate.bytes);
}

// The warning colour needs both a fix and an important severity; an important finding without a
// fix stays secondary.
ThemeColor FindingRow::amountColor(const Finding &finding)
{
    return finding.fix && finding.severity == Severity::important ? Theme::warning() : Theme::secondary();
}

QString FindingRow::symbol(const Finding &finding)
{
    return ViewParts::packSymbol(finding.pack);
}

// Steps are numbered just when there is no fix, as the user then follows them by hand: the first
// becomes "1. " and its text. With a fix they are returned unchanged.
QStringList FindingRow::stepLines(const Finding &finding)
{
    if (finding.fix)
        return finding.steps;
    QStringList numbered;
    for (qsizetype i = 0; i < finding.steps.size(); ++i)
        numbered.append(QString::number(i + 1) + QStringLiteral(". ") + finding.steps[i]);
    return numbered;
}

QString FindingRow::badgeHelp(const Finding &finding)
{
    return QStringLiteral("Most memory for the least disruption. ") + FixRanking::reason(finding);
}

FindingRow::FindingRow(const Finding &finding, bool first, bool fixing, bool expanded, Actions actions,
                       QWidget *parent)
    : QWidget(parent)
{
    using namespace ViewParts;
    auto *icon = finding.fix ? new RowIcon(symbol(finding)) : new RowIcon(symbol(finding), Theme::secondary());
    icon->setFont(Typo::rowTitle());

    QList<QWidget *> middle{text(finding.title, Typo::rowTitle())};
    if (first) {
        auto *badge = new StatusBadge(QStringLiteral("Do this first"), Theme::healthy());
        badge->setToolTip(badgeHelp(finding));
        auto *padded = new QWidget;
        auto *padLayout = new QVBoxLayout(padded);
        padLayout->setContentsMargins(0, 2, 0, 2);
        // Aligned left so the badge keeps its own width instead of stretching across the column.
        padLayout->addWidget(badge, 0, Qt::AlignLeft);
        middle.append(padded);
    }
    middle.append(text(finding.explanation, Typo::detail(), Theme::secondary()));
    // Without steps m_steps is not set, which is why setExpanded tests it.
    if (!finding.steps.isEmpty()) {
        QList<QWidget *> lines;
        for (const QString &line : stepLines(finding))
            lines.append(text(line, Typo::detail()));
        m_steps = topPadded(vstack(lines, 4), 8);
        middle.append(m_steps);
    }

    auto *amountLabel = text(amount(finding), Typo::value(), amountColor(finding), KitLabel::Lines::one);
    amountLabel->setMinimumHeight(24);
    amountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *trailing = new QWidget;
    trailing->setMinimumWidth(trailingMinimum);
    auto *trailingLayout = new QVBoxLayout(trailing);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    trailingLayout->setSpacing(8);
    trailingLayout->addWidget(amountLabel, 0, Qt::AlignRight);
    if (finding.fix) {
        auto review = actions.review;
        // The finding and the action are copied into the handler, since the click comes after the
        // constructor's arguments are gone.
        auto *fix = button(finding.fix->label, [review, finding] {
            if (review)
                review(finding);
        });
        secondaryButton(fix);
        // The button stays in place but cannot be pressed while a fix is running.
        fix->setEnabled(!fixing);
        trailingLayout->addWidget(fix, 0, Qt::AlignRight);
    }

    QWidget *end = nullptr;
    if (!finding.steps.isEmpty()) {
        auto *chevron = new DisclosureChevron(expanded, QStringLiteral("Details"));
        // The row folds its own steps first and then reports the id and the new state. setExpanded
        // does not touch the chevron, so this cannot call itself again.
        connect(chevron, &DisclosureChevron::expandedChanged, this,
                [this, id = finding.id, changed = actions.expandedChanged](bool open) {
                    setExpanded(open);
                    if (changed)
                        changed(id, open);
                });
        end = chevron;
    } else {
        // A blank of the chevron's size, so the amounts line up between rows with and without
        // steps.
        end = new QWidget;
        end->setFixedSize(DisclosureChevron::boxWidth, DisclosureChevron::boxHeight);
    }

    auto *stack = new HStack(VerticalAlignment::top, 12, this);
    stack->addFixed(icon);
    stack->addFlexible(vstack(middle, 2));
    stack->addSpacer(12);
    stack->addFixed(trailing);
    stack->addFixed(end);
    // Comes last because the steps have a parent by now; showing a widget without one would open
    // it as a window. It is a direct call, so expandedChanged is not reported for the starting
    // state.
    setExpanded(expanded);
}

void FindingRow::setExpanded(bool expanded)
{
    if (m_steps)
        m_steps->setVisible(expanded);
}

} // namespace korvane
