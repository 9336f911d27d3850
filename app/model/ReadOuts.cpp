/*
 * Turns the model's current state into short texts, a heat level, a count and a filtered list for
 * the pages. The texts come from ordered checks where the first match wins, so the order of the
 * checks is the order of importance. The growth search feeds the insight line, and one CPU limit
 * is shared by the headline and the insight. The functions only read the model and must cope with
 * a first reading that hasn't come yet.
 */
#include "app/model/ReadOuts.h"

#include "app/model/AppModel.h"
#include "app/model/RecoveryModel.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/Display.h"
#include "core/sampling/TimeText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace korvane::ReadOuts {

QString headline(const AppModel &model)
{
    // Comes before the pause check, so a model paused before its first reading still says it is
    // reading. Further down, memory outranks heat and heat outranks CPU: a hot machine at 95 % CPU
    // is "running hot".
    if (!model.sample())
        return QStringLiteral("Reading your computer\u2026");
    if (model.paused())
        return QStringLiteral("Monitoring is paused");
    const Sample &s = *model.sample();
    if (s.pressure == Pressure::critical)
        return QStringLiteral("Your computer is struggling for memory");
    if (s.pressure == Pressure::warning)
        return QStringLiteral("Your computer is short on memory");
    if (s.thermal == Sample::thermalSerious || s.thermal == Sample::thermalCritical)
        return QStringLiteral("Your computer is running hot");
    if (s.cpu && *s.cpu > busyCPU)
        return QStringLiteral("Your computer is working hard");
    // Memory gets a good word only when its pressure is known; with an unknown pressure and
    // nothing else to report, the plain title below is used.
    if (s.pressure != Pressure::unknown)
        return QStringLiteral("Your computer has room to breathe");
    return QStringLiteral("Your computer");
}

std::optional<Heat> heat(const AppModel &model)
{
    if (!model.sample())
        return std::nullopt;
    // The sampler's thermal words, nominal to critical.
    const QString &thermal = model.sample()->thermal;
    if (thermal == Sample::thermalNormal)
        return Heat::cool;
    if (thermal == Sample::thermalWarm)
        return Heat::warm;
    if (thermal == Sample::thermalSerious)
        return Heat::hot;
    if (thermal == Sample::thermalCritical)
        return Heat::veryHot;
    // A thermal word outside these four, such as an empty one, gives no level rather than a guess.
    return std::nullopt;
}

std::optional<Workload> topGrowth(const AppModel &model)
{
    const Workload *top = nullptr;
    // Starting from the threshold makes one comparison do both jobs: a workload must beat 128 MiB
    // and the best so far. Growth of exactly 128 MiB names nobody, and of two equal growers the
    // earlier in the list is kept.
    int64_t largest = topGrowthThreshold;
    for (const Workload &workload : model.workloads()) {
        const int64_t growth = workload.growth();
        if (growth > largest) {
            top = &workload;
            largest = growth;
        }
    }
    if (!top)
        return std::nullopt;
    return *top;
}

QString insight(const AppModel &model)
{
    if (model.paused())
        return QStringLiteral("Readings are paused.");
    // Growth is reported before memory pressure or CPU. The cast to unsigned is sound because
    // topGrowth() returns only workloads whose growth is above a positive threshold.
    if (const std::optional<Workload> grower = topGrowth(model))
        return grower->name + QStringLiteral(" grew by ") + Display::bytes(uint64_t(grower->growth()))
            + QStringLiteral(" in the last 5 minutes.");
    const QList<Workload> &workloads = model.workloads();
    if (model.sample() && !workloads.isEmpty()) {
        const Pressure pressure = model.sample()->pressure;
        // Takes the first workload as the largest, so it relies on the model's list coming with
        // the biggest memory user first.
        if (pressure == Pressure::warning || pressure == Pressure::critical)
            return workloads.first().name + QStringLiteral(" uses the most memory: ")
                + Display::bytes(workloads.first().memory()) + QStringLiteral(".");
        if (model.sample()->cpu && *model.sample()->cpu > busyCPU) {
            const Workload *busiest = &workloads.first();
            double most = busiest->cpu();
            for (const Workload &workload : workloads) {
                const double cpu = workload.cpu();
                if (cpu > most) {
                    busiest = &workload;
                    most = cpu;
                }
            }
            return busiest->name + QStringLiteral(" is using the most CPU.");
        }
    }
    return QStringLiteral("Nothing unusual right now.");
}

