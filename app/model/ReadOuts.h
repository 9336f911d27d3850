#pragma once

#include "core/sampling/Workload.h"
#include "core/stability/Heat.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

class AppModel;

// The texts and figures the pages show, worked out from the model's latest
// reading, its page state and its settings. They hold no state of their own:
// every call reads the model as it is now.
namespace ReadOuts {

// A CPU figure above this counts as working hard.
inline constexpr double busyCPU = 85;
// The read-outs name a grower above this.
inline constexpr int64_t topGrowthThreshold = 134'217'728;

// One line on how the machine is doing.
QString headline(const AppModel &model);
// The one thing worth knowing about the workloads right now.
QString insight(const AppModel &model);
// The workload that grew most in the last five minutes, when above the threshold.
std::optional<Workload> topGrowth(const AppModel &model);
// The heat level of the latest reading (its thermal state, read on every
// tick); absent before the first reading and where the machine has no
// thermal zones to read.
std::optional<Heat> heat(const AppModel &model);
// The workloads the search, the developers-only switch and the sort leave.
QList<Workload> filteredWorkloads(const AppModel &model);
// How many of the latest reading's processes are coding agents.
qsizetype agentProcesses(const AppModel &model);
// The alerts card's title: off, paused, muted, none or how many to review.
QString alertStatus(const AppModel &model);

} // namespace ReadOuts
} // namespace korvane
