/*
 * Takes folder cleanup from scan to Trash: each scan fills one of two kept results, these are
 * merged into the list shown, the selection made from that list becomes a pending review, and the
 * reviewed folders are moved one at a time with a receipt each. Scans and moves are coroutines
 * that refuse to start while either is running, and they share one slot for the cancellation
 * token. The flow may be destroyed during a wait, so they check a guarded pointer after each one.
 * Changes are announced through changed(), which also raises the application model's own signal.
 */
#include "app/model/CleanupFlow.h"

#include "app/model/AppModel.h"
#include "app/model/CleanupActivity.h"
#include "app/model/FileReveal.h"
#include "concurrency/OffMainThread.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <QCoroFuture>

#include <algorithm>

#include <unistd.h>

namespace korvane {

namespace {

std::optional<QString> askForFolder()
{
    // The file dialog has no message line, so its title carries the purpose.
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QStringLiteral("Choose a folder to scan"), QDir::homePath(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // The dialog returns an empty string when cancelled, which becomes an absent folder here.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

// Fills in only what the caller left empty, so one dependency can be replaced while the others
// stay real.
CleanupFlow::Environment completed(CleanupFlow::Environment env)
{
    if (env.home.isEmpty())
        env.home = QDir::homePath();
    if (!env.chooseFolder)
        env.chooseFolder = askForFolder;
    if (!env.move)
        env.move = CleanupTrash::move;
    if (!env.reveal)
        env.reveal = [](const QStringList &paths) {
            for (const QString &path : paths)
                FileReveal::reveal(path);
        };
    return env;
}

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

CleanupFlow::CleanupFlow(AppModel &app, Clock &clock, Environment environment, QObject *parent)
    : QObject(parent), m_app(app), m_clock(clock), m_env(completed(std::move(environment)))
{
    // Whoever watches only the application model still hears of changes made here.
    connect(this, &CleanupFlow::changed, &m_app, &AppModel::changed);
}

CleanupFlow::~CleanupFlow()
{
    // A scan or a move still running sees this at its next check and stops.
    if (m_cancellation)
        m_cancellation->cancel();
}

void CleanupFlow::setSelection(const QSet<QString> &paths)
{
    if (paths == m_selection)
        return;
    m_selection = paths;
    Q_EMIT changed();
}

void CleanupFlow::setPendingCleanup(const std::optional<CleanupReview> &review)
{
    // Clearing an absent review is silent; a given review is stored and announced without being
    // compared to the old one.
    if (!review && !m_pending)
        return;
    m_pending = review;
    Q_EMIT changed();
}

// --- Scanning ---

void CleanupFlow::chooseCleanupFolder()
{
    if (m_scanning || m_moving)
        return;
    const std::optional<QString> chosen = m_env.chooseFolder();
    if (!chosen)
        return;
    // The dialog leaves symlinks unresolved, so they are resolved here. The result is empty when
    // the folder no longer exists, and then no scan starts.
    const QString resolved = QFileInfo(*chosen).canonicalFilePath();
    if (resolved.isEmpty())
        return;
    startScan({resolved}, ScanKind::folders);
}

void CleanupFlow::scanDisk(const QStringList &roots, bool longMeasure)
{
    startScan(roots, longMeasure ? ScanKind::remeasure : ScanKind::folders);
}

void CleanupFlow::scanDeveloperCaches()
{
    // The caches first, so they are measured whatever the walk of the home
    // leaves for lack of time; the walk then skips them.
    QStringList roots;
    for (const QString &cache : CleanupScanner::knownCaches(m_env.home))
        if (QFileInfo(cache).isDir())
            roots.append(cache);
    roots.append(m_env.home);
    startScan(roots, ScanKind::caches);
}

void CleanupFlow::startScan(const QStringList &roots, ScanKind kind)
{
    // Keeps scans and moves apart: both use m_cancellation, and both rewrite the kept results when
    // they end.
    if (m_scanning || m_moving)
        return;
    auto token = std::make_shared<CleanupCancellation>();
    m_cancellation = token;
    m_scanning = true;
    // A new scan replaces its own kind's results from the start; the other
    // kind's stay listed, with their selection.
    if (kind == ScanKind::folders)
        m_folderScan.reset();
    else if (kind == ScanKind::caches)
        m_cacheScan.reset();
    else
        for (const QString &root : roots)
            m_selection.remove(CleanupScanner::standardised(root));
    // Has to follow the resets: it takes the dropped kind's rows out of the shown list, and out of
    // the selection, before the scan begins.
    merge();
    m_message.reset();
    m_explanation.clear();
    Q_EMIT changed();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on by itself
    // after its handle is gone.
    runScan(roots, kind, token);
}

// The arguments are taken by value because they are used again after the wait, when the caller's
// own variables may be gone.
QCoro::Task<> CleanupFlow::runScan(QStringList roots, ScanKind kind, std::shared_ptr<CleanupCancellation> token)
{
    const CleanupScanner::Budget budget =
        kind == ScanKind::remeasure ? CleanupScanner::chosenFolder : CleanupScanner::ordinaryScan;
    QPointer<CleanupFlow> self(this);
    // The worker gets copies and the shared token but not the flow itself, so it can run on after
    // the flow is destroyed.
    QFuture<CleanupScan> work = OffMainThread::run([roots, budget, token] {
        // Walking a large home must not compete with the window for the processor.
        QThread *thread = QThread::currentThread();
        const QThread::Priority before = thread->priority();
        thread->setPriority(QThread::LowPriority);
        CleanupScan result = CleanupScanner::scan(roots, *token, budget.seconds, budget.limit,
                                                  budget.measureSeconds, budget.measureLimit,
                                                  budget.totalMeasureSeconds);
        // The pool's threads report "inherit" until a priority is set on them.
        thread->setPriority(before == QThread::InheritPriority ? QThread::NormalPriority : before);
        return result;
    });
    CleanupScan result = co_await work;
    if (!self)
        co_return;
    // A stopped scan's result is kept like any other. The local token answers whether it was
    // stopped, because m_cancellation has been cleared by then.
    self->keep(std::move(result), kind, roots);
    self->m_scanning = false;
    self->m_cancellation.reset();
    if (token->cancelled())
        self->m_message = scanStopped;
    Q_EMIT self->changed();
}

void CleanupFlow::keep(CleanupScan result, ScanKind kind, const QStringList &roots)
{
    switch (kind) {
    case ScanKind::folders:
        m_folderScan = std::move(result);
        m_cachesNewer = false;
        break;
    case ScanKind::caches:
        m_cacheScan = std::move(result);
        m_cachesNewer = true;
        break;
    case ScanKind::remeasure: {
        // The new measurement takes the old one's place in the results that
        // listed the folder; everything else stays as it was.
        QStringList folders;
        for (const QString &root : roots)
            folders.append(CleanupScanner::standardised(root));
        // Matches the measured folders themselves and whatever lies beneath them, so old rows for
        // nested folders go as well.
        const auto measured = [&](const CleanupCandidate &candidate) {
            return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &folder) {
                return candidate.url == folder || CleanupScanner::within(candidate.url, folder);
            });
        };
        // Removes the old rows from one kept result and tells whether there were any; an absent
        // result counts as having none.
        const auto dropOld = [&](std::optional<CleanupScan> &kept) {
            if (!kept)
                return false;
            std::vector<CleanupCandidate> &candidates = kept->candidates;
            const size_t before = candidates.size();
            candidates.erase(std::remove_if(candidates.begin(), candidates.end(), measured), candidates.end());
            return candidates.size() != before;
        };
        // Both calls are made before either answer is used, because each one also erases. An old
        // row left in the other result could win in merge() and hide the new measurement.
        const bool inCaches = dropOld(m_cacheScan);
        const bool inFolders = dropOld(m_folderScan);
        // The new rows go to the cache scan only if old ones were found there and not in the
        // folder scan. Found in both or in neither, they go to the folder scan, which is created
        // if absent.
        std::optional<CleanupScan> &into = inCaches && !inFolders ? m_cacheScan : m_folderScan;
        if (!into)
            into = CleanupScan{};
        for (CleanupCandidate &candidate : result.candidates)
            into->candidates.push_back(std::move(candidate));
        std::stable_sort(into->candidates.begin(), into->candidates.end(),
                         [](const CleanupCandidate &a, const CleanupCandidate &b) { return a.bytes > b.bytes; });
        // The visited counts add up, and an earlier incomplete mark stays, since only part of this
        // result was measured again.
        into->visited += result.visited;
        into->incomplete = into->incomplete || result.incomplete;
        break;
    }
    }
    merge();
}

void CleanupFlow::merge()
{
    // With nothing kept the shown list becomes absent rather than empty, which tells "no scan yet"
    // from "nothing found".
    if (!m_folderScan && !m_cacheScan) {
        m_scan.reset();
        m_selection.clear();
        return;
    }
    // The newer scan's measurement of a folder both found is the one shown.
    const std::optional<CleanupScan> *order[] = {m_cachesNewer ? &m_cacheScan : &m_folderScan,
                                                 m_cachesNewer ? &m_folderScan : &m_cacheScan};
    CleanupScan merged;
    QSet<QString> listed;
    for (const std::optional<CleanupScan> *kept : order) {
        if (!*kept)
            continue;
        for (const CleanupCandidate &candidate : (*kept)->candidates) {
            // The first row for a path wins. With the cache scan newer, a folder it measured at
            // 300 bytes and the folder scan at 200 is shown once, at 300.
            if (listed.contains(candidate.url))
                continue;
            listed.insert(candidate.url);
            merged.candidates.push_back(candidate);
        }
        merged.visited += (*kept)->visited;
        merged.incomplete = merged.incomplete || (*kept)->incomplete;
    }
    // Equal sizes keep the order they were merged in, so rows do not swap places between rebuilds.
    std::stable_sort(merged.candidates.begin(), merged.candidates.end(),
                     [](const CleanupCandidate &a, const CleanupCandidate &b) { return a.bytes > b.bytes; });
    m_scan = std::move(merged);
    // Drops selected paths that are no longer listed, so a later review cannot count folders the
    // user does not see.
    m_selection.intersect(listed);
}

// Only asks: m_scanning stays set until the worker returns and runScan() takes up its result.
void CleanupFlow::stopScan()
{
    if (m_cancellation)
        m_cancellation->cancel();
}

void CleanupFlow::stopMove()
{
    // The flag ends the loop over the remaining folders and makes the permission check refuse; the
    // token reaches the move already under way.
    m_stopRequested = true;
    if (m_cancellation)
        m_cancellation->cancel();
    Q_EMIT changed();
}

// --- Activity ---

bool CleanupFlow::isUsing(const ProcessRecord &process, const CleanupCandidate &candidate)
{
    return CleanupActivity::isUsing(process, candidate, uint32_t(::getuid()));
}

// An absent reason is what permits selecting and moving, so missing knowledge has to give a reason
// too.
std::optional<QString> CleanupFlow::activityReason(const CleanupCandidate &candidate) const
{
    if (!m_app.readingsAreFresh())
        return staleReason;
    const QList<ProcessRecord> &processes = m_app.processes();
    // A pass whose process table failed lists nothing: that says nothing about
    // who is using the folder, so it is no permission to move it either.
    if (processes.isEmpty())
        return staleReason;
    const uint32_t uid = uint32_t(::getuid());
    if (std::any_of(processes.cbegin(), processes.cend(),
                    [&](const ProcessRecord &process) { return CleanupActivity::isUsing(process, candidate, uid); }))
        return busyReason;
    return std::nullopt;
}

std::optional<QString> CleanupFlow::rowReason(const CleanupCandidate &candidate) const
{
    if (!candidate.complete)
        return incompleteReason;
    return activityReason(candidate);
}

// Must agree with rowReason(): a folder is selectable exactly when its row has no reason to show.
bool CleanupFlow::selectable(const CleanupCandidate &candidate) const
{
    return candidate.complete && !activityReason(candidate);
}

// --- Selection and review ---

QList<CleanupCandidate> CleanupFlow::selectedCleanup() const
{
    QList<CleanupCandidate> selected;
    if (!m_scan)
        return selected;
    // Walks the list rather than the selection, because a QSet has no fixed order; the review thus
    // comes out largest first.
    for (const CleanupCandidate &candidate : m_scan->candidates)
        if (m_selection.contains(candidate.url))
            selected.append(candidate);
    return selected;
}

void CleanupFlow::selectOlderCleanup()
{
    QSet<QString> chosen;
    if (m_scan) {
        const QDateTime now = m_clock.now();
        for (const CleanupCandidate &candidate : m_scan->candidates) {
            // The list is sorted by size, so when more than 20 folders qualify the 20 largest are
            // taken.
            if (chosen.size() >= reviewLimit)
                break;
            if (!selectable(candidate))
                continue;
            // Exactly 2592000 seconds is already old, 2591999 is not. A date in the future gives a
            // negative number and never qualifies.
            if (double(candidate.newest.secsTo(now)) >= oldAge)
                chosen.insert(candidate.url);
        }
    }
    // Replaces the whole selection, including folders picked by hand, even when nothing qualifies.
    m_selection = chosen;
    // Saying nothing would look like a button that does nothing.
    if (chosen.isEmpty())
        m_message = noOldFolders;
    else if (m_message == noOldFolders)
        m_message.reset();
    Q_EMIT changed();
}

void CleanupFlow::reviewCleanup()
{
    const QList<CleanupCandidate> selected = selectedCleanup();
    // One unsuitable folder refuses the whole review: 20 pass, 21 do not. Activity is judged again
    // here because it may have changed since the folders were selected.
    const bool acceptable = !selected.isEmpty() && selected.size() <= reviewLimit
        && std::all_of(selected.cbegin(), selected.cend(),
                       [this](const CleanupCandidate &candidate) { return selectable(candidate); });
    if (acceptable)
        m_pending = CleanupReview{QUuid::createUuid(), selected};
    else
        m_message = reviewRefused;
    Q_EMIT changed();
}

// --- Moving ---

QString CleanupFlow::nameLine(const CleanupCandidate &candidate)
{
    // For the project /home/u/app and the folder /home/u/app/build this gives "app / build".
    return lastComponent(candidate.project) + QStringLiteral(" / ") + lastComponent(candidate.url);
}

QString CleanupFlow::summary(qsizetype moved, bool stopped)
{
    // One folder gives "1 folder moved to Trash. ", while zero takes the plural like any other
    // number.
    QString text = QString::number(moved) + (moved == 1 ? QStringLiteral(" folder") : QStringLiteral(" folders"))
        + QStringLiteral(" moved to Trash. ");
    if (stopped)
        text += QStringLiteral("Remaining moves were stopped. ");
    return text + QStringLiteral("Korvane never empties Trash.");
}

QCoro::Task<> CleanupFlow::moveCleanup(CleanupReview review)
{
    if (m_moving || m_scanning)
        co_return;
    QPointer<CleanupFlow> self(this);
    auto token = std::make_shared<CleanupCancellation>();
    m_cancellation = token;
    m_moving = true;
    m_stopRequested = false;
    // Receipts describe one move only; those of the previous move go as soon as a new one starts.
    m_receipts.clear();
    m_message = checking;
    Q_EMIT changed();

    // Holds only folders that really moved; skipped and failed ones stay in the kept results.
    QSet<QString> movedPaths;
    for (const CleanupCandidate &candidate : std::as_const(review.items)) {
        if (self->m_stopRequested)
            break;
        // Judge activity on a process list taken just now.
        QCoro::Task<> pass = self->m_app.refresh();
        co_await pass;
        if (!self)
            co_return;

        // The mover can call this at any moment to learn whether the move may still go ahead. It
        // holds the guarded pointer and its own copy of the candidate, and answers no once the
        // flow is gone.
        std::function<bool()> allowed = [self, candidate] {
            return self && !self->m_stopRequested && candidate.complete && !self->activityReason(candidate);
        };
        // A copy of the function is held across the wait: the original lies in m_env and would be
        // destroyed with the flow while its coroutine may still be running.
        const MoveFn trash = self->m_env.move;
        QCoro::Task<CleanupMoveResult> trashing = trash(candidate, token, allowed);
        const CleanupMoveResult result = co_await trashing;
        if (!self)
            co_return;

        CleanupReceipt receipt{QUuid::createUuid(), nameLine(candidate), {}, std::nullopt, candidate.bytes};
        switch (result.outcome) {
        case CleanupMoveResult::Outcome::moved:
            receipt.detail = movedDetail;
            receipt.trashURL = result.location;
            movedPaths.insert(candidate.url);
            break;
        case CleanupMoveResult::Outcome::failed:
            receipt.detail = result.message;
            break;
        case CleanupMoveResult::Outcome::skipped:
            receipt.detail = skippedDetail;
            break;
        }
        self->m_receipts.append(receipt);
        // The folder is deselected whatever the outcome, so trying a failed one again takes a new
        // selection.
        self->m_selection.remove(candidate.url);
        Q_EMIT self->changed();
    }

    const qsizetype moved = movedPaths.size();
    self->m_message = summary(moved, self->m_stopRequested);
    if (moved > 0)
        self->m_app.addEvent(QStringLiteral("Moved folders to Trash"),
                             QString::number(moved) + (moved == 1 ? QStringLiteral(" folder.") : QStringLiteral(" folders.")),
                             QStringLiteral("action"));
    // Moved folders are removed from both kept results, not just from the shown list: merge()
    // rebuilds that list from them, and a folder found by both scans would otherwise come back.
    for (std::optional<CleanupScan> *kept : {&self->m_folderScan, &self->m_cacheScan}) {
        if (!*kept)
            continue;
        std::vector<CleanupCandidate> &candidates = (*kept)->candidates;
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const CleanupCandidate &c) { return movedPaths.contains(c.url); }),
                         candidates.end());
    }
    self->merge();
    Q_EMIT self->changed();

    // m_moving stays set during this last refresh, so no scan or second move can begin until the
    // process list is renewed.
    QCoro::Task<> last = self->m_app.refresh();
    co_await last;
    if (!self)
        co_return;
    self->m_moving = false;
    self->m_cancellation.reset();
    Q_EMIT self->changed();
}

// --- Explanation ---

QCoro::Task<> CleanupFlow::explainDiskCleanup()
{
    // One explanation at a time, of any kind.
    if (m_explaining || m_app.explaining())
        co_return;
    // Linux offers no on-device language model, so there is never one to ask:
    // load or old readings would not change that answer.
    m_explanation = modelUnavailable;
    Q_EMIT changed();
}

void CleanupFlow::reveal(const QStringList &paths) const
{
    // An empty list is not passed on, so a replaced reveal function never has to handle one.
    if (!paths.isEmpty())
        m_env.reveal(paths);
}

} // namespace korvane
