#include "core/sampling/Subprocess.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Signals the process group led by the pidfd's process; kernels before 6.9
// refuse the flag, and then the group is reached with kill(-pid).
#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

namespace korvane::Subprocess {

namespace {

// Straight system calls: the C library's wrappers are not in every version.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0U));
}

int pidfdSendSignal(int pidfd, int signal, unsigned int flags)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, flags));
}

constexpr size_t chunkSize = 64 * 1024;
// Without a pidfd the child's end is noticed by polling this often (seconds).
constexpr double fallbackPollInterval = 0.02;

double monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Closes on every path out of run().
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Our started child: signals reach its process group only while the child is
// unreaped, because until then its pid (the group's id) cannot be reused.
class Child {
public:
    Child(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child()
    {
        if (!m_reaped) {
            if (!ended())
                signalGroup(SIGKILL);
            reap();
        }
    }

    int pidfd() const { return m_pidfd.get(); }

    void signalGroup(int signal)
    {
        if (m_reaped)
            return;
        if (m_pidfd.valid()
            && pidfdSendSignal(m_pidfd.get(), signal, PIDFD_SIGNAL_PROCESS_GROUP) == 0)
            return;
        if (::kill(-m_pid, signal) == 0)
            return;
        // The child left the group it was started in: reach the child itself.
        if (m_pidfd.valid())
            pidfdSendSignal(m_pidfd.get(), signal, 0);
        else
            ::kill(m_pid, signal);
    }

    // True once the child has exited; it stays unreaped.
    bool ended() const
    {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;
        return info.si_pid == m_pid;
    }

    std::optional<int> reap()
    {
        m_reaped = true;
        int status = 0;
        for (;;) {
            if (::waitpid(m_pid, &status, 0) == m_pid)
                return status;
            if (errno != EINTR)
                return std::nullopt;
        }
    }

private:
    pid_t m_pid;
    Descriptor m_pidfd;
    bool m_reaped = false;
};

struct Spawned {
    pid_t pid = -1;
    bool ok = false;
};

// `stderrFd` below 0 sends standard error to /dev/null; a null `environment`
// passes ours on.
Spawned spawn(const QByteArray &path, const std::vector<QByteArray> &arguments, int stdoutFd,
              int stderrFd, char *const *environment)
{
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char *>(path.constData()));
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return {};
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {};
    }

    // The pipe ends are above the standard descriptors (see aboveStandard),
    // so no action here overwrites another's source.
    bool prepared = posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO) == 0
        && posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
        && (stderrFd >= 0
                ? posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO) == 0
                : posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0)
                    == 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Nothing else of ours leaks into the tool, whatever its close-on-exec flags.
    prepared = prepared && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#endif

    // A group of its own (so a time-out reaches its descendants too), and the
    // default signal state whatever this thread blocks or ignores.
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    prepared = prepared
        && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK
                                                     | POSIX_SPAWN_SETSIGDEF)
            == 0
        && posix_spawnattr_setpgroup(&attributes, 0) == 0
        && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0
        && posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0;

    Spawned result;
    if (prepared) {
        pid_t pid = -1;
        if (posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(),
                        environment ? environment : environ)
            == 0) {
            result.pid = pid;
            result.ok = true;
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Keeps the last `keep` bytes of a stream, or with `head` the first ones.
class TailBuffer {
public:
    explicit TailBuffer(qint64 tail, bool head = false)
        : m_keep(qsizetype(std::clamp<qint64>(tail, 0, std::numeric_limits<qsizetype>::max() / 4)))
        , m_head(head)
    {
    }

    void append(const char *data, qsizetype size)
    {
        if (m_head) {
            const qsizetype room = m_keep - m_bytes.size();
            if (size > room)
                m_dropped = true;
            m_bytes.append(data, std::min(size, room));
            return;
        }
        m_bytes.append(data, size);
        if (m_bytes.size() > m_keep)
            m_dropped = true;
        if (m_bytes.size() > 2 * m_keep)
            m_bytes.remove(0, m_bytes.size() - m_keep);
    }

    bool dropped() const { return m_dropped; }

    QString text() const
    {
        if (m_bytes.size() > m_keep)
            return QString::fromUtf8(m_bytes.right(m_keep));
        return QString::fromUtf8(m_bytes);
    }

private:
    qsizetype m_keep;
    bool m_head;
    bool m_dropped = false;
    QByteArray m_bytes;
};

// One output stream of the child: our non-blocking read end and what it kept.
struct Stream {
    Stream(qint64 tail, bool head) : buffer(tail, head) {}
    Descriptor readEnd;
    TailBuffer buffer;
    bool open = true;
};

// Moves a descriptor above the standard ones, so handing it to the child as
// its output cannot clobber another. False when that fails.
bool aboveStandard(Descriptor &fd)
{
    if (fd.get() > STDERR_FILENO)
        return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return false;
    fd.reset(moved);
    return true;
}

// Opens a pipe whose read end (ours) does not block. False on failure.
bool openPipe(Descriptor &readEnd, Descriptor &writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    // Only our end is non-blocking; the tool writes to a normal pipe.
    const int flags = ::fcntl(readEnd.get(), F_GETFL);
    return flags >= 0 && ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) == 0
        && aboveStandard(writeEnd);
}

enum class ReadState { data, wouldBlock, ended };

ReadState readOnce(int fd, TailBuffer &buffer)
{
    static thread_local char chunk[chunkSize];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            buffer.append(chunk, qsizetype(count));
            return ReadState::data;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadState::wouldBlock;
        return ReadState::ended;
    }
}

int pollMilliseconds(double now, double wake)
{
    if (std::isinf(wake))
        return -1;
    const double ms = std::ceil((wake - now) * 1000.0);
    return int(std::clamp(ms, 0.0, double(INT_MAX)));
}

} // namespace

