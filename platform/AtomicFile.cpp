/*
 * Reads and replaces files so that content which can't be used is renamed aside instead of being
 * overwritten. Writes go to a temporary file that is renamed over the target, so a reader needs no
 * lock to see a whole file; the lock on a separate ".lock" file keeps one writer's read, change
 * and write together. update() makes the folder private, takes that lock, reads, sets bad content
 * aside and then writes, while readOrMoveAside() locks only once a first read has found something
 * bad. The status of a read steers both: "failed" leaves the file where it is, "unreadable" gets
 * it moved. The waits of all locks share one abandon flag and one record of stuck lock files.
 */
#include "platform/AtomicFile.h"
#include "platform/FileRead.h"

#include "platform/HeldLock.h"
#include "platform/KeptCopy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QMutex>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>

namespace korvane::AtomicFile {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString reasonFor(int error)
{
    return qt_error_string(error);
}

// Device and inode reveal a file that was replaced by a rename, even when the new one has the same
// size and times. The change time also moves when a program sets the modification time back.
Stamp stampOf(const struct stat &st)
{
    Stamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeSeconds = st.st_mtim.tv_sec;
    s.mtimeNanoseconds = st.st_mtim.tv_nsec;
    s.ctimeSeconds = st.st_ctim.tv_sec;
    s.ctimeNanoseconds = st.st_ctim.tv_nsec;
    return s;
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString saveError(const QString &path, const QString &reason)
{
    return QStringLiteral("Couldn't save \"%1\": %2.").arg(fileName(path), reason);
}

QString readError(const QString &path, const QString &reason)
{
    return QStringLiteral("Couldn't read \"%1\": %2.").arg(fileName(path), reason);
}

// With O_NOFOLLOW, open() reports a link at the end of the path as ELOOP, whose system text speaks
// of too many levels of links; hence the wording of its own.
ReadResult failedRead(ReadStatus status, int error)
{
    ReadResult r;
    r.status = status;
    r.error = error == ELOOP ? QStringLiteral("it is a symbolic link") : reasonFor(error);
    return r;
}

// What a path holds that is no plain file, as the user is told.
QString kindError(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe, not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a file");
    return QStringLiteral("it is not a plain file");
}

// Errors that say the file itself can't be read, as opposed to a passing
// shortage (descriptors, memory) that must not get a good file set aside.
bool isLastingReadError(int error)
{
    // Errors outside this list, such as EMFILE or ENOMEM, become "failed", and the callers then
    // leave the file alone.
    return error == EACCES || error == EPERM || error == EIO;
}

} // namespace

// Returns an empty string on success, else the reason. The bytes go to a temporary file beside the
// target, so an error before commit() leaves the old content in place.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Owner-only before the first byte lands, whatever the umask says.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return file.errorString();
    }
    // A short count is a failure too: committing after it would replace a whole file with a cut
    // one.
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // Buffered bytes may reach the disk only here, so a full disk can show up now although write()
    // took everything.
    if (!file.commit())
        return file.errorString();
    return {};
}

