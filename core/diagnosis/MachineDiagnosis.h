#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/MachineState.h"
#include "core/diagnosis/Snapshot.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// One verdict on the machine as a whole: how it is doing, what the offered
// fixes could free, what only the user can free, and whether a restart is
// the honest advice.
struct MachineDiagnosis {
    // A restart is advised only while the fixes could free less than this...
    static constexpr uint64_t restartRecoverableBelow = 1073741824;   // 1 GiB
    // ...and closing things by hand less than this.
    static constexpr uint64_t restartByHandBelow = 2147483648;        // 2 GiB
    // Above this, a comfortable machine still mentions what could be freed.
    static constexpr uint64_t comfortableNoteAbove = 536870912;       // 512 MiB
    // The smallest amount the summary mentions.
    static constexpr uint64_t summaryMinimum = 157286400;             // 150 MiB

    MachineDiagnosis(MachineState state, QString headline, QString detail,
                     std::optional<uint64_t> swapUsed, std::optional<double> swapInRate,
                     uint64_t recoverable, bool restartRecommended);

    MachineState state;
    QString headline;
    QString detail;
    std::optional<uint64_t> swapUsed;
    // Recent swap-in, bytes per second.
    std::optional<double> swapInRate;
    // What the offered fixes could free.
    uint64_t recoverable;
    bool restartRecommended;
    QString label;
    // What everything open would need uncompressed.
    std::optional<uint64_t> demand;
    // What only the user can free, by closing things.
    uint64_t byHand = 0;
    QString summary;

    friend bool operator==(const MachineDiagnosis &, const MachineDiagnosis &) = default;
};

namespace Recovery {

// The machine verdict over a snapshot and the findings diagnosed from it.
// Without a forecast the memory verdict makes one from the same readings.
MachineDiagnosis machine(const Snapshot &snapshot, const QList<Finding> &findings,
                         const std::optional<MemoryForecast> &forecast = std::nullopt);

// What the user could free by closing things no fix covers: findings without
// a fix or with a merely possible estimate, each process counted once.
uint64_t byHand(const QList<Finding> &findings);

// One sentence on what can be freed; empty when there is nothing to say.
// The findings are not consulted.
QString summary(MachineState state, uint64_t recoverable, uint64_t byHand,
                const QList<Finding> &findings = {});

} // namespace Recovery
} // namespace korvane
