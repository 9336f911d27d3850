#pragma once

#include "core/sampling/ProcessRecord.h"
#include "core/stability/StabilityIssue.h"
#include "platform/AppRoots.h"
#include "platform/SettingsStore.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// A memory limit the user set for all the processes of one app together.
struct MemoryBudget {
    // The app's name as `Budgets::appFootprints` names it.
    QString app;
    // Bytes.
    uint64_t limit = 0;

    QString id() const { return app; }

    // {"app": ..., "limit": bytes}; both keys required when reading.
    QJsonValue toJson() const;
    static std::optional<MemoryBudget> fromJson(const QJsonValue &json);

    friend bool operator==(const MemoryBudget &, const MemoryBudget &) = default;
};

// Per-app memory budgets: stored in the shared defaults, checked against the
// apps' summed footprints on every tick.
namespace Budgets {

inline const QString key = QStringLiteral("memoryBudgets");

// The budgets stored under `key` (a data value holding their JSON array);
// none when the key is missing or its value is not exactly such a list.
QList<MemoryBudget> load(const SettingsStore &defaults);
SettingsStore::WriteResult save(const QList<MemoryBudget> &budgets, SettingsStore &defaults);

// App name -> summed footprint of the processes inside that app's folder
// (the outermost one). Processes outside any app, or without a footprint,
// count for nothing.
QMap<QString, uint64_t> appFootprints(const QList<ProcessRecord> &processes,
                                      const AppRoots &roots = AppRoots::system());

// One budget issue per running app above its limit, in budget order; severe
// beyond half as much again.
std::vector<StabilityIssue> overBudget(const QList<MemoryBudget> &budgets,
                                       const QMap<QString, uint64_t> &footprints);

} // namespace Budgets
} // namespace korvane