// Uses lstat(), so for a symbolic link this is the stamp of the link and not of its target. Any
// failure gives nullopt, not only a missing file.
std::optional<Stamp> stamp(const QString &path)
{
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

ReadResult read(const QString &path)
{
    return read(path, -1);
}

ReadResult read(const QString &path, qint64 maxBytes)
{
    return read(path, maxBytes, Links::refuse);
}

// Opens once and then judges and reads through that descriptor, so a file swapped in at the path
// meanwhile can't mix with the one checked. A negative maxBytes means no cap; a file of exactly
// maxBytes still passes.
ReadResult read(const QString &path, qint64 maxBytes, Links links)
{
    const bool follow = links == Links::follow;
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    const int fd = ::open(encoded(path).constData(),
                          O_RDONLY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Kept at once, because the calls below may overwrite errno.
        const int error = errno;
        // When links are followed, a link whose target is missing also ends here and counts as no
        // file.
        if (error == ENOENT)
            return {};
        // A socket can't be opened at all (ENXIO): refused like any other odd kind.
        struct stat st {};
        // Looks at the path the same way open() did, so that the kind reported is that of the
        // target when links are followed and of the entry itself otherwise.
        const int looked = follow ? ::stat(encoded(path).constData(), &st) : ::lstat(encoded(path).constData(), &st);
        if (error != ELOOP && looked == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            ReadResult r;
            r.status = ReadStatus::unreadable;
            r.error = kindError(st.st_mode);
            return r;
        }
        if (follow && error == ELOOP) {
            ReadResult r;
            r.status = ReadStatus::unreadable;
            r.error = QStringLiteral("its symbolic links go round in a loop");
            return r;
        }
        // A plain file without read permission (EACCES) becomes unreadable and may be set aside. A
        // refused symbolic link (ELOOP) is only failed, so update() reports it and leaves the link
        // in place.
        return failedRead(isLastingReadError(error) ? ReadStatus::unreadable : ReadStatus::failed,
                          error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return failedRead(ReadStatus::failed, error);
    }
    // A folder opens without error for reading, and so does a FIFO with O_NONBLOCK, so the kind
    // has to be checked after a successful open too.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        ReadResult r;
        r.status = ReadStatus::unreadable;
        r.error = kindError(st.st_mode);
        return r;
    }
    ReadResult r;
    r.plainFile = true;
    if (maxBytes >= 0 && st.st_size > maxBytes) {
        ::close(fd);
        r.status = ReadStatus::unreadable;
        r.stamp = stampOf(st);
        r.error = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        return r;
    }
    r.status = ReadStatus::read;
    // The stamp dates from before the first byte is read. A change during the read then makes a
    // later stamp() differ, where a stamp taken afterwards would hide it.
    r.stamp = stampOf(st);
    // The size is only a hint for the allocation; the loop reads to the end of the file whatever
    // it says.
    if (st.st_size > 0)
        r.bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            r.bytes.append(buffer, qsizetype(n));
            // Grown while being read: as unusable as one over the cap from the start.
            if (maxBytes >= 0 && r.bytes.size() > maxBytes) {
                ::close(fd);
                // A fresh result, so that the bytes gathered so far are not handed out as if they
                // were the content.
                ReadResult over;
                over.plainFile = true;
                over.status = ReadStatus::unreadable;
                over.stamp = r.stamp;
                over.error = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
                return over;
            }
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(fd);
        ReadResult failed = failedRead(isLastingReadError(error) ? ReadStatus::unreadable : ReadStatus::failed,
                                       error);
        failed.plainFile = true;
        return failed;
    }
    ::close(fd);
    return r;
}

// Gives at most the first maxBytes bytes. Unlike read(), a longer file is no error, and nullopt
// covers a missing file, a link and anything else that isn't a plain file.
std::optional<QByteArray> readPrefix(const QString &path, qint64 maxBytes)
{
    const int fd = ::open(encoded(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(std::max<qint64>(st.st_size, 0), maxBytes)));
    char buffer[65536];
    while (bytes.size() < maxBytes) {
        // Asks only for what is still wanted: with maxBytes 100000 and a full first read of 65536,
        // the second asks for 34464.
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(sizeof buffer, maxBytes - bytes.size())));
        if (n > 0) {
            bytes.append(buffer, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file and a read error both stop here, and what was read before is still
        // returned.
        break;
    }
    ::close(fd);
    return bytes;
}

// Accepts a name only if joining it to a folder stays in that folder. Two dots are refused
// anywhere, so "a..b" fails as well, and a null character is refused because system calls would
// end the name there.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

