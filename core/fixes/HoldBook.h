#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/fixes/HoldCandidates.h"
#include "platform/AtomicFile.h"
#include "platform/FolderNames.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The single record of the process trees that are held, shared by the main
// application and the watcher through "holds.json" in the product folder.
// Every change is one read, change (signals included) and write under the
// exclusive lock on "holds.json.lock".

namespace korvane {

struct HeldItem {
    // The watchdog shell that resumes the item even when no program runs.
    struct Watchdog {
        int32_t pid = 0;
        uint64_t startSec = 0;
        uint64_t startUsec = 0;
        // Start ticks since boot; 0 in books written before it was kept.
        uint64_t startTicks = 0;

        friend bool operator==(const Watchdog &, const Watchdog &) = default;
    };

    QString id;
    QString label;
    // Root first.
    QList<Target> targets;
    uint64_t bytes = 0;
    QDateTime since;
    QDateTime until;
    // Absent in books written before it was kept; absent counts as false.
    std::optional<bool> terminalJob;
    std::optional<Watchdog> watchdog;

    QJsonObject toJson() const;
    static Decoded<HeldItem> fromJson(const QJsonValue &json);

    friend bool operator==(const HeldItem &, const HeldItem &) = default;
};

template <typename Result>
struct HoldBookUpdate;
struct HoldBookSalvage;

struct HoldBook {
    // (target, resume) -> 0 when the signal was sent.
    using SendFn = std::function<int32_t(const Target &, bool resume)>;
    using FrozenFn = std::function<bool(const Target &)>;
    using CancelFn = std::function<void(const HeldItem::Watchdog &)>;
    // A watchdog started for an item about to be held. One held back until
    // its record is written runs on `release(true)`; `release(false)`, or the
    // last copy of `release` dropped unused, ends it before it ever runs, so
    // no watchdog runs that no record names.
    struct WatchdogStart {
        HeldItem::Watchdog watchdog;
        std::function<void(bool run)> release; // empty: it runs already
    };
    // Starts the watchdog of an item about to be held; absent when none runs.
    using WatchdogFn = std::function<std::optional<WatchdogStart>(const HeldItem &)>;
    // True when the work must stop now (a quit's time is up); what is left
    // stays in the book.
    using StopFn = std::function<bool()>;

    QList<HeldItem> items;

    // A book over this size is not read but set aside: ours stay far smaller
    // (a few items of one tree each), and reading and resuming a huge one
    // would hold up both programs.
    static constexpr qint64 maxFileBytes = 4 * 1024 * 1024;
    // What is read of a damaged book to resume what it names: enough for any
    // book we could have written (one over the cap by a last item), bounded,
    // with the time it may take, for one that is not ours.
    static constexpr qint64 maxSalvageBytes = 16 * 1024 * 1024;
    static constexpr qsizetype maxSalvageItems = 20000;
    static constexpr qsizetype maxSalvageTargets = 100000;
    static constexpr int salvageMilliseconds = 5000;

    // "holds.json" in the product folder.
    static QString defaultURL();
    static QString lockPath(const QString &path) { return path + QStringLiteral(".lock"); }

    // The book in the file; empty when it is missing or can't be read. Takes
    // no lock (writes are atomic) and never moves anything: the next update
    // sets an unusable file aside and reports it.
    static HoldBook load(const QString &path);

    // Runs `body` on the book read under the lock and writes the book back
    // when its items changed. An unusable file is moved aside first (never
    // overwritten) and the move is reported in the result. When the lock or
    // the file can't be had at all, `body` does not run: that is reported too.
    template <typename Body>
    static auto update(const QString &path, Body &&body);
    // The same, giving up at `deadline` when the lock can't be had by then;
    // the book's own resumes stop there too when `body` asks `expired`.
    template <typename Body>
    static auto updateBefore(const QString &path, QDeadlineTimer deadline, Body &&body);

