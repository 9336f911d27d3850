/*
 * Turns each finding into yes-or-no traits, the traits into a whole-number disruption, and divides
 * the estimated bytes by that number to get the score that orders findings. Scoring and the
 * wording of the reason both start from the same traits, so a change there moves the order, the
 * recommendation and the sentence together. Nothing is kept between calls.
 */
#include "core/diagnosis/FixRanking.h"

#include <algorithm>
#include <vector>

namespace korvane::FixRanking {

namespace {

// Stopping an idle agent session stops something the user started; every
// other leftover is a helper nobody looks at.
bool terminatesHelper(const Finding &finding)
{
    if (finding.pack == Pack::leftovers && !finding.detectorID.endsWith(QLatin1String("idle-sessions")))
        return true;
    if (finding.pack == Pack::creative)
        return true;
    return finding.detectorID == QLatin1String("editor.language-server");
}

struct Ranked {
    const Finding *finding;
    qsizetype position;
    double score;
    int disruption;
};

} // namespace

FixTraits traits(const Finding &finding)
{
    FixTraits result;
    result.agentMidTask = !finding.agentsWorking.isEmpty();
    result.watchedIdle = !finding.needsConfirmation;
    if (!finding.fix)
        return result;

    const Fix &fix = *finding.fix;
    if (const auto *quit = fix.action.as<FixAction::QuitApp>()) {
        result.closesApp = true;
        result.comesBack = quit->relaunch;
    } else if (fix.action.as<FixAction::OllamaUnload>() || fix.action.as<FixAction::BrowserDiscard>()) {
        result.backgroundHelper = true;
        result.comesBack = true;
    } else if (fix.action.as<FixAction::EditorSettings>()
               || fix.action.as<FixAction::InstallCompanion>()) {
        result.backgroundHelper = true;
        result.comesBack = fix.restarts;
    } else if (fix.action.as<FixAction::Terminate>()) {
        result.backgroundHelper = terminatesHelper(finding);
        result.comesBack = fix.restarts;
    }
    return result;
}

int disruption(const FixTraits &traits)
{
    // The order of the tests matters: quitting an app costs 7 or 9 even when no confirmation is
    // needed, and the helper costs of 2 and 3 apply only to a fix that does need it.
    int base = 0;
    if (traits.closesApp)
        base = traits.comesBack ? 7 : 9;
    else if (traits.watchedIdle)
        base = 1;
    else if (traits.backgroundHelper)
        base = traits.comesBack ? 2 : 3;
    else
        base = traits.comesBack ? 3 : 4;
    // The penalty of 12 exceeds the highest base of 9, so a fix that hits an agent at work (13 to
    // 21) counts as more disruptive than one that does not.
    return traits.agentMidTask ? base + agentPenalty : base;
}

double score(uint64_t bytes, int disruption)
{
    // The floor of 1 rules out a division by zero and a negative score.
    return double(bytes) / double(std::max(disruption, 1));
}

double score(const Finding &finding)
{
    if (!finding.fix || finding.estimate.confidence == Confidence::possible)
        return 0.0;
    return score(finding.estimate.bytes, disruption(traits(finding)));
}

QList<Finding> ranked(const QList<Finding> &findings)
{
    // Scores depend on each finding alone, so they are worked out once
    // rather than in every comparison.
    std::vector<Ranked> entries;
    entries.reserve(size_t(findings.size()));
    for (qsizetype i = 0; i < findings.size(); ++i) {
        const Finding &finding = findings.at(i);
        entries.push_back({&finding, i, score(finding), disruption(traits(finding))});
    }
    std::sort(entries.begin(), entries.end(), [](const Ranked &a, const Ranked &b) {
        if (a.score != b.score)
            return a.score > b.score;
        // 200 MiB at disruption 2 ties with 100 MiB at disruption 1; the gentler fix then goes
        // first.
        if (a.disruption != b.disruption)
            return a.disruption < b.disruption;
        // Matters mainly among zero scores, where the estimate has not yet been compared.
        if (a.finding->estimate.bytes != b.finding->estimate.bytes)
            return a.finding->estimate.bytes > b.finding->estimate.bytes;
        // std::sort is not stable, so the input position has to settle what is left.
        return a.position < b.position;
    });

    QList<Finding> result;
    result.reserve(findings.size());
    for (const Ranked &entry : entries)
        result.append(*entry.finding);
    return result;
}

std::optional<Finding> first(const QList<Finding> &findings)
{
    for (const Finding &finding : ranked(findings)) {
        // A small estimate is skipped without ending the search: 140 MiB at disruption 1 outranks
        // 300 MiB at disruption 3, yet the second is returned because the first is under 150 MiB.
        if (finding.fix && finding.estimate.confidence != Confidence::possible
            && score(finding) > 0.0 && finding.estimate.bytes >= firstMinimum)
            return finding;
    }
    return std::nullopt;
}

QString reason(const Finding &finding)
{
    const FixTraits t = traits(finding);
    if (t.agentMidTask)
        return QStringLiteral("Stops an AI agent mid-task.");
    if (t.closesApp && t.comesBack)
        return QStringLiteral("Quits the app and reopens it.");
    if (t.closesApp)
        return QStringLiteral("Quits the app.");
    if (t.watchedIdle)
        return QStringLiteral("Nothing you're using is touched.");
    if (t.comesBack)
        return QStringLiteral("Comes back by itself in a few seconds.");
    return QStringLiteral("Stays stopped until you start it again.");
}

} // namespace korvane::FixRanking