Result run(const QString &path, const QStringList &arguments, qint64 tail, double timeout)
{
    return run(path, arguments, tail, timeout, Options{});
}

Result run(const QString &path, const QStringList &arguments, qint64 tail, double timeout,
           const Options &options)
{
    const Result notStarted{};

    // A NUL inside the path, an argument or a variable would silently cut it short.
    const QByteArray pathBytes = QFile::encodeName(path);
    if (pathBytes.isEmpty() || pathBytes.contains('\0'))
        return notStarted;
    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(size_t(arguments.size()));
    for (const QString &argument : arguments) {
        argumentBytes.push_back(argument.toUtf8());
        if (argumentBytes.back().contains('\0'))
            return notStarted;
    }
    std::vector<QByteArray> variableBytes;
    std::vector<char *> environment;
    if (options.environment) {
        variableBytes.reserve(size_t(options.environment->size()));
        for (const QString &variable : *options.environment) {
            variableBytes.push_back(variable.toUtf8());
            if (variableBytes.back().contains('\0'))
                return notStarted;
        }
        for (QByteArray &variable : variableBytes)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
    }

    // streams[0] is standard output, streams[1] standard error when captured.
    std::optional<Stream> streams[2];
    Descriptor writeEnds[2];
    const int streamCount = options.captureErrors ? 2 : 1;
    for (int i = 0; i < streamCount; ++i) {
        streams[i].emplace(tail, options.keepHead);
        if (!openPipe(streams[i]->readEnd, writeEnds[i]))
            return notStarted;
    }

    const Spawned spawned = spawn(pathBytes, argumentBytes, writeEnds[0].get(), writeEnds[1].get(),
                                  options.environment ? environment.data() : nullptr);
    writeEnds[0].reset();
    writeEnds[1].reset();
    if (!spawned.ok)
        return notStarted;

    // The child is unreaped, so its pid still names it here.
    Child child(spawned.pid, pidfdOpen(spawned.pid));

    const double start = monotonicNow();
    const double seconds = std::isnan(timeout) ? 0.0 : std::max(timeout, 0.0);
    const double deadline = start + seconds;
    const double infinity = std::numeric_limits<double>::infinity();

    const auto anyOpen = [&] {
        for (int i = 0; i < streamCount; ++i) {
            if (streams[i]->open)
                return true;
        }
        return false;
    };

    bool ended = false;
    bool timedOut = false;
    bool failed = false;
    double killAt = infinity;
    double graceEnd = infinity;

    for (;;) {
        const double now = monotonicNow();
        if (!ended) {
            if (!timedOut && now >= deadline) {
                timedOut = true;
                child.signalGroup(SIGTERM);
                killAt = now + killDelay;
            } else if (now >= killAt) {
                child.signalGroup(SIGKILL);
                killAt = infinity;
            }
        }
        if (ended && (!anyOpen() || now >= graceEnd))
            break;

        double wake = infinity;
        if (ended)
            wake = graceEnd;
        else if (!timedOut)
            wake = deadline;
        else
            wake = killAt;
        if (!ended && child.pidfd() < 0)
            wake = std::min(wake, now + fallbackPollInterval);

        pollfd fds[3];
        nfds_t count = 0;
        int pipeIndex[2] = {-1, -1};
        int childIndex = -1;
        for (int i = 0; i < streamCount; ++i) {
            if (streams[i]->open) {
                pipeIndex[i] = int(count);
                fds[count++] = pollfd{streams[i]->readEnd.get(), POLLIN, 0};
            }
        }
        if (!ended && child.pidfd() >= 0) {
            childIndex = int(count);
            fds[count++] = pollfd{child.pidfd(), POLLIN, 0};
        }
        if (::poll(fds, count, pollMilliseconds(now, wake)) < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }

        for (int i = 0; i < streamCount; ++i) {
            Stream &stream = *streams[i];
            if (pipeIndex[i] >= 0 && fds[pipeIndex[i]].revents != 0) {
                if (readOnce(stream.readEnd.get(), stream.buffer) == ReadState::ended) {
                    stream.readEnd.reset();
                    stream.open = false;
                }
            }
        }
        if (!ended && (childIndex >= 0 ? fds[childIndex].revents != 0 : child.ended())) {
            ended = true;
            const double endedAt = monotonicNow();
            // The grace never reaches past the time-out.
            graceEnd = std::max(endedAt, std::min(endedAt + exitGrace, deadline));
        }
    }

    for (int i = 0; i < streamCount; ++i) {
        Stream &stream = *streams[i];
        if (!stream.open)
            continue;
        // Take what is already in the pipe, but do not wait for a descendant
        // that still holds it open: at most one pipe's worth.
        const int capacity = ::fcntl(stream.readEnd.get(), F_GETPIPE_SZ);
        const qint64 limit = capacity > 0 ? capacity : qint64(chunkSize);
        for (qint64 taken = 0; taken < limit; taken += qint64(chunkSize)) {
            if (readOnce(stream.readEnd.get(), stream.buffer) != ReadState::data)
                break;
        }
        stream.readEnd.reset();
    }

    if (failed && !child.ended())
        child.signalGroup(SIGKILL);
    Result result;
    result.output = streams[0]->buffer.text();
    result.status = child.reap();
    result.timedOut = timedOut;
    result.truncated = streams[0]->buffer.dropped();
    if (streams[1])
        result.errors = streams[1]->buffer.text();
    return result;
}

QString output(const QString &path, const QStringList &arguments, qint64 tail, double timeout)
{
    return run(path, arguments, tail, timeout).output;
}

} // namespace korvane::Subprocess