qsizetype agentProcesses(const AppModel &model)
{
    const ProcessNaming::Context &context = ProcessNaming::Context::system();
    // Once the fix model has taken the reading in, its facts answer: they
    // remember each process's recognition and hand it on to the next
    // reading, so only new or changed processes are looked at again.
    const RecoveryModel &recovery = model.recovery();
    const std::optional<Snapshot> &snapshot = recovery.lastSnapshot();
    const SnapshotFacts *facts = recovery.lastFacts();
    // The facts count only when their snapshot carries the same date as the model's reading. Until
    // the fix model has caught up they describe an older reading, and the processes are examined
    // directly below instead.
    if (facts && snapshot && model.sample() && snapshot->sample.date == model.sample()->date) {
        const QList<ProcessRecord> &read = facts->snapshot().processes;
        return std::count_if(read.cbegin(), read.cend(),
                             [&](const ProcessRecord &p) { return facts->isAgent(p, context); });
    }
    const QList<ProcessRecord> &processes = model.processes();
    return std::count_if(processes.cbegin(), processes.cend(),
                         [&](const ProcessRecord &p) { return ProcessNaming::isAgent(p, context); });
}

QList<Workload> filteredWorkloads(const AppModel &model)
{
    const Selection &selection = model.selection();
    const QString query = selection.search().trimmed();
    // Nothing to leave out or reorder: the reading's own list, not a copy.
    if (query.isEmpty() && !selection.developersOnly() && !selection.sortByCPU())
        return model.workloads();
    const auto matches = [&query](const Workload &workload) {
        // A workload stays if its own name or any one of its processes matches. Names match on a
        // part, but a pid must match whole: "12" finds pid 12 and not pid 123.
        if (workload.name.contains(query, Qt::CaseInsensitive))
            return true;
        return std::any_of(workload.processes.cbegin(), workload.processes.cend(), [&query](const ProcessRecord &p) {
            return p.displayName().contains(query, Qt::CaseInsensitive) || p.name.contains(query, Qt::CaseInsensitive)
                || QString::number(p.pid) == query;
        });
    };

    QList<Workload> kept;
    for (const Workload &workload : model.workloads()) {
        if (selection.developersOnly() && !workload.isDeveloper())
            continue;
        if (!query.isEmpty() && !matches(workload))
            continue;
        kept.append(workload);
    }
    if (!selection.sortByCPU())
        return kept;

    // Totals are derived on every call: work them out once for the sort.
    std::vector<std::pair<double, qsizetype>> order;
    order.reserve(size_t(kept.size()));
    // Sorts pairs of CPU total and position, so whole workloads aren't moved about during the
    // sort. Totals of 5, 40 and 40 give the positions 1, 2, 0: the stable sort leaves equal totals
    // in the order they had.
    for (qsizetype i = 0; i < kept.size(); ++i)
        order.emplace_back(kept[i].cpu(), i);
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Workload> sorted;
    sorted.reserve(kept.size());
    for (const auto &[cpu, index] : order)
        sorted.append(kept[index]);
    return sorted;
}

QString alertStatus(const AppModel &model)
{
    const Preferences &preferences = model.preferences();
    // Having every kind of alert switched off reads the same as the main switch being off.
    if (!preferences.alertsEnabled() || model.alerts().enabledAlertKinds().isEmpty())
        return QStringLiteral("Alerts are off");
    if (model.paused())
        return QStringLiteral("Monitoring paused");
    // The time is read without a check, so this relies on alertSnoozed() being true only while a
    // mute time is set.
    if (model.alerts().alertSnoozed())
        return QStringLiteral("Muted until ") + TimeText::shortTime(*preferences.alertSnoozeUntil());
    if (model.alerts().activeAlerts().isEmpty())
        return QStringLiteral("No alerts");
    return QString::number(model.alerts().activeAlerts().size()) + QStringLiteral(" to review");
}

} // namespace korvane::ReadOuts
