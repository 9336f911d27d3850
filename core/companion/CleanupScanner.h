#pragma once

#include "core/companion/CleanupTypes.h"
#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// Finds folders that developer tools rebuild on demand, measures them and
// fingerprints them so that a later move can prove nothing changed. It only
// reads: nothing is opened for writing, moved or deleted here. Every call
// blocks its thread and must run off the main thread.
namespace CleanupScanner {

// The budgets a caller passes to scan(): an ordinary scan of the known
// caches and project folders, and re-measuring one folder the user chose.
struct Budget {
    double seconds;
    qint64 limit;
    double measureSeconds;
    qint64 measureLimit;
    double totalMeasureSeconds;
};
inline constexpr Budget ordinaryScan{20, 200000, 15, 150000, 90};
inline constexpr Budget chosenFolder{20, 200000, 120, 500000, 120};

// Walk limits that keep a huge home folder from running away with a scan.
inline constexpr int maxCandidates = 200;
inline constexpr qsizetype maxStack = 2000;
inline constexpr int maxListedDepth = 11;
// The fresh measurement before a move.
inline constexpr double revalidateSeconds = 120;
inline constexpr qint64 revalidateLimit = 500000;

struct Rule {
    CleanupKind kind;
    QString evidence;
};

// Walks the roots depth first, measures every recognised folder instead of
// walking into it, and returns the candidates largest first. Never fails:
// whatever stood in the way marks the result incomplete.
CleanupScan scan(const QStringList &roots, const CleanupCancellation &cancellation,
                 double seconds, qint64 limit, double measureSeconds, qint64 measureLimit,
                 double totalMeasureSeconds, const Clock &clock = SystemClock::shared());

// What the folder is, by its name and the marker files beside or inside it;
// absent when no rule matches. Reads a few statuses, never walks.
std::optional<Rule> rule(const QString &folder);

// The shared package-download caches under a home folder, whether they exist or not.
QStringList knownCaches(const QString &home);

// The folder's identity, read without following a link; absent unless it is
// a directory owned by the current (real) user.
std::optional<FileIdentity> identity(const QString &folder);

// True when `location` lies strictly inside `folder` (never within itself).
bool within(const QString &location, const QString &folder);

// True when no component of the path is a symbolic link.
bool unlinkedPath(const QString &location);

// The absolute path with "." and ".." removed; the file system is not read.
QString standardised(const QString &path);

// True only when the folder is still, provably, the one that was measured:
// complete when scanned, same identity, no link in its path, still the same
// kind, and a fresh full measurement gives the same fingerprint and identity.
bool revalidate(const CleanupCandidate &candidate, const CleanupCancellation &cancellation,
                const Clock &clock = SystemClock::shared());

} // namespace CleanupScanner
} // namespace korvane
