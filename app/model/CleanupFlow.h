#pragma once

#include "core/companion/CleanupScanner.h"
#include "core/companion/CleanupTrash.h"
#include "core/companion/CleanupTypes.h"
#include "core/sampling/ProcessRecord.h"
#include "platform/Clock.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class AppModel;

// The folders the user confirmed in one review, in scan order.
struct CleanupReview {
    QUuid id;
    QList<CleanupCandidate> items;
};

// What became of one reviewed folder.
struct CleanupReceipt {
    QUuid id;
    // "project / folder"
    QString label;
    QString detail;
    // Where the folder now lies in the Trash; absent unless it was moved.
    std::optional<QString> trashURL;
    // The folder's measured size, the space its move makes reclaimable.
    uint64_t bytes = 0;
};

// The application's cleanup of rebuildable developer folders: scanning,
// selecting, reviewing and moving the chosen folders to the Trash with a
// receipt each. It lives beside the application model, which it asks for the
// current processes before every move; walking and measuring run on a worker
// thread. Nothing is ever deleted and the Trash is never emptied.
class CleanupFlow : public QObject {
    Q_OBJECT

public:
    // Folders per review, and per selection of old folders.
    static constexpr qsizetype reviewLimit = 20;
    // A folder is old when its newest content is at least this many seconds old (30 days).
    static constexpr double oldAge = 2592000;

    static inline const QString staleReason =
        QStringLiteral("Current activity is unavailable. Resume monitoring before selecting.");
    static inline const QString busyReason =
        QStringLiteral("Something is using this folder. Finish that work first.");
    static inline const QString incompleteReason =
        QStringLiteral("Size or contents could not be fully checked. Scan this project separately.");
    static inline const QString reviewRefused = QStringLiteral(
        "Review up to 20 complete, inactive findings at a time. Some selections may now be active.");
    static inline const QString scanStopped = QStringLiteral("Scan stopped. Nothing was moved.");
    static inline const QString checking = QStringLiteral("Checking the reviewed folders\u2026");
    static inline const QString movedDetail =
        QStringLiteral("Moved to Trash. Space is freed when you empty Trash.");
    static inline const QString skippedDetail = QStringLiteral(
        "Skipped: contents, identity, activity, or your cancellation changed the plan. Scan again before reviewing.");
    static inline const QString modelUnavailable =
        QStringLiteral("The on-device language model is unavailable on Linux.");
    static inline const QString noOldFolders = QStringLiteral(
        "No folders qualify: none is unchanged for 30 days, fully checked and free of related work.");

    using MoveFn = std::function<QCoro::Task<CleanupMoveResult>(
        CleanupCandidate, std::shared_ptr<const CleanupCancellation>, std::function<bool()>)>;

    // What the flow reaches outside itself; anything left empty is the real thing.
    struct Environment {
        // The home folder whose known caches are scanned.
        QString home;
        // Asks the user for one folder; absent when cancelled.
        std::function<std::optional<QString>()> chooseFolder;
        MoveFn move;
        // Shows items in the file manager.
        std::function<void(const QStringList &paths)> reveal;
    };

    CleanupFlow(AppModel &app, Clock &clock, Environment environment, QObject *parent = nullptr);
    ~CleanupFlow() override;

    // --- State ---
    // The results shown: those of the last folder scan and of the last cache
    // scan together, each folder once, largest first; absent before the first
    // scan and while the only results there are come from the scan now running.
    const std::optional<CleanupScan> &scan() const { return m_scan; }
    bool scanning() const { return m_scanning; }
    const QSet<QString> &selection() const { return m_selection; }
    void setSelection(const QSet<QString> &paths);
    const std::optional<CleanupReview> &pendingCleanup() const { return m_pending; }
    void setPendingCleanup(const std::optional<CleanupReview> &review);
    const QList<CleanupReceipt> &receipts() const { return m_receipts; }
    bool stopRequested() const { return m_stopRequested; }
    bool moving() const { return m_moving; }
    const std::optional<QString> &message() const { return m_message; }
    const QString &explanation() const { return m_explanation; }
    bool explaining() const { return m_explaining; }
    bool cancellable() const { return m_cancellation != nullptr; }

    // --- Operations ---
    // A scan of chosen folders replaces the previous folder scan's results, a
    // cache scan the previous cache scan's; each leaves the other's standing.
    // Measuring one folder again (longMeasure) replaces only that folder.
    void chooseCleanupFolder();
    void scanDisk(const QStringList &roots, bool longMeasure);
    // The known package caches, then the home folder's projects.
    void scanDeveloperCaches();
    // Why the folder may not be touched now; nothing when it may.
    std::optional<QString> activityReason(const CleanupCandidate &candidate) const;
    // The reason a row shows: the incomplete reason first, else the activity reason.
    std::optional<QString> rowReason(const CleanupCandidate &candidate) const;
    QList<CleanupCandidate> selectedCleanup() const;
    void selectOlderCleanup();
    void reviewCleanup();
    QCoro::Task<> moveCleanup(CleanupReview review);
    // The stop control of a scan.
    void stopScan();
    // The stop control of a move: no further folder is moved.
    void stopMove();
    QCoro::Task<> explainDiskCleanup();
    void reveal(const QStringList &paths) const;

    // Whether a process is working with the folder, by the first rule that answers.
    static bool isUsing(const ProcessRecord &process, const CleanupCandidate &candidate);
    // "project / folder"
    static QString nameLine(const CleanupCandidate &candidate);
    // n + " folder(s) moved to Trash. " + stop clause + the closing sentence.
    static QString summary(qsizetype moved, bool stopped);

Q_SIGNALS:
    void changed();

private:
    // What a scan stands for: which earlier results it replaces.
    enum class ScanKind { folders, caches, remeasure };

    void startScan(const QStringList &roots, ScanKind kind);
    QCoro::Task<> runScan(QStringList roots, ScanKind kind, std::shared_ptr<CleanupCancellation> token);
    // Puts the result of a finished scan where it belongs.
    void keep(CleanupScan result, ScanKind kind, const QStringList &roots);
    // Rebuilds the shown results from the kept ones; the selection keeps only
    // folders that are still shown.
    void merge();
    bool selectable(const CleanupCandidate &candidate) const;

    AppModel &m_app;
    Clock &m_clock;
    Environment m_env;

    // The last finished scan of each kind, and the order they finished in.
    std::optional<CleanupScan> m_folderScan;
    std::optional<CleanupScan> m_cacheScan;
    bool m_cachesNewer = false;
    std::optional<CleanupScan> m_scan;
    bool m_scanning = false;
    QSet<QString> m_selection;
    std::optional<CleanupReview> m_pending;
    QList<CleanupReceipt> m_receipts;
    bool m_stopRequested = false;
    bool m_moving = false;
    std::optional<QString> m_message;
    QString m_explanation;
    bool m_explaining = false;
    // Shared with the running scan or move; only while one runs.
    std::shared_ptr<CleanupCancellation> m_cancellation;
};

} // namespace korvane
