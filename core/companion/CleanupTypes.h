#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvane {

// What a rebuildable folder is; the raw value is its text form.
enum class CleanupKind {
    dependencies,
    environment,
    buildCache,
    downloadCache,
};

inline constexpr std::array<CleanupKind, 4> allCleanupKinds = {
    CleanupKind::dependencies, CleanupKind::environment, CleanupKind::buildCache,
    CleanupKind::downloadCache,
};

QString rawValue(CleanupKind kind);
QString title(CleanupKind kind);
// What the user gives up by moving such a folder away.
QString cost(CleanupKind kind);

// Names one folder on disk independently of its path, so that a later move
// can prove the folder was not swapped for another of the same name. The
// birth time is 0/0 where the file system keeps none.
struct FileIdentity {
    int32_t device = 0;
    uint64_t inode = 0;
    int64_t birthSeconds = 0;
    int64_t birthNanos = 0;

    bool operator==(const FileIdentity &) const = default;
};

// One recognised folder, as measured by the scanner. Held in memory only:
// the fingerprint means something only within the run that took it.
struct CleanupCandidate {
    QString url;     // the folder
    QString project; // its parent folder
    QString scope;   // the standardised scan root it was found under
    CleanupKind kind = CleanupKind::dependencies;
    FileIdentity identity;
    uint64_t bytes = 0;      // allocated on disk; a lower bound unless complete
    qint64 files = 0;        // entries counted, the folder itself included
    QDateTime newest;        // latest modification seen; the distant past when none
    uint64_t fingerprint = 0;
    bool complete = false;   // every entry seen, nothing in the way
    QString evidence;

    QString id() const { return url; }
};

// The time used for "nothing was read": 0001-01-01 00:00:00 UTC.
QDateTime distantPast();

struct CleanupScan {
    std::vector<CleanupCandidate> candidates; // largest first
    qint64 visited = 0;
    bool incomplete = false;
};

// The stop token shared by a scan or a batch of moves and the control that
// stops them; once cancelled it stays cancelled.
class CleanupCancellation {
public:
    CleanupCancellation() = default;
    CleanupCancellation(const CleanupCancellation &) = delete;
    CleanupCancellation &operator=(const CleanupCancellation &) = delete;

    void cancel();
    bool cancelled() const;

private:
    mutable std::mutex m_lock;
    bool m_stopped = false;
};

} // namespace korvane
