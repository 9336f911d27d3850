/*
 * Decides what the quick panel shows: the badge, which findings count as fixes, when a forecast
 * becomes a warning, and a few texts and symbols. The functions keep no state of their own and
 * work from their arguments, so the panel can ask again at each refresh.
 */
#include "app/shell/MenuPanelRules.h"

#include "kit/Theme.h"
#include "core/diagnosis/Recovery.h"

namespace korvane::MenuPanelRules {

Badge badge(bool paused, const std::optional<MachineDiagnosis> &diagnosis, const QString &memoryLabel)
{
    // Tested first, so a pause hides even a critical state.
    if (paused)
        return {QStringLiteral("Paused"), Theme::secondary()};
    // A missing diagnosis counts as unknown, which falls out of the switch to "Reading".
    const MachineState state = diagnosis ? diagnosis->state : MachineState::unknown;
    switch (state.value()) {
    case MachineState::Case::comfortable:
        return {memoryLabel, Theme::healthy()};
    case MachineState::Case::strained:
        return {memoryLabel, Theme::warning()};
    case MachineState::Case::struggling:
        return {memoryLabel, Theme::critical()};
    case MachineState::Case::unknown:
        break;
    }
    return {QStringLiteral("Reading"), Theme::secondary()};
}

QList<Finding> fixable(const QList<Finding> &findings)
{
    // The panel takes its rows and the finding its review button opens from the front of this
    // list, so the input's order decides both.
    QList<Finding> out;
    for (const Finding &finding : findings)
        if (finding.fix && finding.estimate.bytes > 0)
            out.append(finding);
    return out;
}

std::optional<MemoryForecast> alarm(const std::optional<MemoryForecast> &forecast)
{
    // Relies on the order of the risk values, with critical above warning.
    if (forecast && forecast->risk >= MemoryRisk::warning)
        return forecast;
    return std::nullopt;
}

uint64_t rescueAmount(const QList<Finding> &findings)
{
    return Recovery::recoverable(Recovery::rescuable(findings));
}

QString reviewTitle(qsizetype fixableCount)
{
    if (fixableCount == 1)
        return QStringLiteral("Fix it");
    // A count of 3 gives "Review 3 fixes". The panel asks only when the list is not empty, so 0
    // does not come up there.
    return QStringLiteral("Review ") + QString::number(fixableCount) + QStringLiteral(" fixes");
}

QString packSymbol(Pack pack)
{
    switch (pack.value()) {
    case Pack::Case::core:
        return QStringLiteral("macbook");
    case Pack::Case::leftovers:
        return QStringLiteral("sparkles");
    case Pack::Case::apps:
        return QStringLiteral("app.badge");
    case Pack::Case::editor:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Pack::Case::models:
        return QStringLiteral("cpu");
    case Pack::Case::creative:
        return QStringLiteral("paintbrush.pointed");
    case Pack::Case::browser:
        return QStringLiteral("safari");
    }
    // Reached only by a value that matches no case. Leaving out a default lets the compiler warn
    // when a new pack is not handled.
    return QStringLiteral("macbook");
}

} // namespace korvane::MenuPanelRules
