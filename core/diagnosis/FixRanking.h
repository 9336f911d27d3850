#pragma once

#include "core/diagnosis/FixModel.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// What a fix would disturb, as five yes-or-no traits.
struct FixTraits {
    // The fix quits an application.
    bool closesApp = false;
    // What the fix stops starts again without the user.
    bool comesBack = false;
    // The fix touches nothing the user is using (it needs no confirmation).
    bool watchedIdle = false;
    // The fix acts on a background helper rather than on something the user opened.
    bool backgroundHelper = false;
    // A coding agent is at work in the affected processes.
    bool agentMidTask = false;

    friend bool operator==(const FixTraits &, const FixTraits &) = default;
};

// Which fix to offer first: the one that frees the most memory per unit of
// disruption. Value code, no state.
namespace FixRanking {

// The smallest estimate worth recommending first (150 MiB).
inline constexpr uint64_t firstMinimum = 157286400;
// Added to the disruption of any fix that would stop an agent at work.
inline constexpr int agentPenalty = 12;

FixTraits traits(const Finding &finding);
// At least 1; higher disturbs more.
int disruption(const FixTraits &traits);
double score(uint64_t bytes, int disruption);
// 0 for a finding without a fix or with a merely possible estimate.
double score(const Finding &finding);
// Every finding, best first; the order is total (input order breaks the last tie).
QList<Finding> ranked(const QList<Finding> &findings);
// The finding to recommend first, if any is worth it.
std::optional<Finding> first(const QList<Finding> &findings);
// How disruptive the fix is, in one sentence.
QString reason(const Finding &finding);

} // namespace FixRanking
} // namespace korvane
