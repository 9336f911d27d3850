#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/sampling/ProcessTree.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// Stopping what something restarts at once frees nothing for long. These
// functions find the targets that would come straight back and rewrite a
// finding so it neither promises that memory nor offers to stop them.
namespace Respawn {

// Below this much memory in the targets that would stay stopped, a fix is
// not worth offering.
inline constexpr uint64_t worthStopping = 157'286'400; // 150 MiB
// How far up a target's parent chain a restarting service is looked for.
inline constexpr int maxParents = 24;
// The restarter's name when none was found.
inline const QString unnamedRestarter = QStringLiteral("Something");
// The name of the service manager itself, for keep-alive jobs (always
// written inside a sentence).
inline const QString systemRestarter = QStringLiteral("the service manager");
// The first step when the service manager would restart them.
inline const QString serviceStep = QStringLiteral(
    "Stop the service that runs these if you don't need it (systemctl --user stop, then disable it so it "
    "doesn't start at login). That is what stops these for good.");

struct ComingBack {
    // The targets that would be started again, in input order.
    QList<Target> targets;
    // What restarts them: the first name found, in target order.
    std::optional<QString> by;

    friend bool operator==(const ComingBack &, const ComingBack &) = default;
};

// `index` is the snapshot's pid index when the caller has it already built.
ComingBack comingBack(const QList<Target> &targets, const Snapshot &snapshot,
                      const ProcessIndex *index = nullptr);

// The finding unchanged, narrowed to the targets that stay stopped, or made
// informational without a fix when those would free too little.
Finding honest(const Finding &finding, const Snapshot &snapshot, const ProcessIndex *index = nullptr);

} // namespace Respawn
} // namespace korvane