QString ensurePrivateFolder(const QString &folder)
{
    // The cleaned absolute path has no trailing slash, so "/a/b/" gives the parent "/a". Only the
    // last folder is made private; missing parents get the usual permissions.
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QString parent = QFileInfo(clean).path();
    if (!QDir().mkpath(parent))
        return QStringLiteral("couldn't create the folder \"%1\"").arg(parent);
    const QByteArray native = encoded(clean);
    // Creates first and looks afterwards: EEXIST says only that something has the name, and the
    // checks below decide whether it will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return reasonFor(errno);
    struct stat st {};
    // stat() follows links, so a link to a folder is accepted when its target passes the checks on
    // kind and owner.
    if (::stat(native.constData(), &st) != 0)
        return reasonFor(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("\"%1\" is not a folder").arg(clean);
    // Another user's folder could swap our files under us: don't keep state there.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("the folder \"%1\" belongs to another user").arg(clean);
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset just like 0755. It
    // also repairs a new folder from which the umask took owner bits.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return reasonFor(errno);
    return {};
}

namespace {

// Opens (creating it when missing) the lock file without ever blocking: a FIFO
// would block a plain open until someone writes to it. Anything but a plain
// file is refused, then moved aside so that the next open creates a proper one.
int openLockFile(const QString &path, QString *error)
{
    // The lock can't sit on the data file itself: each write renames a new file over it, and a
    // waiter would then hold a lock on the old one.
    const QString lockPath = path + QStringLiteral(".lock");
    const QByteArray native = encoded(lockPath);
    // The first round may find something odd and move it away; the second then creates a plain
    // file. If that also meets something odd, the error stands.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                              0600);
        int openError = fd < 0 ? errno : 0;
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                openError = errno;
                ::close(fd);
                *error = reasonFor(openError);
                return -1;
            }
            if (S_ISREG(st.st_mode))
                return fd;
            ::close(fd);
            *error = kindError(st.st_mode);
        } else if (openError == ELOOP) {
            *error = QStringLiteral("it is a symbolic link");
            // A link is refused without being moved aside, and the same goes below for a plain
            // file that can't be opened.
            return -1;
        } else {
            // A folder (EISDIR) or a socket (ENXIO) can't be opened at all.
            struct stat st {};
            if (::lstat(native.constData(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
                *error = reasonFor(openError);
                return -1;
            }
            *error = kindError(st.st_mode);
        }
        if (attempt > 0)
            break;
        // Nothing of ours can lock it, so no one holds it: set it aside.
        QString moveError;
        // When the move fails, the message still names the kind of thing found at the path;
        // moveError is dropped.
        if (!moveAside(lockPath, QDateTime::currentSecsSinceEpoch(), &moveError))
            break;
    }
    *error = QStringLiteral("\"%1\" can't be locked: %2").arg(fileName(lockPath), *error);
    return -1;
}

} // namespace

namespace {

// Nothing sets this back to false, so once set it holds for the rest of the process. Relaxed order
// is enough, as no other data is published along with it.
std::atomic<bool> abandoned{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Lock files another program kept past lockWaitMilliseconds, until one of
// ours gets them; and those the user was told of.
struct StuckLocks {
    // Guards both sets. Paths leave "stuck" when a lock is obtained but stay in "told", so each
    // lock file is reported at most once per process.
    QMutex mutex;
    QSet<QString> stuck;
    QSet<QString> told;
};

StuckLocks &stuckLocks()
{
    static StuckLocks shared;
    return shared;
}

} // namespace

void abandonLockWaits()
{
    abandoned.store(true, std::memory_order_relaxed);
}

bool lockWaitsAbandoned()
{
    return abandoned.load(std::memory_order_relaxed);
}

Lock::Lock(const QString &path) : Lock(path, QDeadlineTimer(lockWaitMilliseconds))
{
}

// Tries for the lock every 10 ms until it is obtained, the deadline passes or waits are abandoned.
// The first try comes before those checks, so an expired deadline still gets a free lock. The lock
// belongs to this one open descriptor: a second Lock on the same path waits even within the same
// thread.
Lock::Lock(const QString &path, QDeadlineTimer deadline)
{
    m_fd = openLockFile(path, &m_error);
    if (m_fd < 0)
        return;
    const QString lockPath = path + QStringLiteral(".lock");
    StuckLocks &locks = stuckLocks();
    bool wasStuck = false;
    {
        QMutexLocker locker(&locks.mutex);
        wasStuck = locks.stuck.contains(lockPath);
    }
    // After one full wait in vain, later callers wait only the short time. An endless deadline
    // reports -1 as its remaining time, which the comparison would miss, so it is asked for
    // separately.
    if (wasStuck && deadline.remainingTime() != 0
        && (deadline.isForever() || deadline.remainingTime() > stuckLockWaitMilliseconds))
        deadline = QDeadlineTimer(stuckLockWaitMilliseconds);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            if (wasStuck) {
                QMutexLocker locker(&locks.mutex);
                locks.stuck.remove(lockPath);
            }
            return;
        }
        const int error = errno;
        // EWOULDBLOCK means someone else holds the lock and EINTR that a signal came in between;
        // both are worth another try, other errors are not.
        if (error != EWOULDBLOCK && error != EINTR) {
            m_error = reasonFor(error);
            break;
        }
        if (lockWaitsAbandoned()) {
            m_error = QStringLiteral("another program kept it locked while Korvane was ending");
            break;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("another program kept it locked");
            // Only a wait of the full time says the other program is stuck;
            // a caller's own shorter time says nothing of it.
            if (wasStuck || waited.elapsed() >= lockWaitMilliseconds) {
                // Decided under the mutex, so of several threads giving up together only one
                // reports. The report itself runs after the mutex is released and can't hold up
                // other locks.
                bool tell = false;
                {
                    QMutexLocker locker(&locks.mutex);
                    locks.stuck.insert(lockPath);
                    if (!locks.told.contains(lockPath)) {
                        locks.told.insert(lockPath);
                        tell = true;
                    }
                }
                if (tell)
                    HeldLock::report(HeldLock{fileName(path), path});
            }
            break;
        }
        QThread::msleep(10);
    }
    ::close(m_fd);
    m_fd = -1;
}

