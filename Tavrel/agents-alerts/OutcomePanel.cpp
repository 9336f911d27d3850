/*
 * Shows the user's last action as a card: a countdown while its effect is being watched, then a
 * before-and-after comparison. build() looks for a running check first, then for a finished
 * result, and settles for a hidden widget when there is neither. Time left is counted to the
 * latest reading's date and not to the wall clock, so countdown and meter advance with the
 * readings. The static helpers turn a check or a result into the numbers and words that build()
 * lays out.
 */
#include "Tavrel/agents-alerts/OutcomePanel.h"

#include "Tavrel/agents-alerts/Parts.h"
#include "TavrelCore/sampling/TimeText.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Meter.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"
#include "TavrelCore/sampling/Display.h"

#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

const QString arrow = QStringLiteral(" \u2192 ");

} // namespace

OutcomePanel::OutcomePanel(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    // Called here because a virtual call from a base constructor would not reach this class's
    // build().
    rebuild();
}

// With no reading yet, the check's own start stands in for it, as if no time had passed.
int OutcomePanel::remaining(const OutcomeCheck &check, const std::optional<QDateTime> &latestReading)
{
    return check.remaining(latestReading.value_or(check.started));
}

// Share of the observation time already gone. Were observation 60, 15 seconds left would give (60
// - 15) / 60 = 0.75.
double OutcomePanel::progress(int remaining)
{
    return (OutcomeCheck::observation - double(remaining)) / OutcomeCheck::observation;
}

// Empty when the check names no subject, as opposed to a subject that has left the list, which
// gets its own sentence.
std::optional<QString> OutcomePanel::subjectStatus(const OutcomeCheck &check, const QList<ProcessRecord> &processes)
{
    if (!check.subjectID)
        return std::nullopt;
    const bool running = std::any_of(processes.cbegin(), processes.cend(),
                                     [&check](const ProcessRecord &process) { return process.id() == *check.subjectID; });
    return running ? QStringLiteral("Still running.") : QStringLiteral("No longer in the list.");
}

QString OutcomePanel::cpuChange(const OutcomeResult &result)
{
    return Display::percent(result.before.cpu) + arrow + Display::percent(result.after.cpu);
}

QString OutcomePanel::pressureChange(const OutcomeResult &result)
{
    return result.before.pressure.title() + arrow + result.after.pressure.title();
}

QWidget *OutcomePanel::build()
{
    AppModel &m = model();
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);

    if (const std::optional<OutcomeCheck> &check = m.outcomeCheck()) {
        const std::optional<QDateTime> latest = m.sample() ? std::optional(m.sample()->date) : std::nullopt;
        const int left = remaining(*check, latest);
        auto *time = new KitLabel(QStringLiteral("About ") + QString::number(left) + QStringLiteral(" seconds left"),
                                  Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
        stack->addWidget(new SectionHeader(QStringLiteral("Last action"), check->action, time));
        stack->addWidget(new Row(QStringLiteral("waveform.path"), std::nullopt,
                                 QStringLiteral("Comparing before and after"),
                                 subjectStatus(*check, m.processes()).value_or(QString()), VerticalAlignment::center));
        stack->addWidget(new Meter(progress(left), std::nullopt, 6));
        return new Card(content, 16);
    }
    // build() still has to return a widget, so with no outcomes it returns a hidden one.
    if (m.outcomes().isEmpty()) {
        content->hide();
        return content;
    }
    // Only the first outcome is shown, so the "Last action" heading relies on the model keeping
    // the newest at the front.
    const OutcomeResult &result = m.outcomes().constFirst();
    auto *ended = new KitLabel(TimeText::timeOfDay(result.ended), Typo::tabularDigits(Typo::caption()),
                               Theme::secondary(), KitLabel::Lines::one);
    stack->addWidget(new SectionHeader(QStringLiteral("Last action"), result.action, ended));
    stack->addWidget(new Row(QStringLiteral("chart.line.uptrend.xyaxis"), std::nullopt, result.title(), result.detail,
                             VerticalAlignment::top));
    stack->addWidget(new MetricRow({new Metric(QStringLiteral("CPU"), cpuChange(result)),
                                    new Metric(QStringLiteral("Memory pressure"), pressureChange(result))}));
    return new Card(content, 16);
}

} // namespace korvane
