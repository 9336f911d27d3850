/*
 * Keeps a program to one copy per session with a kernel lock on a small file. take() opens the
 * file, locks it, writes the process's identity into it and hands the descriptor to a SessionLock,
 * whose lifetime is the lock's. held() and holder() open the file separately and only query the
 * lock. The file stays behind after release, so its existence or text proves nothing without a
 * lock query.
 */
#include "platform/SessionLock.h"

#include "shim/vq.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

// Opens the lock file without following a link planted at its path, and
// only when it is a plain file of this user.
int openLockFile(const QString &path, bool create)
{
    const QByteArray name = QFile::encodeName(path);
    // A write lock needs a descriptor open for writing, even for a mere query. O_NONBLOCK keeps
    // the open from hanging on special files such as a FIFO.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    const int fd = ::open(name.constData(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Checked on the open descriptor, not the path, so the file examined is the one that gets
    // locked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

flock wholeFile(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file however it grows, so rewriting the text doesn't
    // change what is locked.
    lock.l_len = 0;
    return lock;
}

// Asks without taking anything, so a copy that starts at this moment is
// never turned away by the question.
bool heldOn(int fd)
{
    // The kernel overwrites the probe with a conflicting lock, or sets its type to F_UNLCK when
    // there is none. The query's descriptor is its own, so a lock this process took through take()
    // counts as held too.
    flock probe = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

} // namespace

// Closing the descriptor releases the lock.
SessionLock::~SessionLock()
{
    ::close(m_fd);
}

std::optional<QString> SessionLock::runtimeFolder()
{
    const QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !folder.startsWith('/'))
        return std::nullopt;
    struct stat info {};
    // lstat refuses a link at the folder's own path. Mode 0700 passes; 0750 fails on its group
    // bits.
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 077) != 0)
        return std::nullopt;
    return QFile::decodeName(folder);
}

QString SessionLock::lockPath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

std::unique_ptr<SessionLock> SessionLock::take(const QString &folder, const QString &name)
{
    const int fd = openLockFile(lockPath(folder, name), true);
    if (fd < 0)
        return nullptr;
    flock lock = wholeFile(F_WRLCK);
    // F_OFD_SETLK doesn't wait: when another copy has the lock it fails at once.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return nullptr;
    }
    uint64_t sec = 0;
    uint64_t usec = 0;
    vq_process_start(int32_t(::getpid()), &sec, &usec);
    const QByteArray who = QByteArray::number(::getpid()) + ' ' + QByteArray::number(quint64(sec)) + ' '
        + QByteArray::number(quint64(usec)) + '\n';
    // Who holds it is a courtesy to the others; the lock alone decides.
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, who.constData(), size_t(who.size()), 0);
    return std::unique_ptr<SessionLock>(new SessionLock(fd));
}

bool SessionLock::held(const QString &folder, const QString &name)
{
    const int fd = openLockFile(lockPath(folder, name), false);
    if (fd < 0)
        return false;
    const bool result = heldOn(fd);
    ::close(fd);
    return result;
}

std::optional<SessionLock::Holder> SessionLock::holder(const QString &folder, const QString &name)
{
    const int fd = openLockFile(lockPath(folder, name), false);
    if (fd < 0)
        return std::nullopt;
    std::optional<Holder> found;
    if (heldOn(fd)) {
        // The longest record, 10 + 20 + 20 digits with two spaces and a newline, is 53 bytes and
        // fits. An empty file, as between the holder's truncate and write, gives one part and so
        // no holder.
        char buffer[96] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        const QList<QByteArray> parts = QByteArray(buffer, n > 0 ? int(n) : 0).trimmed().split(' ');
        if (parts.size() == 3) {
            bool okPid = false, okSec = false, okUsec = false;
            Holder h{parts[0].toInt(&okPid), parts[1].toULongLong(&okSec), parts[2].toULongLong(&okUsec)};
            // A pid whose process has ended (or been reused) names nobody.
            if (okPid && okSec && okUsec && h.pid > 0 && vq_process_alive(h.pid, h.startSec, h.startUsec))
                found = h;
        }
    }
    ::close(fd);
    return found;
}

} // namespace korvane
