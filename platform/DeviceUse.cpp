/*
 * Tells whether a microphone is recording or a camera is held open by reading the kernel's /proc
 * and /dev trees. The microphone check stops at the first running capture stream. The camera check
 * goes from cheap to costly: is there a process table, is there a video device, and does one of
 * the processes have such a device open. Nothing is cached, so each call reads again. An empty
 * optional means the question couldn't be asked, which callers must keep apart from false.
 */
#include "platform/DeviceUse.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::DeviceUse {

std::optional<bool> microphoneInUse(const QString &asoundRoot)
{
    const QDir root(asoundRoot);
    if (!root.exists())
        return std::nullopt;
    // card<N>/pcm<D>c/sub<S>/status: "state: RUNNING" while capturing;
    // playback devices end in p.
    for (const QString &card : root.entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir cardDir(root.filePath(card));
        for (const QString &pcm : cardDir.entryList({QStringLiteral("pcm*c")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir pcmDir(cardDir.filePath(pcm));
            for (const QString &sub : pcmDir.entryList({QStringLiteral("sub*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile status(pcmDir.filePath(sub) + QStringLiteral("/status"));
                // A card can vanish during the walk, so a status file that won't open is skipped
                // and the search goes on.
                if (!status.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray first = status.readLine().trimmed();
                // mid(6) drops "state:". An idle substream reads "closed" and fails the prefix
                // test; one that is open but not running fails the comparison.
                if (first.startsWith("state:") && first.mid(6).trimmed() == "RUNNING")
                    return true;
            }
        }
    }
    // Also the answer when there are sound cards but no capture device.
    return false;
}

namespace {

// Asked at every reading: one pass over the folder's names, where a
// filtered listing matched a pattern against each of /dev's hundreds of
// entries and sorted them.
bool anyVideoDevice(const QString &devRoot)
{
    DIR *dev = ::opendir(QFile::encodeName(devRoot).constData());
    if (!dev)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dev)) {
        // Matches by the first five characters, as in "video0". A filesystem that reports no entry
        // type gives DT_UNKNOWN, which passes, so only a known directory is ruled out.
        if (std::strncmp(entry->d_name, "video", 5) == 0 && entry->d_type != DT_DIR) {
            found = true;
            break;
        }
    }
    ::closedir(dev);
    return found;
}

// The processes whose /proc folder belongs to this user.
QList<int32_t> ownProcesses(const QString &procRoot)
{
    QList<int32_t> pids;
    DIR *root = ::opendir(QFile::encodeName(procRoot).constData());
    if (!root)
        return pids;
    const uid_t uid = ::getuid();
    while (const dirent *entry = ::readdir(root)) {
        bool number = false;
        const int32_t pid = QByteArray(entry->d_name).toInt(&number);
        struct stat info {};
        // Names such as "self" or "meminfo" are not numbers and drop out. A process that ended
        // since readdir fails fstatat and is left out too.
        if (number && pid > 0 && ::fstatat(::dirfd(root), entry->d_name, &info, 0) == 0 && info.st_uid == uid)
            pids.append(pid);
    }
    ::closedir(root);
    return pids;
}

// Whether one of the processes holds a video device open.
bool videoHeldBy(const QList<int32_t> &pids, const QString &procRoot, const QString &devRoot)
{
    // absolutePath removes a trailing slash, so "/dev" and "/dev/" both give "/dev/video", the
    // form in which the links name their targets.
    const QByteArray videoPrefix = QFile::encodeName(QDir(devRoot).absolutePath() + QStringLiteral("/video"));
    const QByteArray root = QFile::encodeName(procRoot);
    for (const int32_t pid : pids) {
        if (pid <= 0)
            continue;
        // Plain directory and link reads: a browser holds hundreds of files open.
        const QByteArray folder = root + '/' + QByteArray::number(pid) + "/fd";
        // Fails for a process that has ended or may not be looked into; it then counts as holding
        // no camera.
        DIR *fds = ::opendir(folder.constData());
        if (!fds)
            continue;
        bool open = false;
        char target[256];
        while (const dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            // readlinkat adds no terminating zero, so the comparison goes by length; a failure
            // gives -1 and never matches. "/dev/video0" matches on the 10 bytes of "/dev/video". A
            // target cut at 256 bytes does no harm while the prefix fits.
            const ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
            if (length >= videoPrefix.size() && std::memcmp(target, videoPrefix.constData(), size_t(videoPrefix.size())) == 0) {
                open = true;
                break;
            }
        }
        ::closedir(fds);
        if (open)
            return true;
    }
    return false;
}

} // namespace

std::optional<bool> cameraInUse(const QString &procRoot, const QString &devRoot)
{
    if (!QDir(procRoot).exists())
        return std::nullopt;
    // No device is a definite no, not an unknown.
    if (!anyVideoDevice(devRoot))
        return false;
    return videoHeldBy(ownProcesses(procRoot), procRoot, devRoot);
}

std::optional<bool> cameraInUse(const QList<int32_t> &pids, const QString &procRoot, const QString &devRoot)
{
    if (!QDir(procRoot).exists())
        return std::nullopt;
    if (!anyVideoDevice(devRoot))
        return false;
    // The given list is used as it is, and an empty one gives false.
    return videoHeldBy(pids, procRoot, devRoot);
}

} // namespace korvane::DeviceUse
