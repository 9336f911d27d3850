#pragma once

#include "TavrelCore/diagnosis/FixModel.h"
#include "TavrelCore/fixes/HoldCandidates.h"
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QDateTime>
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

struct HoldBook {
    // (target, resume) -> 0 when the signal was sent.
    using SendFn = std::function<int32_t(const Target &, bool resume)>;
    using FrozenFn = std::function<bool(const Target &)>;
    using CancelFn = std::function<void(const HeldItem::Watchdog &)>;

    QList<HeldItem> items;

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

    // Writes the book atomically; false when it couldn't be written.
    bool save(const QString &path) const;

    QByteArray encoded() const;
    static Decoded<HoldBook> decoded(const QByteArray &bytes);

    QSet<QString> heldIDs() const;
    QSet<QString> heldProcessIDs() const;

    bool hold(const HoldCandidate &candidate, const QDateTime &now, double duration,
              const SendFn &send = Hold::signal);
    bool resume(const QString &id, const SendFn &send = Hold::signal,
                const FrozenFn &frozen = Hold::stillFrozen, const CancelFn &cancel = defaultCancel());
    void resumeAll(const SendFn &send = Hold::signal, const FrozenFn &frozen = Hold::stillFrozen,
                   const CancelFn &cancel = defaultCancel());
    QList<HeldItem> resumeExpired(const QDateTime &now, const SendFn &send = Hold::signal,
                                  const FrozenFn &frozen = Hold::stillFrozen,
                                  const CancelFn &cancel = defaultCancel());
    void setWatchdog(const QString &id, const HeldItem::Watchdog &watchdog);

    // The watchdog's own cancel.
    static CancelFn defaultCancel();

    friend bool operator==(const HoldBook &, const HoldBook &) = default;

private:
    // The locked part of update, without the template.
    struct Opened;
    static Opened open(const QString &path);
    static void finish(const QString &path, Opened &opened, const HoldBook &book);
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
    // ran on an empty book.
    std::optional<QString> movedAside;
    // Why the body did not run, or why the changed book was not saved; user-facing.
    QString error;
};

struct HoldBook::Opened {
    std::unique_ptr<AtomicFile::Lock> lock; // held until finish
    HoldBook book;
    bool ok = false;
    std::optional<QString> movedAside;
    QString error;
};

template <typename Body>
auto HoldBook::update(const QString &path, Body &&body)
{
    using Raw = std::invoke_result_t<Body, HoldBook &>;
    using Result = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
    HoldBookUpdate<Result> out;
    Opened opened = open(path);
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