    // Writes the book atomically; false when it couldn't be written.
    bool save(const QString &path) const;

    QByteArray encoded() const;
    static Decoded<HoldBook> decoded(const QByteArray &bytes);

    // What can still be read from a book that doesn't decode as a whole:
    // every item that decodes on its own, and the targets and watchdogs that
    // do in items that don't.
    static HoldBook salvaged(const QByteArray &bytes);
    // The same over a damaged or cut-off text, in one pass: every object with
    // its own "targets", and every target whose pid, start time and user
    // parse, whatever became of the item around it (those come in one item of
    // their own), up to `maxItems` and until `deadline`. `whole` tells, per
    // item, that it decoded in full (a partial one may lack some targets).
    using Salvage = HoldBookSalvage;
    static Salvage salvage(const QByteArray &bytes, qsizetype maxItems = maxSalvageItems,
                           QDeadlineTimer deadline = QDeadlineTimer(salvageMilliseconds));

    // What a start does before it tells of kept copies: every process that a
    // kept copy of the book ("holds.json.corrupt-SECONDS") still names, is
    // still stopped and is not held in the book now, is resumed (re-identified
    // as every signal is). Under the book's lock, newest copy first (the
    // names sort by time), until `deadline`. The folder is read a few names
    // at a time, so even a flood of copies is looked at before the deadline;
    // a pass the deadline cut short goes on at the next call with the same
    // `pass` (the callers' next tick), until every copy is read. Copies past
    // the newest `keptCopiesKept` that leave nothing stopped are deleted as
    // they are read, so their number stays bounded.
    static constexpr qsizetype keptCopiesKept = 20;
    struct KeptResume {
        int copies = 0;  // kept copies read, over the whole pass so far
        int resumed = 0; // processes resumed
        int thinned = 0; // copies deleted
        bool complete = true; // every copy read: the pass is over
        QString error;   // user-facing; the lock could not be had
    };
    struct KeptPass {
        std::unique_ptr<FolderNames> listing; // while the names are read
        bool listed = false;
        // (seconds in the name, name), newest first once listed.
        std::vector<std::pair<qint64, QByteArray>> names;
        size_t next = 0;
        QSet<QString> seen;  // process ids looked at
        QSet<QString> stuck; // of those, the ones that stayed stopped
        KeptResume figures;
    };
    static KeptResume resumeKeptCopies(const QString &path, QDeadlineTimer deadline, KeptPass &pass,
                                       const SendFn &send = Hold::signal,
                                       const FrozenFn &frozen = Hold::stillFrozen);
    // One pass from the start, as far as `deadline` lets it go.
    static KeptResume resumeKeptCopies(const QString &path, QDeadlineTimer deadline,
                                       const SendFn &send = Hold::signal,
                                       const FrozenFn &frozen = Hold::stillFrozen);

    QSet<QString> heldIDs() const;
    QSet<QString> heldProcessIDs() const;

    // Holds on this book alone: stops the targets and adds the item. The
    // programs hold through `holdRecorded`, which writes first.
    bool hold(const HoldCandidate &candidate, const QDateTime &now, double duration,
              const SendFn &send = Hold::signal);

