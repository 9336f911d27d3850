/*
 * Builds a card for each finding of the busy-window detector, with the finding's own fix as the
 * main button and its steps below. make() filters the findings and fills the cards through
 * setState, which also takes later readings. Both buttons pass a stored finding to the review
 * callback, so setState replaces the stored findings first and only then decides whether the step
 * rows can stay.
 */
#include "app/overview/StuckWindowCard.h"

#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/editor/EditorDetector.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

QList<Finding> StuckWindowCard::stuck(const QList<Finding> &findings)
{
    QList<Finding> result;
    for (const Finding &finding : findings)
        if (finding.detectorID == EditorDetector::busyWindowID)
            result.append(finding);
    return result;
}

std::optional<Finding> StuckWindowCard::settingsFinding(const Finding &stuckFinding, const QList<Finding> &findings)
{
    // The detector and the app name must both match, so one editor's settings fix is not offered
    // for another. With several matches the first in the list wins.
    for (const Finding &finding : findings)
        if (finding.detectorID == settingsDetector && finding.appName == stuckFinding.appName)
            return finding;
    return std::nullopt;
}

std::optional<Finding> StuckWindowCard::shortcut(const Finding &stuckFinding, const QList<Finding> &findings)
{
    // The shortcut button sits on the last step and takes its label from the fix, so without steps
    // or without a fix there is nothing to show.
    if (stuckFinding.steps.isEmpty())
        return std::nullopt;
    auto settings = settingsFinding(stuckFinding, findings);
    if (!settings || !settings->fix)
        return std::nullopt;
    return settings;
}

bool StuckWindowCard::prominent(const Finding &stuckFinding)
{
    return stuckFinding.agentsWorking.isEmpty();
}

QList<QWidget *> StuckWindowCard::make(const QList<Finding> &findings, bool fixing,
                                       std::function<void(const Finding &)> review)
{
    QList<QWidget *> cards;
    for (const Finding &finding : stuck(findings)) {
        // The cards have no parent, so the caller takes them over. Each gets its own copy of the
        // callback.
        auto *card = new StuckWindowCard(review);
        card->setState(finding, findings, fixing);
        cards.append(card);
    }
    return cards;
}

StuckWindowCard::StuckWindowCard(std::function<void(const Finding &)> review, QWidget *parent)
    : QWidget(parent), m_review(std::move(review))
{
    using namespace ViewParts;
    // The finding as last read, not as it was when the card was made.
    m_fix = button(QString(), [this] {
        if (m_review)
            m_review(m_finding);
    });
    m_header = new Row(QStringLiteral("exclamationmark.arrow.circlepath"), Theme::warning(), QString(),
                       QString(), VerticalAlignment::top, m_fix);
    m_divider = new Divider;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(m_header);
    column->addWidget(m_divider);
    layout->addWidget(new Card(content));
}

void StuckWindowCard::setState(const Finding &finding, const QList<Finding> &findings, bool fixing)
{
    using namespace ViewParts;
    // Stored before the early return below, so a click sends the latest finding even when the step
    // rows are left as they were.
    m_finding = finding;
    m_shortcut = shortcut(finding, findings);
    m_header->rowIcon()->setColor(finding.severity == Severity::important ? Theme::critical() : Theme::warning());
    m_header->textColumn()->setTitle(finding.title);
    m_header->textColumn()->setDetail(finding.explanation);
    m_fix->setVisible(finding.fix.has_value());
    if (finding.fix) {
        m_fix->setText(finding.fix->label);
        m_fix->setAccessibleName(finding.fix->label);
        actionButton(m_fix, prominent(finding));
        // The button stays visible but cannot be pressed while a fix is running.
        m_fix->setEnabled(!fixing);
    }

    // The steps are made again only when they read differently.
    const QString shortcutLabel = m_shortcut ? m_shortcut->fix->label : QString();
    // Only the steps and the shortcut's label are compared. A settings finding that changed in
    // other ways needs no new rows, because the button reads m_shortcut when it is clicked.
    if (m_steps && m_shownSteps == finding.steps && m_shownShortcut == shortcutLabel)
        return;
    if (m_steps) {
        // Hidden at once so the old steps don't show beside the new ones, but deleted later: if a
        // click on the old shortcut button led here, that button must outlive its own handler.
        m_steps->hide();
        m_steps->deleteLater();
        m_steps = nullptr;
    }
    m_shownSteps = finding.steps;
    m_shownShortcut = shortcutLabel;
    QList<QWidget *> steps;
    for (qsizetype i = 0; i < finding.steps.size(); ++i) {
        // Digits of equal width and the fixed column of 24 below make the step texts start at the
        // same place, for step 9 as for step 10.
        QFont number = Typo::tabularDigits(Typo::detail());
        number.setWeight(QFont::DemiBold);
        auto *numberLabel = text(QString::number(i + 1), number, Theme::secondary(), KitLabel::Lines::one);
        numberLabel->setFixedWidth(24);
        auto *row = new QWidget;
        auto *stack = new HStack(VerticalAlignment::firstTextBaseline, 12, row);
        stack->addFixed(numberLabel);
        stack->addFlexible(text(finding.steps[i], Typo::detail()));
        // Only the last row gets the button: with 3 steps that is i = 2, numbered 3.
        if (m_shortcut && i == finding.steps.size() - 1) {
            auto *shortcutButton = button(shortcutLabel, [this] {
                if (m_review && m_shortcut)
                    m_review(*m_shortcut);
            });
            quietButton(shortcutButton);
            stack->addSpacer(8);
            stack->addFixed(shortcutButton);
        }
        steps.append(row);
    }
    m_divider->setVisible(true);
    if (!steps.isEmpty()) {
        m_steps = vstack(steps, 8);
        // Relies on the constructor having put the Card in as the first item of the outer layout.
        // The steps go after the header and the divider; another widget placed before the Card
        // would make this cast wrong.
        auto *card = static_cast<Card *>(layout()->itemAt(0)->widget());
        card->content()->layout()->addWidget(m_steps);
    }
}

} // namespace korvane
