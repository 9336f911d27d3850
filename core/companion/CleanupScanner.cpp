/*
 * Walks given root folders for rebuildable developer folders, measures the ones it recognises and
 * fingerprints them for a later check. The scan keeps a stack of folders to visit; each one popped
 * is tested against the rule table first, and a match is measured whole instead of being listed.
 * Measuring is a second walk with its own budget, which adds up size, newest change and a hash
 * over the entries' metadata. Revalidation repeats identity, link, rule and measurement and
 * compares the results, so both passes must count entries in exactly the same way. Fingerprints
 * depend on a seed drawn once per process.
 */
#include "core/companion/CleanupScanner.h"

#include "platform/PathText.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace korvane::CleanupScanner {
namespace {

// One deep measurement keeps a directory open per level it is inside; past
// this depth it stops descending (and says the measurement is incomplete)
// rather than run out of descriptors.
constexpr int maxOpenLevels = 256;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The kernel keeps device numbers in 32 bits (12-bit major, 20-bit minor);
// this is that encoding, so it is lossless for every real device.
int32_t deviceNumber(uint32_t majorNumber, uint32_t minorNumber)
{
    // Major 8, minor 1 gives 1 | 2048 = 2049. Minor bits above the low eight move past the major:
    // minor 256 with major 8 gives 2048 | 1048576 = 1050624.
    return int32_t((minorNumber & 0xffu) | (majorNumber << 8) | ((minorNumber & ~0xffu) << 12));
}

// stat() packs the device into one dev_t while statx() returns major and minor apart. Splitting
// and re-encoding gives both the same form, so a device from identity() can be compared with one
// from lstat().
int32_t deviceNumber(dev_t device)
{
    return deviceNumber(major(device), minor(device));
}

bool isRegularFile(const QString &path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the folder holds a regular file (not a link to one) of that name.
bool marker(const QString &name, const QString &folder)
{
    return isRegularFile(folder + QLatin1Char('/') + name);
}

bool anyMarker(std::initializer_list<const char *> names, const QString &folder)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const char *name) { return marker(QLatin1String(name), folder); });
}

QString join(const QString &folder, const QString &relative)
{
    return standardised(folder + QLatin1Char('/') + relative);
}

// Per-run seed: fingerprints are only ever compared within one run.
size_t hashSeed()
{
    static const size_t seed = size_t(QRandomGenerator::system()->generate64());
    return seed;
}

// The change time is hashed beside the modification time because a program can set the latter
// back, while the kernel moves the former on each change of content or metadata.
uint64_t entryHash(const QByteArray &path, const struct stat &st)
{
    const int64_t fields[] = {
        int64_t(st.st_ino),       int64_t(st.st_size),      int64_t(st.st_mtim.tv_sec),
        int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec),
    };
    QByteArray bytes = path;
    // A path cannot contain a zero byte, so this marks clearly where the path ends and the numbers
    // begin.
    bytes.append('\0');
    bytes.append(reinterpret_cast<const char *>(fields), sizeof fields);
    return uint64_t(qHash(QByteArrayView(bytes), hashSeed()));
}

// The running totals of one measurement.
struct Tally {
    // The device and user must be set before the first count(), which compares every entry with
    // them.
    int32_t device = 0;
    uid_t user = 0;
    bool complete = true;
    bool sawTime = false;
    int64_t newestSeconds = 0;
    int64_t newestNanos = 0;
    uint64_t bytes = 0;
    qint64 files = 0;
    uint64_t fingerprint = 0;
    // Device and inode of files with more than one name that have already been added to the bytes.
    std::set<std::pair<uint64_t, uint64_t>> hardLinks;

