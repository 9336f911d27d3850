#pragma once

#include "core/companion/CleanupTypes.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace korvane {

// How one move of a cleanup folder ended.
struct CleanupMoveResult {
    enum class Outcome {
        moved,   // in the Trash at `location`
        failed,  // the Trash did not confirm the move; `message` says why
        skipped, // a check failed, the move was cancelled or consent withdrawn: nothing touched
    };
    Outcome outcome = Outcome::skipped;
    QString location;
    QString message;

    static CleanupMoveResult moved(QString location) { return {Outcome::moved, std::move(location), {}}; }
    static CleanupMoveResult failed(QString message) { return {Outcome::failed, {}, std::move(message)}; }
    static CleanupMoveResult skipped() { return {}; }

    bool operator==(const CleanupMoveResult &) const = default;
};

// Moves one scanned folder to the Trash, but only after proving at the last
// moment that it is still the very folder that was measured and reviewed.
// Nothing is ever deleted.
namespace CleanupTrash {

inline const QString unconfirmedMessage =
    QStringLiteral("The move could not be confirmed. Nothing was permanently deleted.");

// Call on the main thread; the result comes back on it. The slow re-check
// runs on a low-priority worker thread; `allowed` is asked at most once, on
// the main thread, just before the final cheap checks and the move.
QCoro::Task<CleanupMoveResult> move(CleanupCandidate candidate,
                                    std::shared_ptr<const CleanupCancellation> cancellation,
                                    std::function<bool()> allowed);

} // namespace CleanupTrash
} // namespace korvane
