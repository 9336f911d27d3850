#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/sampling/ProcessRecord.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// The one-line list of processes a fix will touch, shown in the fix review
// and in the first-run diagnosis.
namespace FixSummary {

// "Affects: " and the distinct names in text order, repeated names counted
// ("node ×3"), at most `limit` of them, then " and N more" for the distinct
// names that did not fit. Absent for an empty list; a negative limit shows none.
std::optional<QString> affects(const QStringList &names, int limit);

// The targets' names for that line. A name that a running process outside
// the targets also has gets what tells them apart: the target's project
// folder when the others are not in one of that name, else its pid
// ("http.server (Python) · shop-api", "http.server (Python) · pid 4242").
QStringList targetNames(const QList<Target> &targets, const QList<ProcessRecord> &running,
                        const QString &home = QDir::homePath());

} // namespace FixSummary

// Which card the first-run fix step shows while its fix is asked for, runs
// and ends. Kept beside the summary line because the same card shows both.
namespace OnboardingFix {

enum class Stage { preparing, running, finished };

// A run in progress wins; a request without a run is still being prepared;
// neither means the run has ended and been dismissed.
Stage stage(bool requested, bool hasRun);

} // namespace OnboardingFix
} // namespace korvane
