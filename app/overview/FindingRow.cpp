/*
 * Lays out one finding as a row and later changes it in place. The constructor makes every widget
 * a row can need, used or not, and ends in update(), which fills in the texts and decides what is
 * visible. m_finding keeps the finding last passed in, and the fix button and the chevron hand
 * that one to the owner's callbacks.
 */
#include "app/overview/FindingRow.h"

#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/DisclosureChevron.h"
#include "kit/RowIcon.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/fixflow/EstimateText.h"
#include "core/diagnosis/FixRanking.h"
#include "core/sampling/Display.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

bool FindingRow::initiallyExpanded(const Finding &finding)
{
    return !finding.fix.has_value();
}

QString FindingRow::amount(const Finding &finding)
{
    // With no fix to apply there is no saving to estimate, so the plain byte figure stands.
    return finding.fix ? estimateText(finding.estimate) : Display::bytes(finding.estimate.bytes);
}

ThemeColor FindingRow::amountColor(const Finding &finding)
{
    // Both conditions count: an important finding without a fix keeps the secondary colour.
    return finding.fix && finding.severity == Severity::important ? Theme::warning() : Theme::secondary();
}

QString FindingRow::symbol(const Finding &finding)
{
    return ViewParts::packSymbol(finding.pack);
}

QStringList FindingRow::stepLines(const Finding &finding)
{
    // Only steps to take by hand are numbered: "Open it" and "Close it" become "1. Open it" and
    // "2. Close it".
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
    : QWidget(parent), m_finding(finding), m_actions(std::move(actions)), m_expanded(expanded)
{
    using namespace ViewParts;
    auto *icon = finding.fix ? new RowIcon(symbol(finding)) : new RowIcon(symbol(finding), Theme::secondary());
    icon->setFont(Typo::rowTitle());

    m_title = text(finding.title, Typo::rowTitle());
    m_badge = new StatusBadge(QStringLiteral("Do this first"), Theme::healthy());
    // update() hides this box and not the badge alone, so the padding goes with it.
    m_badgeBox = new QWidget;
    auto *padLayout = new QVBoxLayout(m_badgeBox);
    padLayout->setContentsMargins(0, 2, 0, 2);
    padLayout->addWidget(m_badge, 0, Qt::AlignLeft);
    m_explanation = text(finding.explanation, Typo::detail(), Theme::secondary());
    m_stepsColumn = new QWidget;
    auto *stepsLayout = new QVBoxLayout(m_stepsColumn);
    stepsLayout->setContentsMargins(0, 0, 0, 0);
    stepsLayout->setSpacing(4);
    // The column is refilled when the steps change, while this padded wrapper is what opens and
    // closes, together with its gap.
    m_steps = topPadded(m_stepsColumn, 8);

    m_amount = text(QString(), Typo::value(), amountColor(finding), KitLabel::Lines::one);
    m_amount->setMinimumHeight(24);
    m_amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *trailing = new QWidget;
    trailing->setMinimumWidth(trailingMinimum);
    auto *trailingLayout = new QVBoxLayout(trailing);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    trailingLayout->setSpacing(8);
    trailingLayout->addWidget(m_amount, 0, Qt::AlignRight);
    // The button reviews the finding as last read, never an older copy.
    m_fix = button(finding.fix ? finding.fix->label : QString(), [this] {
        if (m_actions.review)
            m_actions.review(m_finding);
    });
    secondaryButton(m_fix);
    trailingLayout->addWidget(m_fix, 0, Qt::AlignRight);

    m_chevron = new DisclosureChevron(expanded, QStringLiteral("Details"));
    connect(m_chevron, &DisclosureChevron::expandedChanged, this, [this](bool open) {
        setExpanded(open);
        if (m_actions.expandedChanged)
            m_actions.expandedChanged(m_finding.id, open);
    });
    // A blank of the chevron's size stands in for it on rows without steps, which keeps the
    // amounts and buttons of all rows in line.
    m_noChevron = new QWidget;
    m_noChevron->setFixedSize(DisclosureChevron::boxWidth, DisclosureChevron::boxHeight);

    auto *stack = new HStack(VerticalAlignment::top, 12, this);
    stack->addFixed(icon);
    stack->addFlexible(vstack({m_title, m_badgeBox, m_explanation, m_steps}, 2));
    stack->addSpacer(12);
    stack->addFixed(trailing);
    stack->addFixed(m_chevron);
    stack->addFixed(m_noChevron);
    // m_stepLines is still empty here, so the first call makes the lines for whatever steps there
    // are.
    update(finding, first, fixing);
}

void FindingRow::update(const Finding &finding, bool first, bool fixing)
{
    using namespace ViewParts;
    m_finding = finding;
    m_title->setText(finding.title);
    m_badgeBox->setVisible(first);
    m_badge->setToolTip(first ? badgeHelp(finding) : QString());
    m_explanation->setText(finding.explanation);
    const QStringList lines = stepLines(finding);
    if (lines != m_stepLines) {
        // Steps change seldom; their lines are made again only then.
        QLayout *column = m_stepsColumn->layout();
        // takeAt() gives up the layout item but leaves its widget a child of the column, so each
        // needs its own delete.
        while (QLayoutItem *item = column->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString &line : lines)
            column->addWidget(text(line, Typo::detail()));
        m_stepLines = lines;
    }
    m_amount->setText(amount(finding));
    m_amount->setColor(amountColor(finding));
    m_fix->setVisible(finding.fix.has_value());
    if (finding.fix) {
        m_fix->setText(finding.fix->label);
        m_fix->setAccessibleName(finding.fix->label);
    }
    m_fix->setEnabled(!fixing);
    const bool hasSteps = !finding.steps.isEmpty();
    m_chevron->setVisible(hasSteps);
    m_noChevron->setVisible(!hasSteps);
    // Runs after the lines are renewed, because whether the steps show depends on m_stepLines as
    // well as on the open state.
    setExpanded(m_expanded);
}

void FindingRow::setExpanded(bool expanded)
{
    m_expanded = expanded;
    // An open row without steps hides the area but stays marked open, so steps that come with a
    // later reading appear by themselves.
    m_steps->setVisible(expanded && !m_stepLines.isEmpty());
}

} // namespace korvane
