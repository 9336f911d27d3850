/*
 * Makes one card for each finding of the busy-window detector, with its explanation, its fix
 * button and its numbered steps. stuck() picks the findings; for each one make() then asks
 * shortcut() whether a settings finding of the same app has a fix that can be offered beside the
 * last step. Both buttons only hand a finding to the review callback, so no fix is started here.
 */
#include "Tavrel/yourmac/StuckWindowCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "TavrelCore/editor/EditorDetector.h"

#include <QPushButton>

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
    // The match is by app name, and the first one in list order wins when an app has several
    // settings findings.
    for (const Finding &finding : findings)
        if (finding.detectorID == settingsDetector && finding.appName == stuckFinding.appName)
            return finding;
    return std::nullopt;
}

std::optional<Finding> StuckWindowCard::shortcut(const Finding &stuckFinding, const QList<Finding> &findings)
{
    // The shortcut button sits on the last step, so without steps there is no place for it.
    if (stuckFinding.steps.isEmpty())
        return std::nullopt;
    auto settings = settingsFinding(stuckFinding, findings);
    // A settings finding without a fix is of no use here: make() takes the button's label from
    // that fix.
    if (!settings || !settings->fix)
        return std::nullopt;
    return settings;
}

bool StuckWindowCard::prominent(const Finding &stuckFinding)
{
    // The fix button stands out only while no agents are listed as working in the window.
    return stuckFinding.agentsWorking.isEmpty();
}

QList<QWidget *> StuckWindowCard::make(const QList<Finding> &findings, bool fixing,
                                       std::function<void(const Finding &)> review)
{
    using namespace ViewParts;
    QList<QWidget *> cards;
    for (const Finding &finding : stuck(findings)) {
        QPushButton *fix = nullptr;
        if (finding.fix) {
            // The finding and the callback are captured by value, since the click comes long after
            // the loop variable and the parameters are gone.
            fix = button(finding.fix->label, [review, finding] {
                if (review)
                    review(finding);
            });
            actionButton(fix, prominent(finding));
            fix->setEnabled(!fixing);
        }
        auto *header = new Row(QStringLiteral("exclamationmark.arrow.circlepath"),
                               finding.severity == Severity::important ? Theme::critical() : Theme::warning(),
                               finding.title, finding.explanation, VerticalAlignment::top, fix);
        const auto settings = shortcut(finding, findings);
        QList<QWidget *> steps;
        for (qsizetype i = 0; i < finding.steps.size(); ++i) {
            QFont number = Typo::tabularDigits(Typo::detail());
            number.setWeight(QFont::DemiBold);
            auto *numberLabel = text(QString::number(i + 1), number, Theme::secondary(), KitLabel::Lines::one);
            // A fixed width keeps the step texts aligned whatever the number of digits.
            numberLabel->setFixedWidth(24);
            QList<QWidget *> line{numberLabel, text(finding.steps[i], Typo::detail())};
            // Only the last step carries the shortcut: with three steps that is i == 2, shown as
            // number 3.
            if (settings && i == finding.steps.size() - 1) {
                auto *shortcutButton = button(settings->fix->label, [review, target = *settings] {
                    if (review)
                        review(target);
                });
                quietButton(shortcutButton);
                // The null only holds the place of the spacer added below. A line thus has either
                // two entries or four, and in the longer one the button is at index 3.
                line.append(nullptr);
                line.append(shortcutButton);
            }
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::firstTextBaseline, 12, row);
            stack->addFixed(line[0]);
            stack->addFlexible(line[1]);
            if (line.size() > 2) {
                stack->addSpacer(8);
                stack->addFixed(line[3]);
            }
            steps.append(row);
        }
        cards.append(new Card(vstack({header, new Divider, steps.isEmpty() ? nullptr : vstack(steps, 8)}, 12)));
    }
    return cards;
}

} // namespace korvane