    // Holds the candidate with the book at `path`, all under its lock: the
    // item with every target is written first; only then is its watchdog
    // started, and written into it, before the first SIGSTOP; then the item
    // is rewritten with the targets that did stop (or removed, watchdog ended,
    // when none did). Whenever the holder dies, every process it stopped and
    // every watchdog it started is recorded; a recorded one never stopped is
    // only resumed in vain. When a write before the stops fails nothing is
    // stopped. `result`: held.
    static HoldBookUpdate<bool> holdRecorded(const QString &path, const HoldCandidate &candidate,
                                             const QDateTime &now, double duration,
                                             const WatchdogFn &watchdog,
                                             const SendFn &send = Hold::signal,
                                             const CancelFn &cancel = defaultCancel(),
                                             QDeadlineTimer lockDeadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool resume(const QString &id, const SendFn &send = Hold::signal,
                const FrozenFn &frozen = Hold::stillFrozen, const CancelFn &cancel = defaultCancel());
    // One pass over the items in order; false when `stop` ended it early,
    // the items not reached left as they were.
    bool resumeAll(const SendFn &send = Hold::signal, const FrozenFn &frozen = Hold::stillFrozen,
                   const CancelFn &cancel = defaultCancel(), const StopFn &stop = {});
    QList<HeldItem> resumeExpired(const QDateTime &now, const SendFn &send = Hold::signal,
                                  const FrozenFn &frozen = Hold::stillFrozen,
                                  const CancelFn &cancel = defaultCancel(), const StopFn &stop = {});
    void setWatchdog(const QString &id, const HeldItem::Watchdog &watchdog);

    // The watchdog's own cancel.
    static CancelFn defaultCancel();
    // The watchdog shell for a hold made at `now`.
    static WatchdogFn defaultWatchdog(const QDateTime &now);

    friend bool operator==(const HoldBook &, const HoldBook &) = default;

private:
    // The locked part of update, without the template.
    struct Opened;
    static Opened open(const QString &path, QDeadlineTimer deadline = QDeadlineTimer::Forever);
    // Resumes the item's targets, children first; true when none stays stopped.
    static bool resumeItem(HeldItem &item, const SendFn &send, const FrozenFn &frozen,
                           const CancelFn &cancel);
    // Takes over an unusable book: what can be read of it becomes the new
    // book, written before the old one is moved aside (a copy of it is kept
    // first, the old file stays in place until the new one replaces it), so
    // no record of a stopped process is ever only in a kept copy; then what
    // it names is resumed, until `deadline`.
    static void takeOver(const QString &path, const AtomicFile::ReadResult &read, Opened &opened,
                         QDeadlineTimer deadline);
    static void finish(const QString &path, Opened &opened, const HoldBook &book);
};

struct HoldBookSalvage {
    HoldBook book;
    QList<bool> whole;
    // False when a cap or the deadline ended the reading early.
    bool complete = true;
};

// What one update did. `result` is the body's; value-initialised when the
// body did not run.
template <typename Result>
struct HoldBookUpdate {
    HoldBook book;
    Result result{};
    // The body ran (under the lock, on the book read from the file).
    bool ran = false;
    // An unreadable or undecodable book was moved to this path before the body
    // ran on an empty book. What could still be read of it was resumed first.
    std::optional<QString> movedAside;
    // Why the body did not run, or why the changed book was not saved; user-facing.
    QString error;
};

struct HoldBook::Opened {
    std::unique_ptr<AtomicFile::Lock> lock; // held until finish
    HoldBook book;
    bool ok = false;
    // What is on disk, when it differs from `book` (a damaged book was taken
    // over and partly resumed): the book is written when it differs from this.
    std::optional<HoldBook> written;
    std::optional<QString> movedAside;
    QString error;
};

template <typename Body>
auto HoldBook::update(const QString &path, Body &&body)
{
    return updateBefore(path, QDeadlineTimer(QDeadlineTimer::Forever), std::forward<Body>(body));
}

template <typename Body>
auto HoldBook::updateBefore(const QString &path, QDeadlineTimer deadline, Body &&body)
{
    using Raw = std::invoke_result_t<Body, HoldBook &>;
    using Result = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
    HoldBookUpdate<Result> out;
    Opened opened = open(path, deadline);
    out.movedAside = opened.movedAside;
    if (!opened.ok) {
        out.error = opened.error;
        return out;
    }
    HoldBook book = opened.book;
    if constexpr (std::is_void_v<Raw>)
        std::forward<Body>(body)(book);
    else
        out.result = std::forward<Body>(body)(book);
    out.ran = true;
    finish(path, opened, book);
    out.error = opened.error;
    out.book = std::move(book);
    return out;
}

} // namespace korvane