    void count(const QByteArray &path, const struct stat &st)
    {
        // An entry of another user or device is still added to the totals, but the result can then
        // no longer pass revalidate(), which demands a complete measurement.
        if (st.st_uid != user || deviceNumber(st.st_dev) != device)
            complete = false;
        // Pairs compare seconds first and nanoseconds only on a tie, so 11 s + 0 ns is newer than
        // 10 s + 900 ns.
        const std::pair<int64_t, int64_t> time{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        if (!sawTime || time > std::pair{newestSeconds, newestNanos}) {
            sawTime = true;
            newestSeconds = time.first;
            newestNanos = time.second;
        }
        // XOR gives the same result in whatever order the directory returns its entries, which may
        // differ between two runs. It relies on each path being counted once, since a second
        // identical hash would cancel the first.
        fingerprint ^= entryHash(path, st);
        ++files;
        // A file with several names is space on disk once.
        if (st.st_nlink > 1 && !hardLinks.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second)
            return;
        // st_blocks is in units of 512 bytes whatever the file system's block size: 8 blocks add
        // 4096 bytes. This is space occupied on disk, so a sparse file counts for less than its
        // length.
        bytes += uint64_t(std::max<blkcnt_t>(st.st_blocks, 0)) * 512u;
    }

    QDateTime newest() const
    {
        if (!sawTime)
            return distantPast();
        // Nanoseconds are cut to whole milliseconds: 5 s and 250000000 ns become 5250 ms.
        return QDateTime::fromMSecsSinceEpoch(newestSeconds * 1000 + newestNanos / 1000000, Qt::UTC);
    }
};

// Opens a folder for listing, refusing a link at its own name.
DIR *openFolder(int parentFd, const char *name)
{
    // The name is resolved against the parent's open descriptor, so renaming a folder higher up
    // during the walk cannot lead it elsewhere. O_NOFOLLOW guards only the last component.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and closedir() releases both; on failure it still
    // belongs to this function and must be closed here.
    DIR *dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

// One open level of a measurement. The frame has no destructor, so measure() closes the stream
// itself, either at the end of the listing or after stopping early.
struct Frame {
    DIR *dir;
    QByteArray path;
};

// Walks depth first without recursion, one frame per open level. Absent only when the folder is
// not an owned directory or cannot be opened; later trouble still yields a candidate, marked
// incomplete. `visited` is raised for the caller and also serves as the count checked against
// `limit`.
std::optional<CleanupCandidate> measure(const QString &folder, const QString &scope,
                                        CleanupKind kind, const QString &evidence,
                                        double deadline, qint64 limit, qint64 &visited,
                                        const CleanupCancellation &cancellation,
                                        const Clock &clock)
{
    const std::optional<FileIdentity> folderIdentity = identity(folder);
    if (!folderIdentity)
        return std::nullopt;

    Tally tally;
    tally.device = folderIdentity->device;
    tally.user = ::getuid();

    // The folder's own entry goes into the totals too, so a change to the folder itself alters the
    // fingerprint. It does not count towards `visited`.
    const QByteArray root = native(folder);
    struct stat own {};
    if (::lstat(root.constData(), &own) != 0)
        tally.complete = false;
    else
        tally.count(root, own);

    DIR *rootDir = openFolder(AT_FDCWD, root.constData());
    if (!rootDir)
        return std::nullopt;

    std::vector<Frame> frames{{rootDir, root}};
    while (!frames.empty()) {
        Frame &frame = frames.back();
        // readdir() returns null both at the end and on an error; only errno tells them apart, and
        // it is left untouched at the end, so it must be cleared first.
        errno = 0;
        const dirent *entry = ::readdir(frame.dir);
        if (!entry) {
            if (errno != 0)
                tally.complete = false;
            ::closedir(frame.dir);
            frames.pop_back();
            continue;
        }
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Checked only when another entry turns up, so a folder with exactly `limit` entries still
        // finishes complete and one with a single entry more does not.
        if (cancellation.cancelled() || clock.uptime() > deadline || visited >= limit) {
            tally.complete = false;
            break;
        }
        ++visited;
        // This platform has no cloud placeholders: every entry is a real one.
        const QByteArray path = frame.path + '/' + QByteArray(name);
        const int parentFd = ::dirfd(frame.dir);
        struct stat st {};
        // An entry deleted between listing and this call ends up here: its metadata is unknown, so
        // the totals cannot be complete.
        if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            tally.complete = false;
            continue;
        }
        tally.count(path, st);
        // Links are counted, never followed; another file system inside the
        // folder (a mount) is not walked: the measurement is incomplete anyway.
        if (!S_ISDIR(st.st_mode) || deviceNumber(st.st_dev) != tally.device)
            continue;
        if (frames.size() >= size_t(maxOpenLevels)) {
            tally.complete = false;
            continue;
        }
        DIR *dir = openFolder(parentFd, name);
        if (!dir) {
            tally.complete = false;
            continue;
        }
        // Growing the vector may move its elements and leave the reference dangling, which is why
        // the child is opened through parentFd before this line.
        frames.push_back({dir, path}); // `frame` is not used past this point
    }
    // Empty after a full walk; after an early stop it holds every level still open.
    for (Frame &open : frames)
        ::closedir(open.dir);

    CleanupCandidate candidate;
    candidate.url = folder;
    candidate.project = PathText::deletingLastPathComponent(folder);
    candidate.scope = scope;
    candidate.kind = kind;
    // This identity was read before the walk began, so it names the folder as it was found.
    candidate.identity = *folderIdentity;
    candidate.bytes = tally.bytes;
    candidate.files = tally.files;
    candidate.newest = tally.newest();
    candidate.fingerprint = tally.fingerprint;
    candidate.complete = tally.complete;
    candidate.evidence = evidence;
    return candidate;
}

// A folder that is a candidate, or lies inside one, is already part of that candidate's size.
// Listing it again would count the same space twice.
bool covered(const QString &folder, const std::vector<CleanupCandidate> &candidates)
{
    return std::any_of(candidates.begin(), candidates.end(), [&](const CleanupCandidate &c) {
        return c.url == folder || within(folder, c.url);
    });
}

// Asked only after rule() has found no match: a node_modules with its manifest and lockfile is
// measured, one without them is passed over whole.
bool skippedName(const QString &name)
{
    static const QStringList names = {
        QStringLiteral("node_modules"), QStringLiteral("venv"), QStringLiteral(".venv"),
        QStringLiteral(".git"),         QStringLiteral(".Trash"), QStringLiteral("Pods"),
        QStringLiteral("vendor"),
    };
    if (names.contains(name))
        return true;
    // Application bundles are products, not caches.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is a hidden name, not an extension: "Tool.app" is skipped here, ".app"
    // is not.
    return dot > 0 && name.mid(dot + 1) == QLatin1String("app");
}

// The three hidden names let through are those rule() may recognise. They must reach the stack to
// be tested at all, even .venv, which skippedName() rejects later if no rule matched.
bool walkedHidden(const QByteArray &name)
{
    return !name.startsWith('.') || name == ".venv" || name == ".next" || name == ".build";
}

struct Pending {
    QString path;
    int depth;
    // Entered only because a known cache lies inside: only the way to the
    // caches is walked here, not the rest of a hidden folder such as ~/.cache.
    bool towardCaches = false;
};

// The known cache at `path`, or one inside it: what makes a hidden folder
// worth entering.
bool leadsToCache(const QString &path, const QStringList &caches)
{
    // The slash keeps a mere name prefix from matching: "/h/.cache" leads to "/h/.cache/pip",
    // "/h/.cac" does not.
    return std::any_of(caches.cbegin(), caches.cend(), [&](const QString &cache) {
        return cache == path || cache.startsWith(path + QLatin1Char('/'));
    });
}

} // namespace

