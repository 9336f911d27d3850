/*
 * Turns two snapshots of per-core tick counters into busy fractions, then arranges those fractions
 * into groups for display. busyFractions applies busyFraction core by core, and its result, still
 * in core order, is what groups takes together with the set of busy core indices. Nothing is kept
 * between calls, so the caller holds the previous snapshot.
 */
#include "core/sampling/ProcessorMath.h"

#include <algorithm>
#include <cstdint>

namespace korvane::ProcessorMath {

std::optional<double> busyFraction(const CoreTicks &now, const CoreTicks &previous)
{
    if (now.user < previous.user || now.system < previous.system || now.idle < previous.idle
        || now.nice < previous.nice)
        return std::nullopt;
    // 64-bit sums: three 32-bit differences can exceed 32 bits together.
    const uint64_t busyTicks = uint64_t(now.user - previous.user) + uint64_t(now.system - previous.system)
                               + uint64_t(now.nice - previous.nice);
    // With user up by 30, system by 10 and idle by 60, 40 of 100 ticks were busy, which gives 0.4.
    const uint64_t total = busyTicks + uint64_t(now.idle - previous.idle);
    // Equal snapshots would otherwise divide zero by zero and yield NaN.
    if (total == 0)
        return std::nullopt;
    return double(busyTicks) / double(total);
}

std::vector<std::optional<double>> busyFractions(const std::vector<CoreTicks> &now,
                                                 const std::optional<std::vector<CoreTicks>> &previous)
{
    std::vector<std::optional<double>> fractions(now.size());
    if (!previous || previous->size() != now.size())
        return fractions;
    for (size_t core = 0; core < now.size(); ++core)
        fractions[core] = busyFraction(now[core], (*previous)[core]);
    return fractions;
}

std::vector<CoreGroup> groups(const QStringList &levelNames, const std::vector<int> &coreLevels, bool verified,
                              const std::vector<std::optional<double>> &fractions, const std::set<int> &busy)
{
    if (fractions.empty())
        return {};

    std::vector<CoreLoad> loads;
    loads.reserve(fractions.size());
    for (size_t core = 0; core < fractions.size(); ++core)
        loads.push_back(CoreLoad{int(core), fractions[core], busy.count(int(core)) > 0});

    const qsizetype levelCount = levelNames.size();
    // Each level must be a valid index into levelNames: a core with any other level would match no
    // group below and vanish from the result.
    const bool byLevel = verified && levelCount > 0 && coreLevels.size() == loads.size()
                         && std::all_of(coreLevels.begin(), coreLevels.end(),
                                        [levelCount](int level) { return level >= 0 && level < levelCount; });
    if (!byLevel)
        return {CoreGroup{QString(), std::move(loads)}};

    std::vector<CoreGroup> result;
    for (qsizetype level = 0; level < levelCount; ++level) {
        CoreGroup group{levelNames[level], {}};
        for (size_t core = 0; core < loads.size(); ++core) {
            if (coreLevels[core] == level)
                group.cores.push_back(loads[core]);
        }
        // A level without cores is left out, so a named group has at least one core.
        if (!group.cores.empty())
            result.push_back(std::move(group));
    }
    return result;
}

} // namespace korvane::ProcessorMath
