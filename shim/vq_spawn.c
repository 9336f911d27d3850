/* A detached program that runs only once its caller says so. The caller
 * learns the pid (and can read the start time) before the program does
 * anything: a watchdog is written into its record first, and a caller that
 * dies before that leaves nothing running, since the waiting process sees
 * the end of its gate and leaves without running the program. */
#include "vq.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void close_from(int first, int keep)
{
#ifdef SYS_close_range
    if (keep < first) {
        if (syscall(SYS_close_range, (unsigned)first, ~0u, 0u) == 0)
            return;
    } else {
        if ((keep == first || syscall(SYS_close_range, (unsigned)first, (unsigned)(keep - 1), 0u) == 0)
            && syscall(SYS_close_range, (unsigned)(keep + 1), ~0u, 0u) == 0)
            return;
    }
#endif
    struct rlimit limit;
    long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (long)limit.rlim_cur : 65536;
    if (last > 65536)
        last = 65536;
    for (long fd = first; fd < last; ++fd)
        if (fd != keep)
            close((int)fd);
}

/* In the waiting process, between fork and exec: async-signal-safe calls only. */
static void wait_then_run(int gate, int devnull, const char *path, char *const argv[])
{
    struct sigaction dfl;
    dfl.sa_handler = SIG_DFL;
    dfl.sa_flags = 0;
    sigemptyset(&dfl.sa_mask);
    /* The caller's handlers mean nothing here: a cancel's SIGTERM must end it. */
    for (int s = 1; s < NSIG; ++s)
        sigaction(s, &dfl, NULL);
    setsid();
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
    }
    int kept = gate;
    if (kept <= STDERR_FILENO)
        kept = fcntl(gate, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    /* The gate's writing end above all: held here, it would never close. */
    close_from(STDERR_FILENO + 1, kept);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    char go = 0;
    ssize_t n;
    do
        n = read(kept, &go, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1 || go != 'g')
        _exit(0);
    execv(path, argv);
    _exit(127);
}

int32_t vq_spawn_gated(const char *path, char *const argv[], int32_t *pid, int32_t *gate)
{
    int go[2];
    int told[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        return errno ? errno : EIO;
    if (pipe2(told, O_CLOEXEC) != 0) {
        const int error = errno;
        close(go[0]);
        close(go[1]);
        return error ? error : EIO;
    }
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    /* A middle process that ends at once: the program is no child of ours to
     * reap, and outlives us. */
    const pid_t middle = fork();
    if (middle == 0) {
        const pid_t worker = fork();
        if (worker == 0)
            wait_then_run(go[0], devnull, path, argv);
        const int32_t value = worker > 0 ? (int32_t)worker : -(int32_t)(errno ? errno : EAGAIN);
        ssize_t w;
        do
            w = write(told[1], &value, sizeof value);
        while (w < 0 && errno == EINTR);
        _exit(0);
    }
    const int forkError = middle < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    close(told[1]);
    close(go[0]);
    if (devnull >= 0)
        close(devnull);
    if (middle < 0) {
        close(told[0]);
        close(go[1]);
        return forkError ? forkError : EAGAIN;
    }
    int32_t value = 0;
    ssize_t n;
    do
        n = read(told[0], &value, sizeof value);
    while (n < 0 && errno == EINTR);
    close(told[0]);
    while (waitpid(middle, NULL, 0) < 0 && errno == EINTR) {
    }
    if (n != (ssize_t)sizeof value || value <= 0) {
        close(go[1]);
        return n == (ssize_t)sizeof value && value < 0 ? -value : EAGAIN;
    }
    *pid = value;
    *gate = go[1];
    return VQ_OK;
}

int32_t vq_gate_release(int32_t gate, int32_t run)
{
    int32_t rc = VQ_OK;
    if (run) {
        const char go = 'g';
        ssize_t n;
        do
            n = write(gate, &go, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1)
            rc = errno ? errno : EIO;
    }
    close(gate);
    return rc;
}