// Unlocks explicitly, since a forked child may still have a copy of the descriptor, and closing
// ours alone would then leave the lock held. The lock file stays on disk for the next user.
Lock::~Lock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

namespace {

// Renames `source` to the first free "<path>.corrupt-<SECONDS>".
std::optional<QString> renameAside(const QString &source, const QString &path, qint64 secondsSince1970,
                                   QString *error)
{
    // With 1700000000 as the start, "x.json" becomes "x.json.corrupt-1700000000", or "...001" if
    // that name is taken, through 1000 names. The number can therefore be later than the real
    // time.
    const QByteArray from = encoded(source);
    int lastError = EEXIST;
    // Never replace an earlier set-aside file: it may be the only copy of the user's data.
    for (qint64 seconds = secondsSince1970; seconds < secondsSince1970 + 1000; ++seconds) {
        const QString target = path + QStringLiteral(".corrupt-") + QString::number(seconds);
        const QByteArray to = encoded(target);
        // Checks that the name is free and renames in one step, so no other program can create the
        // target in between.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return target;
        lastError = errno;
        if (lastError == EEXIST)
            continue;
        if (lastError != EINVAL && lastError != ENOSYS)
            break;
        // A file system without no-replace renames: a hard link never replaces either.
        if (::link(from.constData(), to.constData()) == 0) {
            // Until this unlink the file has two names. If it fails, the new name is removed
            // again, so that a reported failure leaves the file only where it was.
            if (::unlink(from.constData()) == 0)
                return target;
            lastError = errno;
            ::unlink(to.constData());
            break;
        }
        lastError = errno;
        if (lastError != EEXIST)
            break;
    }
    if (error)
        *error = lastError == EEXIST ? QStringLiteral("no free name to set it aside")
                                     : reasonFor(lastError);
    return std::nullopt;
}

} // namespace

// Takes no lock itself: update() and readOrMoveAside() call it while holding the lock of the path,
// so no writer using that lock can put a good file there just before the rename.
std::optional<QString> moveAside(const QString &path, qint64 secondsSince1970, QString *error)
{
    const auto moved = renameAside(path, path, secondsSince1970, error);
    if (moved)
        KeptCopy::report(KeptCopy{fileName(path), *moved, false});
    return moved;
}

// Gives the current file a second name and leaves the path in place. Since writeFile() replaces by
// rename, the second name keeps the old content after the next write. Unlike moveAside(), it
// reports nothing.
std::optional<QString> linkAside(const QString &path, qint64 secondsSince1970, QString *error)
{
    const QByteArray from = encoded(path);
    int lastError = EEXIST;
    for (qint64 seconds = secondsSince1970; seconds < secondsSince1970 + 1000; ++seconds) {
        const QString target = path + QStringLiteral(".corrupt-") + QString::number(seconds);
        // link() never replaces an existing name.
        if (::link(from.constData(), encoded(target).constData()) == 0)
            return target;
        lastError = errno;
        if (lastError != EEXIST)
            break;
    }
    if (error)
        *error = lastError == EEXIST ? QStringLiteral("no free name to set it aside") : reasonFor(lastError);
    return std::nullopt;
}

