/*
 * Decides which findings may be fixed without asking, and keeps the records that decision rests
 * on. decide works out once whether memory pressure holds, then puts each finding through mayFix,
 * which combines the rule, the hand-given approvals and the recent fires. It changes no state:
 * recordManualApproval after a fix by hand and recordFire after an automatic one are what later
 * calls to decide see. Without recordFire the daily limit and cooldown would never take hold.
 */
#include "core/fixes/AutopilotEngine.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace korvane::AutopilotEngine {

namespace {

// Seconds from `earlier` to `later`; negative when `earlier` lies after it.
double secondsBetween(const QDateTime &earlier, const QDateTime &later)
{
    return double(later.toMSecsSinceEpoch() - earlier.toMSecsSinceEpoch()) / 1000.0;
}

const AutopilotRule *firstRule(const AutopilotState &state, const QString &id)
{
    // With duplicate ids the first rule wins. The pointer leads into state.rules, so it is good
    // only while that list stays unchanged.
    for (const AutopilotRule &rule : state.rules) {
        if (rule.id == id)
            return &rule;
    }
    return nullptr;
}

// Within the rule's daily limit and past its cooldown. A fire dated after
// `now` (the clock moved back) counts as recent and holds the rule until
// the cooldown has passed since it.
bool withinLimits(const AutopilotRule &rule, const QList<QDateTime> &fired, const QDateTime &now)
{
    int64_t recent = 0;
    std::optional<QDateTime> latest;
    for (const QDateTime &date : fired) {
        // A fire a full day old or older counts neither towards the limit nor for the cooldown.
        if (secondsBetween(date, now) >= day)
            continue;
        ++recent;
        if (!latest || date > *latest)
            latest = date;
    }
    // A maxPerDay of 0 blocks the rule even with no fires, since 0 >= 0 holds.
    if (recent >= rule.maxPerDay)
        return false;
    return !latest || secondsBetween(*latest, now) >= rule.cooldown;
}

bool mayFix(const Finding &finding, const AutopilotState &state, const QDateTime &now,
            bool pressure)
{
    // CPU rules are about load, not memory, so they skip both the pressure test and the minimum
    // estimate. The other conditions apply to them as well.
    const bool cpuRule = cpuRules().contains(finding.detectorID);
    if (!pressure && !cpuRule)
        return false;
    const AutopilotRule *rule = firstRule(state, finding.detectorID);
    if (!rule || !rule->enabled)
        return false;
    // Checked apart from the rule, so an enabled rule in the stored state cannot admit a detector
    // outside the eligible set.
    if (!eligible().contains(finding.detectorID))
        return false;
    if (finding.needsConfirmation || !finding.fix)
        return false;
    if (finding.estimate.bytes < minimumEstimate && !cpuRule)
        return false;
    if (!approvedByHand(finding, state))
        return false;
    // Quitting an app may lose unsaved work: never without the user.
    if (finding.fix->action.as<FixAction::QuitApp>())
        return false;
    return withinLimits(*rule, state.fires.value(finding.detectorID), now);
}

// The command with the host number after every editor extension-host token
// dropped, so an approval outlives the editor renumbering its hosts.
QString normalizedCommand(const QString &command)
{
    static const QRegularExpression hostNumber(
        QStringLiteral(R"((extension-host:[^:\s]+:[^:\s]+):[0-9]+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString result = command;
    // Both "extension-host:user:web:12" and "extension-host:user:web:7" become
    // "extension-host:user:web". The kind and window parts stay, so approval for one window does
    // not cover another.
    return result.replace(hostNumber, QStringLiteral("\\1"));
}

} // namespace

QList<Finding> decide(const QList<Finding> &findings, const QList<Sample> &history,
                      const AutopilotState &state, const QDateTime &now, bool emergency)
{
    if (state.paused)
        return {};
    // An emergency stands in for sustained pressure only. Paused state, approvals and limits hold
    // regardless.
    const bool pressure = emergency || pressureSustained(history, now);
    QList<Finding> chosen;
    for (const Finding &finding : findings) {
        if (mayFix(finding, state, now, pressure))
            chosen.append(finding);
    }
    return chosen;
}

bool pressureSustained(const QList<Sample> &history, const QDateTime &now)
{
    QList<const Sample *> window;
    for (const Sample &sample : history) {
        if (secondsBetween(sample.date, now) <= sustainWindow)
            window.append(&sample);
    }
    // The history must run oldest first, because the first sample in the window is taken as its
    // oldest. Its age shows that the samples reach back far enough, and the count that they are
    // not too sparse.
    if (window.isEmpty() || secondsBetween(window.first()->date, now) < sustainOldestAge
        || window.size() < sustainMinimumSamples)
        return false;
    // A single sample at another pressure level breaks the run.
    return std::all_of(window.cbegin(), window.cend(), [](const Sample *sample) {
        return sample->pressure == Pressure::warning || sample->pressure == Pressure::critical;
    });
}

bool approvedByHand(const Finding &finding, const AutopilotState &state)
{
    if (!finding.fix)
        return true;
    const auto *terminate = finding.fix->action.as<FixAction::Terminate>();
    // Approval is kept by command, so it concerns only fixes that terminate processes. Other fixes
    // pass here and are judged by the remaining tests in mayFix.
    if (!terminate)
        return true;
    QSet<QString> approved;
    for (const QString &command : state.approvedCommands)
        approved.insert(normalizedCommand(command));
    for (const Target &target : terminate->targets) {
        // Every target needs its own approval; one unknown command holds back the whole fix.
        if (!approved.contains(normalizedCommand(target.command)))
            return false;
    }
    return true;
}

void recordManualApproval(const Finding &finding, AutopilotState &state)
{
    // Approvals for this kind are not remembered, nor is anything without a fix.
    if (finding.detectorID == editorWindowKind || !finding.fix)
        return;
    const auto *terminate = finding.fix->action.as<FixAction::Terminate>();
    if (!terminate)
        return;
    QStringList fresh;
    for (const Target &target : terminate->targets)
        fresh.append(target.command);
    const QSet<QString> freshSet(fresh.cbegin(), fresh.cend());

    QStringList commands;
    for (const QString &command : std::as_const(state.approvedCommands)) {
        // Commands approved again move to the end, so the list runs from least to most recently
        // approved. With a, b, c stored and b, d, b fresh, the result is a, c, b, d.
        if (!freshSet.contains(command))
            commands.append(command);
    }
    // The kept old entries hold none of the fresh ones, so only repeats
    // within the fresh list itself collapse here.
    QSet<QString> added;
    for (const QString &command : fresh) {
        if (!added.contains(command)) {
            added.insert(command);
            commands.append(command);
        }
    }
    if (commands.size() > AutopilotState::approvedCap)
        commands = commands.mid(commands.size() - AutopilotState::approvedCap);
    state.approvedCommands = std::move(commands);
}

void recordFire(const QString &ruleID, const QDateTime &date, AutopilotState &state)
{
    QList<QDateTime> fired = state.fires.value(ruleID);
    fired.append(date);
    QList<QDateTime> kept;
    for (const QDateTime &earlier : std::as_const(fired)) {
        // Prunes relative to the new fire, whose own distance is 0 and so stays. The list cannot
        // grow without end, and withinLimits would ignore the dropped dates anyway.
        if (secondsBetween(earlier, date) < day)
            kept.append(earlier);
    }
    state.fires.insert(ruleID, std::move(kept));
}

} // namespace korvane::AutopilotEngine
