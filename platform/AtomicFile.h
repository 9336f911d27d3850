#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace korvane {

// The one way our state files are read, locked, replaced and set aside.
// A file is never read or written through a symbolic link at its own path,
// is replaced only by an atomic rename of a complete 0600 file, and is changed
// only under an exclusive lock on the sibling "<file>.lock", so that two of our
// programs never interleave their changes. A file that exists but can't be used
// is renamed to "<file>.corrupt-<SECONDS>" (seconds since 1970), never deleted
// or overwritten.
namespace AtomicFile {

struct WriteResult {
    bool ok = false;
    QString error; // user-facing; empty on success
    // The file found at the path could not be used and now lies here (it was
    // also reported through KeptCopy::report).
    std::optional<QString> movedAside;

    explicit operator bool() const { return ok; }
    static WriteResult success() { return {true, {}, {}}; }
    static WriteResult failure(QString message) { return {false, std::move(message), {}}; }
};

// What tells one version of a file from the next: every replacement is a new
// inode, and size and times catch writes within the same inode.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 mtimeSeconds = 0;
    qint64 mtimeNanoseconds = 0;
    qint64 ctimeSeconds = 0;
    qint64 ctimeNanoseconds = 0;

    bool operator==(const Stamp &) const = default;
};

enum class ReadStatus {
    absent,     // no file at the path
    read,       // bytes hold the whole file
    unreadable, // it exists but we may not or cannot read it, or it is no plain
                // file (a folder, FIFO, socket or device): set it aside
    failed,     // a symbolic link, or a passing error: leave it alone
};

struct ReadResult {
    ReadStatus status = ReadStatus::absent;
    QByteArray bytes;
    Stamp stamp; // of the file that was read
    QString error;
    // What is at the path is a plain file (read or not).
    bool plainFile = false;
};

// Stamp of whatever is at the path now (a link is not followed); absent when nothing is.
std::optional<Stamp> stamp(const QString &path);

ReadResult read(const QString &path);
// The same, but a file over `maxBytes` is not read: it is reported unreadable
// (so it is set aside like any other file we can't use), never half read.
ReadResult read(const QString &path, qint64 maxBytes);

// Up to the first `maxBytes` of a plain file (never through a link), for
// reading what can still be read of a file set aside; absent when none can be had.
std::optional<QByteArray> readPrefix(const QString &path, qint64 maxBytes);

// A name for a file inside one of our folders: not empty, no "/", no "..".
bool isPlainName(const QString &name);

// Creates the folder (and its parents) and makes it 0700, tightening an
// existing folder of ours; empty on success, else the reason.
QString ensurePrivateFolder(const QString &folder);

// How long a lock is waited for when the caller names no time. Another
// program that keeps it longer (stopped with Ctrl-Z, or in a debugger in the
// middle of a write) is told to the user once per file (HeldLock), and what
// needed the lock goes on without it.
inline constexpr int lockWaitMilliseconds = 5000;
// Once a file's lock was kept that long, later waits for it are this short
// until one gets it, so a program doesn't stall at every change of the file.
inline constexpr int stuckLockWaitMilliseconds = 200;

// Ends every lock wait at once, now and from now on, for a program that is
// ending (SIGTERM, SIGINT, SIGHUP, the end of the session); a lock that is
// free is still taken. Safe to call from a signal handler.
void abandonLockWaits();
bool lockWaitsAbandoned();

// Holds an exclusive advisory lock on "<path>.lock" (created 0600 when
// missing, never written, never deleted) for its lifetime. The lock file is
// opened so that nothing planted at its path can block the open: a symbolic
// link is refused, and a folder, FIFO, socket or device is refused with a
// clear error and moved aside like any damaged file, so the next lock works.
// No wait lasts for ever: see lockWaitMilliseconds and abandonLockWaits.
class Lock {
public:
    // Gives up after lockWaitMilliseconds.
    explicit Lock(const QString &path);
    // Gives up when the lock can't be had before `deadline`.
    Lock(const QString &path, QDeadlineTimer deadline);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

// Replaces the file by an atomic rename of a complete 0600 file, without
// taking the lock: callers that need it hold it themselves. Empty on success, else the reason.
QString writeFile(const QString &path, const QByteArray &bytes);

// Renames the file to "<path>.corrupt-<SECONDS>", taking the next free second
// when that name is already used. Returns the new path, or absent with `error`
// set. Both this and keepAside report what they kept through KeptCopy::report.
std::optional<QString> moveAside(const QString &path, qint64 secondsSince1970, QString *error);
// Keeps a copy of the plain file under "<path>.corrupt-<SECONDS>" (a second
// name for it, the file itself stays in place) without reporting it: the
// caller reports it with KeptCopy::report once it has replaced the file.
std::optional<QString> linkAside(const QString &path, qint64 secondsSince1970, QString *error);
// Keeps `bytes` (the damaged part of the file, taken out of it) under the
// same kind of name, "<path>.corrupt-<SECONDS>", as a complete 0600 file.
std::optional<QString> keepAside(const QString &path, const QByteArray &bytes, qint64 secondsSince1970,
                                 QString *error);

// Decides the new content from the current one (absent when there is no
// usable file); absent leaves the file as it is.
using Change = std::function<std::optional<QByteArray>(const std::optional<QByteArray> &current)>;
using Validator = std::function<bool(const QByteArray &bytes)>;

// Under the lock: makes the folder private, reads the current file, sets it
// aside when it is unreadable or `isValid` rejects it, and writes what
// `change` returns as a 0600 file by atomic rename.
WriteResult update(const QString &path, const Validator &isValid, const Change &change,
                   qint64 secondsSince1970);
// The same with a file over `maxBytes` set aside unread.
WriteResult update(const QString &path, const Validator &isValid, const Change &change,
                   qint64 secondsSince1970, qint64 maxBytes);

enum class RecoveryStatus { absent, read, movedAside, failed };

struct Recovery {
    RecoveryStatus status = RecoveryStatus::absent;
    QByteArray bytes;    // when read
    QString movedTo;     // when moved aside
    QString error;       // when failed
};

// Reads the file; when it is unreadable or `isValid` rejects it, re-checks
// under the lock (a writer may just have replaced it) and sets it aside.
Recovery readOrMoveAside(const QString &path, const Validator &isValid, qint64 secondsSince1970);

} // namespace AtomicFile
} // namespace korvane