// Trailing and doubled slashes go too, so that paths can be compared as plain text throughout. A
// relative path is taken from the process's current directory, and an empty one means that
// directory.
QString standardised(const QString &path)
{
    if (path.isEmpty())
        return QDir::cleanPath(QDir::currentPath());
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::currentPath() + QLatin1Char('/') + path);
}

QStringList knownCaches(const QString &home)
{
    return {join(home, QStringLiteral(".npm/_cacache")), join(home, QStringLiteral(".cache/pip")),
            join(home, QStringLiteral(".cache/uv"))};
}

// Each condition tests the name before any marker, so folders with other names cost no file status
// calls. Since scan() and revalidate() both ask here, removing a marker file after the scan is
// enough to make a candidate fail.
std::optional<Rule> rule(const QString &location)
{
    const QString folder = standardised(location);
    const QString name = PathText::lastPathComponent(folder);
    const QString parent = PathText::deletingLastPathComponent(folder);

    if (name == QLatin1String("node_modules") && marker(QStringLiteral("package.json"), parent)
        && anyMarker({"package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml", "yarn.lock",
                      "bun.lock", "bun.lockb"},
                     parent))
        return Rule{CleanupKind::dependencies,
                    QStringLiteral("Project manifest and dependency lockfile found beside this folder.")};
    // The marker proving this is an environment lies inside the folder; the record of what to
    // install lies beside it.
    if ((name == QLatin1String(".venv") || name == QLatin1String("venv"))
        && marker(QStringLiteral("pyvenv.cfg"), folder)
        && anyMarker({"requirements.txt", "pyproject.toml", "Pipfile", "uv.lock", "poetry.lock"},
                     parent))
        return Rule{CleanupKind::environment,
                    QStringLiteral("Python environment marker and project dependency record found.")};
    if (name == QLatin1String(".next") && marker(QStringLiteral("package.json"), parent)
        && marker(QStringLiteral("BUILD_ID"), folder))
        return Rule{CleanupKind::buildCache,
                    QStringLiteral("Recognized completed web build beside a project manifest.")};
    if (name == QLatin1String(".build") && marker(QStringLiteral("Package.swift"), parent))
        return Rule{CleanupKind::buildCache,
                    QStringLiteral("Swift package build folder beside its manifest. Downloaded "
                                   "dependencies may also need to be fetched again.")};
    // The whole path must match, so a folder that is merely called "pip" elsewhere is not taken
    // for the shared cache.
    if (knownCaches(QDir::homePath()).contains(folder))
        return Rule{CleanupKind::downloadCache,
                    QStringLiteral("Recognized package-download cache. This is shared across projects.")};
    return std::nullopt;
}

