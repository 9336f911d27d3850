#pragma once

#include "core/alerts/ResourceAlert.h"
#include "core/fixes/OutcomeCheck.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/Sample.h"
#include "core/sampling/Workload.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace korvane {

// One workload as it stood when an incident was captured.
struct IncidentWork {
    QString id;
    QString name;
    QString icon;
    // Absent when none of its processes reported a footprint.
    std::optional<uint64_t> memory;
    double cpu = 0;
    // The heaviest few of its processes by the incident's focus.
    QList<ProcessRecord> candidates;

    friend bool operator==(const IncidentWork &, const IncidentWork &) = default;
};

// The evidence around one alert, taken once and never refreshed in place;
// kept in memory only.
struct IncidentContext {
    QUuid id;
    QString title;
    QString evidence;
    QDateTime started;
    QDateTime captured;
    OutcomeFocus focus = OutcomeFocus::memory;
    QList<IncidentWork> works;
    // Oldest first.
    QList<Sample> readings;

    friend bool operator==(const IncidentContext &, const IncidentContext &) = default;
};

namespace Incidents {

inline constexpr qsizetype kept = 20;
inline constexpr qsizetype worksKept = 4;
inline constexpr qsizetype candidatesKept = 3;
// Readings from this many seconds before the start ...
inline constexpr double readingsBefore = 120;
// ... at most this many, the newest.
inline constexpr qsizetype readingsKept = 48;

// What a snapshot needs of the application's latest reading.
struct Readings {
    const QList<Workload> &workloads;
    const QList<Sample> &history;
    // The latest sample's date; the current time before the first reading.
    QDateTime captured;
};

IncidentContext context(const Readings &readings, const QUuid &id, const QString &title, const QString &evidence,
                        const QDateTime &started, OutcomeFocus focus);

// CPU alerts rank by CPU, every other kind by memory.
OutcomeFocus focus(const ResourceAlert &alert);

// Newest first; an incident already kept for the same id stays as it was.
// Returns whether the list changed.
bool insert(QList<IncidentContext> &incidents, IncidentContext incident);

} // namespace Incidents

} // namespace korvane
