/*
 * Captures the evidence around an alert and maintains the bounded list of such captures. The focus
 * derived from the alert decides both which workloads are kept and which of their processes are.
 * Everything is copied out of the Readings references, so an incident stays valid after the lists
 * behind them change.
 */
#include "app/model/Incidents.h"


#include <algorithm>
#include <vector>

namespace korvane::Incidents {

namespace {

// The sort key for one process. An absent figure counts as 0, so processes that reported nothing
// sink to the end.
double processKey(const ProcessRecord &process, OutcomeFocus focus)
{
    if (focus == OutcomeFocus::cpu)
        return process.cpu.value_or(0);
    return double(process.footprint.value_or(0));
}

QList<ProcessRecord> heaviest(const QList<ProcessRecord> &processes, OutcomeFocus focus)
{
    QList<ProcessRecord> ranked = processes;
    std::stable_sort(ranked.begin(), ranked.end(), [focus](const ProcessRecord &a, const ProcessRecord &b) {
        return processKey(a, focus) > processKey(b, focus);
    });
    // The size test is needed because resize would otherwise pad a shorter list with default
    // records.
    if (ranked.size() > candidatesKept)
        ranked.resize(candidatesKept);
    return ranked;
}

} // namespace

OutcomeFocus focus(const ResourceAlert &alert)
{
    return alert.kind == AlertKind::cpu ? OutcomeFocus::cpu : OutcomeFocus::memory;
}

IncidentContext context(const Readings &readings, const QUuid &id, const QString &title, const QString &evidence,
                        const QDateTime &started, OutcomeFocus focus)
{
    // Totals are derived on every call: work them out once for the sort.
    std::vector<std::pair<double, qsizetype>> order;
    // Pairs of sort key and index into readings.workloads. Memory figures of 5, 9 and 9 give the
    // index order 1, 2, 0: the stable sort leaves equal keys in list order.
    order.reserve(size_t(readings.workloads.size()));
    for (qsizetype i = 0; i < readings.workloads.size(); ++i) {
        const Workload &workload = readings.workloads[i];
        order.emplace_back(focus == OutcomeFocus::cpu ? workload.cpu() : double(workload.memory()), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });

    IncidentContext incident;
    incident.id = id;
    incident.title = title;
    incident.evidence = evidence;
    incident.started = started;
    incident.captured = readings.captured;
    incident.focus = focus;
    for (size_t i = 0; i < order.size() && qsizetype(i) < worksKept; ++i) {
        const Workload &workload = readings.workloads[order[i].second];
        IncidentWork work;
        work.id = workload.id;
        work.name = workload.name;
        work.icon = workload.icon;
        // Left absent otherwise, so that an unknown footprint is not shown as a measured 0.
        if (workload.hasMemory())
            work.memory = workload.memory();
        work.cpu = workload.cpu();
        work.candidates = heaviest(workload.processes, focus);
        incident.works.append(std::move(work));
    }

    // A clock set back leaves readings dated after the newest one: they
    // belong to no window around this start.
    const QDateTime from = started.addMSecs(-qint64(readingsBefore * 1000));
    for (const Sample &sample : readings.history) {
        if (sample.date >= from && sample.date <= readings.captured)
            incident.readings.append(sample);
    }
    // Trims from the front, which drops the oldest because history is copied in its own order,
    // oldest first. With 60 matching readings the first 12 go and 48 remain.
    if (incident.readings.size() > readingsKept)
        incident.readings.remove(0, incident.readings.size() - readingsKept);
    return incident;
}

bool insert(QList<IncidentContext> &incidents, IncidentContext incident)
{
    // This search has to come before the move below, since it reads the id of the incoming
    // incident.
    const bool known = std::any_of(incidents.cbegin(), incidents.cend(),
                                   [&incident](const IncidentContext &stored) { return stored.id == incident.id; });
    if (known)
        return false;
    incidents.prepend(std::move(incident));
    // The new entry went in at the front, so cutting the end drops the incident inserted longest
    // ago.
    if (incidents.size() > kept)
        incidents.resize(kept);
    return true;
}

} // namespace korvane::Incidents