std::optional<QString> keepAside(const QString &path, const QByteArray &bytes, qint64 secondsSince1970,
                                 QString *error)
{
    // The bytes are written in full under this name first, so a ".corrupt-" file never appears
    // half written. A part file left by an interrupted run is replaced by the next call.
    const QString part = path + QStringLiteral(".set-aside-part");
    if (const QString reason = writeFile(part, bytes); !reason.isEmpty()) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    const auto kept = renameAside(part, path, secondsSince1970, error);
    if (!kept)
        QFile::remove(part);
    else
        KeptCopy::report(KeptCopy{fileName(path), *kept, true});
    return kept;
}

WriteResult update(const QString &path, const Validator &isValid, const Change &change,
                   qint64 secondsSince1970)
{
    return update(path, isValid, change, secondsSince1970, -1);
}

WriteResult update(const QString &path, const Validator &isValid, const Change &change,
                   qint64 secondsSince1970, qint64 maxBytes)
{
    // Comes before the lock, because the lock file lives in this folder and can't be created
    // without it.
    const QString folderError = ensurePrivateFolder(QFileInfo(path).path());
    if (!folderError.isEmpty())
        return WriteResult::failure(saveError(path, folderError));
    // Held until the function returns, so no other update() can write between the read and the
    // write below.
    Lock lock(path);
    if (!lock.isHeld())
        return WriteResult::failure(saveError(path, lock.error()));

    // Stays empty both when there was no file and when a bad one was set aside; the change starts
    // afresh in either case.
    std::optional<QByteArray> current;
    std::optional<QString> movedAside;
    const ReadResult existing = read(path, maxBytes);
    switch (existing.status) {
    case ReadStatus::absent:
        break;
    // The content may be good although it couldn't be read just now, so nothing is moved or
    // written.
    case ReadStatus::failed:
        return WriteResult::failure(saveError(path, existing.error));
    case ReadStatus::read:
        if (isValid(existing.bytes)) {
            current = existing.bytes;
            break;
        }
        [[fallthrough]];
    case ReadStatus::unreadable: {
        QString reason;
        // If the bad file can't be moved, the update stops here, because writing would destroy
        // what may be the only copy.
        movedAside = moveAside(path, secondsSince1970, &reason);
        if (!movedAside)
            return WriteResult::failure(saveError(path, reason));
        break;
    }
    }

    WriteResult result = WriteResult::success();
    // Returning nullopt means there is nothing to write, and still counts as success. The lock is
    // held during the call, so a nested update() of the same path would wait in vain and fail.
    const std::optional<QByteArray> next = change(current);
    if (next) {
        if (const QString reason = writeFile(path, *next); !reason.isEmpty())
            result = WriteResult::failure(saveError(path, reason));
    }
    // Set even when the write failed: the path is then empty, and this tells the caller where the
    // earlier content went.
    result.movedAside = movedAside;
    return result;
}

Recovery readOrMoveAside(const QString &path, const Validator &isValid, qint64 secondsSince1970)
{
    // Returns a result when the read settles the matter, and nullopt when the content is bad and
    // has to be set aside.
    const auto settled = [&](const ReadResult &r) -> std::optional<Recovery> {
        Recovery result;
        switch (r.status) {
        case ReadStatus::absent:
            return result;
        case ReadStatus::failed:
            result.status = RecoveryStatus::failed;
            result.error = readError(path, r.error);
            return result;
        case ReadStatus::read:
            if (!isValid(r.bytes))
                return std::nullopt;
            result.status = RecoveryStatus::read;
            result.bytes = r.bytes;
            return result;
        case ReadStatus::unreadable:
            return std::nullopt;
        }
        return std::nullopt;
    };

    // Good, absent and failed reads end here, so the usual case neither waits for a writer nor
    // creates a lock file.
    if (auto done = settled(read(path)))
        return *done;
    // A writer may replace the file at any moment; only set aside what is
    // still bad while no writer can run.
    Lock lock(path);
    // Without the lock the bad file stays where it is, and the caller gets a failure instead of a
    // recovery.
    if (!lock.isHeld())
        return {RecoveryStatus::failed, {}, {}, readError(path, lock.error())};
    // A writer may have put a good file in place since the first read, and that one is returned
    // instead of being moved away.
    if (auto done = settled(read(path)))
        return *done;
    QString reason;
    const auto movedTo = moveAside(path, secondsSince1970, &reason);
    if (!movedTo)
        return {RecoveryStatus::failed, {}, {}, readError(path, reason)};
    return {RecoveryStatus::movedAside, {}, *movedTo, {}};
}

} // namespace korvane::AtomicFile