std::optional<FileIdentity> identity(const QString &folder)
{
    struct statx stx {};
    const QByteArray path = native(standardised(folder));
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_UID | STATX_INO | STATX_BTIME, &stx)
        != 0)
        return std::nullopt;
    // The kernel reports in the mask which fields it really filled in. An owner or type it did not
    // supply is treated as a failure rather than read as zero.
    if (!(stx.stx_mask & STATX_TYPE) || !S_ISDIR(stx.stx_mode) || !(stx.stx_mask & STATX_UID)
        || stx.stx_uid != ::getuid())
        return std::nullopt;
    FileIdentity id;
    id.device = deviceNumber(stx.stx_dev_major, stx.stx_dev_minor);
    id.inode = stx.stx_ino;
    // File systems that keep no birth time give 0/0 every time, so identities
    // still compare by device and inode.
    if (stx.stx_mask & STATX_BTIME) {
        id.birthSeconds = stx.stx_btime.tv_sec;
        id.birthNanos = stx.stx_btime.tv_nsec;
    }
    return id;
}

// The added slash makes the test strict and respects name borders: "/a/b/c" is inside "/a/b", but
// "/a/b" and "/a/bc" are not.
bool within(const QString &location, const QString &folder)
{
    return standardised(location).startsWith(standardised(folder) + QLatin1Char('/'));
}

// realpath() resolves every link, so the result equals the cleaned input only if there was none to
// resolve. A path that does not exist gives false.
bool unlinkedPath(const QString &location)
{
    const QString path = standardised(location);
    char resolved[PATH_MAX];
    if (!::realpath(native(path).constData(), resolved))
        return false;
    return QFile::decodeName(resolved) == path;
}

