#include "core/diagnosis/Recovery.h"

#include "core/sampling/AgentRecognition.h"
#include "core/stability/Heat.h"
#include "platform/AppRoots.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane::Recovery {

namespace {

// Processes at or below this are idle noise.
constexpr double busiestFloor = 1;
// What an app or process must use in all to be named.
constexpr double busiestMinimum = 15;
constexpr qsizetype busiestNames = 3;

} // namespace

QStringList busiest(const QList<ProcessRecord> &processes, const QList<RunningApp> & /*apps*/,
                    const ProcessNaming::Context *context)
{
    const ProcessNaming::Context &naming = context ? *context : ProcessNaming::Context::system();
    const AppRoots &roots = naming.roots ? *naming.roots : AppRoots::system();

    // Unlike the heat load, nothing is left out: the kernel's own work is named too.
    QHash<QString, double> totals;
    for (const ProcessRecord &process : processes) {
        if (!process.cpu || !std::isfinite(*process.cpu) || *process.cpu <= busiestFloor)
            continue;
        totals[HeatLoad::appName(process, roots)] += *process.cpu;
    }

    QList<std::pair<QString, double>> ranked;
    for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
        if (it.value() >= busiestMinimum)
            ranked.append({it.key(), it.value()});
    }
    // Equal totals by name, so the same readings always give the same text.
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });

    QStringList names;
    for (qsizetype i = 0; i < ranked.size() && i < busiestNames; ++i)
        names.append(ranked[i].first);
    return names;
}

} // namespace korvane::Recovery