CleanupScan scan(const QStringList &roots, const CleanupCancellation &cancellation,
                 double seconds, qint64 limit, double measureSeconds, qint64 measureLimit,
                 double totalMeasureSeconds, const Clock &clock)
{
    const double start = clock.uptime();
    // The walk deadline moves while the measuring deadline stays fixed. With 20 s and 90 s from a
    // start at 1000 they are 1020 and 1110; a measurement lasting 10 s moves the first to 1030.
    double walkDeadline = start + seconds;
    const double measuringDeadline = start + seconds + totalMeasureSeconds;
    const uid_t user = ::getuid();

    const QStringList caches = knownCaches(QDir::homePath());
    CleanupScan result;
    qint64 walked = 0;
    qint64 measured = 0;

    for (const QString &given : roots) {
        const QString root = standardised(given);
        // A root inside an earlier candidate has been measured with it, so leaving it out does not
        // make the result incomplete.
        if (covered(root, result.candidates))
            continue;
        if (!identity(root) || !unlinkedPath(root)) {
            result.incomplete = true;
            continue;
        }
        std::vector<Pending> stack{{root, 0, false}};
        while (!stack.empty()) {
            // This ends only the current root. The next ones go through the same test and stop at
            // once if the cause persists, each marking the result incomplete.
            if (cancellation.cancelled() || clock.uptime() > walkDeadline || walked >= limit
                || result.candidates.size() >= size_t(maxCandidates)) {
                result.incomplete = true;
                break;
            }
            const Pending current = stack.back();
            stack.pop_back();
            ++walked;

            const QByteArray path = native(current.path);
            struct stat st {};
            // The folder may have vanished or been replaced since its parent was listed, so its
            // type and owner are read afresh when it is popped.
            if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user)
                continue;
            if (!unlinkedPath(current.path) || covered(current.path, result.candidates))
                continue;

            if (const std::optional<Rule> match = rule(current.path)) {
                const double began = clock.uptime();
                // Each folder gets its own allowance, cut off by the shared deadline: with 15 s
                // per folder and a shared end at 1110, one begun at 1100 must stop at 1110, not
                // 1115.
                const double deadline = std::min(began + measureSeconds, measuringDeadline);
                qint64 counter = 0;
                std::optional<CleanupCandidate> candidate =
                    measure(current.path, root, match->kind, match->evidence, deadline,
                            measureLimit, counter, cancellation, clock);
                if (candidate) {
                    if (!candidate->complete)
                        result.incomplete = true;
                    result.candidates.push_back(std::move(*candidate));
                }
                measured += counter;
                // Measuring never eats into the walk's own time.
                walkDeadline += clock.uptime() - began;
                continue;
            }

            if (skippedName(PathText::lastPathComponent(current.path)))
                continue;
            // Folders at depth 11 are still listed. Their children, at depth 12, are tested
            // against the rules but not opened for listing.
            if (current.depth > maxListedDepth) {
                result.incomplete = true;
                continue;
            }

            DIR *dir = openFolder(AT_FDCWD, path.constData());
            if (!dir) {
                result.incomplete = true;
                continue;
            }
            for (;;) {
                errno = 0;
                const dirent *entry = ::readdir(dir);
                if (!entry) {
                    if (errno != 0)
                        result.incomplete = true;
                    break;
                }
                const QByteArray name(entry->d_name);
                if (name == "." || name == "..")
                    continue;
                // Every listed entry counts, files included, and a folder counts once more when it
                // is popped, so one huge flat directory can also use up the limit.
                ++walked;
                if (walked >= limit) {
                    result.incomplete = true;
                    break;
                }
                if (clock.uptime() > walkDeadline || cancellation.cancelled()
                    || qsizetype(stack.size()) >= maxStack) {
                    result.incomplete = true;
                    break;
                }
                // The type in the listing saves a status call per entry, but some file systems
                // report it as unknown. Links have a type of their own and so are not followed.
                bool isDirectory = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat child {};
                    if (::fstatat(::dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
                        result.incomplete = true;
                        continue;
                    }
                    isDirectory = S_ISDIR(child.st_mode);
                }
                if (!isDirectory)
                    continue;
                // The rule table's known caches sit in hidden folders of the
                // home (~/.npm, ~/.cache): the walk takes the way to them, so
                // a scan of the home finds what a scan of the caches finds.
                const QString child = current.path + QLatin1Char('/') + QFile::decodeName(name);
                // From the home, ".cache" is not open but leads to a cache, so it is pushed with
                // towardCaches set. Inside it "pip" passes because it is a known cache, while an
                // unrelated sibling fails both tests.
                const bool open = !current.towardCaches && walkedHidden(name);
                if (open || leadsToCache(child, caches))
                    stack.push_back({child, current.depth + 1, !open});
            }
            ::closedir(dir);
        }
    }

    // The same folder reached from two roots is listed once.
    std::vector<CleanupCandidate> unique;
    for (CleanupCandidate &candidate : result.candidates) {
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const CleanupCandidate &c) { return c.url == candidate.url; }))
            unique.push_back(std::move(candidate));
    }
    // Stable, so folders of equal size stay in the order in which they were found.
    std::stable_sort(unique.begin(), unique.end(),
                     [](const CleanupCandidate &a, const CleanupCandidate &b) { return a.bytes > b.bytes; });
    result.candidates = std::move(unique);
    result.visited = walked + measured;
    return result;
}

// The checks run from cheap to costly, so a folder that was replaced or no longer fits its rule is
// refused before the full measurement, which may take up to revalidateSeconds.
bool revalidate(const CleanupCandidate &candidate, const CleanupCancellation &cancellation,
                const Clock &clock)
{
    if (!candidate.complete)
        return false;
    const std::optional<FileIdentity> now = identity(candidate.url);
    if (!now || *now != candidate.identity)
        return false;
    if (!unlinkedPath(candidate.url))
        return false;
    const std::optional<Rule> match = rule(candidate.url);
    if (!match || match->kind != candidate.kind)
        return false;
    qint64 counter = 0;
    const std::optional<CleanupCandidate> fresh =
        measure(candidate.url, candidate.scope, candidate.kind, candidate.evidence,
                clock.uptime() + revalidateSeconds, revalidateLimit, counter, cancellation, clock);
    // A fresh measurement that was cancelled or ran out of budget proves nothing and is refused.
    // Identity is compared once more because measure() reads it anew, after the check above.
    return fresh && fresh->complete && fresh->fingerprint == candidate.fingerprint
        && fresh->identity == candidate.identity;
}

} // namespace korvane::CleanupScanner
