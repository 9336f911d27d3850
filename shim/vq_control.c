/* Guarded process control: every signal and priority change re-identifies the
 * live process first and refuses when anything differs. */
#include "vq.h"
#include "vq_internal.h"

#include <dirent.h>
#include <errno.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The first process of this pid namespace: the system's init, or a
 * container's. */
#define VQ_INIT_PID 1

/* I/O priority classes and target kind of the ioprio calls. */
#define VQ_IOPRIO_WHO_PROCESS 1
#define VQ_IOPRIO_CLASS_NONE 0
#define VQ_IOPRIO_CLASS_IDLE 3
#define VQ_IOPRIO_CLASS_SHIFT 13

static const char *const system_prefixes[] = {
    "/System/", "/usr/libexec/", "/sbin/", "/usr/sbin/", "/usr/lib/systemd/", "/lib/systemd/",
};

/* ---- reading the live process -------------------------------------------------- */

typedef struct {
    VQStat stat;
    uint32_t uid;
    int system_service;
    uint64_t start_sec;
    uint64_t start_usec;
    char path[4096];
} Live;

enum { LIVE_UID = 1, LIVE_PATH = 2, LIVE_SERVICE = 4 };

/* Reads the live process under the /proc root: stat (and the identity it
 * gives), the effective uid and the executable path when asked for. 0, or -1
 * when any asked part cannot be read. */
static int read_live(const char *proc_root, int32_t pid, int parts, Live *live)
{
    memset(live, 0, sizeof *live);
    if (pid <= 0)
        return -1;
    int procfd = vq_open_dir(proc_root ? proc_root : VQ_PROC_ROOT);
    if (procfd < 0)
        return -1;
    char name[16];
    snprintf(name, sizeof name, "%d", (int)pid);
    int piddir = vq_open_dir_at(procfd, name);
    uint64_t btime = 0;
    int rc = -1;
    if (piddir >= 0 && vq_read_stat_at(piddir, &live->stat) == 0 && vq_read_btime_at(procfd, &btime) == 0) {
        rc = 0;
        vq_start_identity(btime, live->stat.starttime, vq_clock_hz(), &live->start_sec, &live->start_usec);
        if (parts & LIVE_UID) {
            VQStatus status;
            if (vq_read_status_at(piddir, &status) != 0 || !status.has_uid)
                rc = -1;
            live->uid = status.euid;
        }
        if (rc == 0 && (parts & LIVE_PATH) && vq_readlink_at(piddir, "exe", live->path, sizeof live->path) < 0)
            rc = -1;
        if (rc == 0 && (parts & LIVE_SERVICE)) {
            char own[4096];
            live->system_service = vq_other_service_at(piddir, "cgroup", vq_own_cgroup_at(procfd, own, sizeof own));
        }
    }
    if (piddir >= 0)
        close(piddir);
    close(procfd);
    return rc;
}

/* The recorded start is the live one's. The ticks since boot decide when they
 * were recorded: the seconds are boot time plus ticks, and boot time as the
 * kernel reports it moves with every step of the wall clock, so a process
 * held before a step would otherwise look gone afterwards. */
static int same_start(const Live *live, VQStart start)
{
    if (start.ticks != 0)
        return live->stat.starttime == start.ticks;
    return live->start_sec == start.sec && live->start_usec == start.usec;
}

static VQStart start_of(uint64_t sec, uint64_t usec)
{
    VQStart start = { sec, usec, 0 };
    return start;
}

/* ---- the identity check --------------------------------------------------------- */

/* The length of the part of a control-group path that names a unit of the
 * service manager's system instance: "/init.scope" (the manager itself), or a
 * path under "/system.slice/" up to its first ".service" unit. 0 when the path
 * names none: a container's scope there (docker-ID.scope, libpod-ID.scope) is
 * no service of the system's, and the user's own manager and everything it
 * starts live under "/user.slice/". */
static size_t system_unit_length(const char *cgroup)
{
    static const char init_scope[] = "/init.scope";
    static const char system_slice[] = "/system.slice/";
    static const char service[] = ".service";
    size_t init_length = sizeof init_scope - 1;
    if (strncmp(cgroup, init_scope, init_length) == 0 && (cgroup[init_length] == '\0' || cgroup[init_length] == '/'))
        return init_length;
    if (strncmp(cgroup, system_slice, sizeof system_slice - 1) != 0)
        return 0;
    const char *unit = cgroup + sizeof system_slice - 1;
    size_t suffix = sizeof service - 1;
    while (*unit) {
        const char *slash = strchr(unit, '/');
        size_t length = slash ? (size_t)(slash - unit) : strlen(unit);
        if (length > suffix && strncmp(unit + length - suffix, service, suffix) == 0)
            return (size_t)(unit - cgroup) + length;
        if (!slash)
            break;
        unit = slash + 1;
    }
    return 0;
}

int32_t vq_system_service_cgroup(const char *cgroup, const char *own)
{
    if (!cgroup)
        return 0;
    size_t length = system_unit_length(cgroup);
    if (length == 0)
        return 0;
    /* The unit this program itself runs in (a build service running the
     * program and its tests, say) is its own context, not another service. */
    return !(own && strncmp(own, cgroup, length) == 0 && (own[length] == '\0' || own[length] == '/'));
}

int vq_other_service_at(int dirfd, const char *name, const char *own)
{
    char cgroup[4096];
    return vq_read_cgroup_at(dirfd, name, cgroup, sizeof cgroup) == 0 && vq_system_service_cgroup(cgroup, own);
}

const char *vq_own_cgroup_at(int procfd, char *buf, size_t cap)
{
    return vq_read_cgroup_at(procfd, "self/cgroup", buf, cap) == 0 ? buf : NULL;
}

int32_t vq_may_control(int32_t pid, uint32_t uid, const char *path, int32_t kernel_thread, int32_t system_service,
                       uint32_t caller_uid, int32_t caller_pid)
{
    if (pid <= VQ_INIT_PID || pid == caller_pid)
        return 0;
    if (uid != caller_uid || !path || !*path)
        return 0;
    if (kernel_thread || system_service)
        return 0;
    for (size_t i = 0; i < sizeof system_prefixes / sizeof system_prefixes[0]; ++i)
        if (strncmp(path, system_prefixes[i], strlen(system_prefixes[i])) == 0)
            return 0;
    return 1;
}

/* Steps on the claimed identity alone, so a refused target is never read. */
static int32_t check_claims(int32_t pid, uint32_t uid, const char *path)
{
    return vq_may_control(pid, uid, path, 0, 0, (uint32_t)getuid(), (int32_t)getpid()) ? VQ_OK : VQ_REFUSED;
}

/* Steps on the live process: same user, same start, and the same executable
 * when asked, which catches a pid that now belongs to another process; then
 * what only the live process tells: a kernel thread, or a service of the
 * system's service manager, is refused. */
static int32_t check_live(const char *root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                          int32_t check_path, int32_t *stopped)
{
    Live live;
    if (read_live(root, pid, LIVE_UID | LIVE_SERVICE | (check_path ? LIVE_PATH : 0), &live) != 0)
        return VQ_GONE;
    if (live.uid != uid || !same_start(&live, start))
        return VQ_GONE;
    if ((live.stat.flags & VQ_PF_KTHREAD) || live.system_service)
        return VQ_REFUSED;
    if (stopped)
        *stopped = live.stat.state == 'T' || live.stat.state == 't';
    if (check_path && strcmp(live.path, path) != 0)
        return VQ_GONE;
    return VQ_OK;
}

int32_t validate_target_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                           int32_t check_path, int32_t *stopped)
{
    int32_t rc = check_claims(pid, uid, path);
    if (rc != VQ_OK)
        return rc;
    return check_live(proc_root, pid, start, uid, path, check_path, stopped);
}

int32_t validate_target_ex(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path,
                           int32_t check_path, int32_t *stopped)
{
    return validate_target_at(NULL, pid, start_of(start_sec, start_usec), uid, path, check_path, stopped);
}

/* ---- signals through a process handle -------------------------------------------- */

/* The handle is taken before the identity check: should the process end and
 * its pid be reused afterwards, the signal fails instead of reaching the new one. */
static int open_handle(int32_t pid, int32_t *error)
{
    long fd = syscall(SYS_pidfd_open, (pid_t)pid, 0u);
    if (fd < 0) {
        *error = errno == ESRCH ? VQ_GONE : errno;
        return -1;
    }
    return (int)fd;
}

static int32_t send_through(int handle, int sig)
{
    if (syscall(SYS_pidfd_send_signal, handle, sig, NULL, 0u) == 0)
        return VQ_OK;
    return errno;
}

/* Claims, handle, live check; then sig unless the target is stopped and
 * refuse_stopped asks to leave it alone. */
static int32_t guarded_signal(const char *root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                              int32_t check_path, int refuse_stopped, int refuse_bundle, int sig)
{
    int32_t rc = check_claims(pid, uid, path);
    if (rc != VQ_OK)
        return rc;
    int handle = open_handle(pid, &rc);
    if (handle < 0)
        return rc;
    int32_t stopped = 0;
    rc = check_live(root, pid, start, uid, path, check_path, &stopped);
    if (rc == VQ_OK && refuse_stopped && stopped)
        rc = VQ_STOPPED;
    if (rc == VQ_OK && refuse_bundle && strstr(path, ".app/"))
        rc = VQ_REFUSED;
    if (rc == VQ_OK)
        rc = send_through(handle, sig);
    close(handle);
    return rc;
}

int32_t vq_terminate_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path)
{
    return guarded_signal(proc_root, pid, start, uid, path, 1, 1, 0, SIGTERM);
}

int32_t vq_terminate(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path)
{
    return vq_terminate_at(NULL, pid, start_of(start_sec, start_usec), uid, path);
}

int32_t vq_hold_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                   int32_t resume)
{
    if (resume)
        return guarded_signal(proc_root, pid, start, uid, path, 0, 0, 0, SIGCONT);
    return guarded_signal(proc_root, pid, start, uid, path, 1, 0, 1, SIGSTOP);
}

int32_t vq_hold(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path, int32_t resume)
{
    return vq_hold_at(NULL, pid, start_of(start_sec, start_usec), uid, path, resume);
}

/* ---- priorities -------------------------------------------------------------------- */

/* Nice values belong to threads on Linux. The process's nice is its main
 * thread's; a change moves every thread that shares the old value with it,
 * and leaves threads the program set apart on their own. */
static void each_other_thread(int32_t pid, void (*fn)(pid_t tid, void *context), void *context)
{
    char name[32];
    snprintf(name, sizeof name, VQ_PROC_ROOT "/%d/task", (int)pid);
    DIR *dir = opendir(name);
    if (!dir)
        return;
    struct dirent *ent;
    while ((ent = readdir(dir)) != NULL) {
        uint64_t tid = 0;
        const char *end = vq_parse_u64(ent->d_name, &tid);
        if (!end || *end || tid == 0 || tid > INT32_MAX || (int32_t)tid == pid)
            continue;
        fn((pid_t)tid, context);
    }
    closedir(dir);
}

struct nice_change {
    int old_nice;
    int new_nice;
};

static void move_thread_nice(pid_t tid, void *context)
{
    const struct nice_change *change = context;
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, (id_t)tid);
    if (errno == 0 && nice == change->old_nice)
        setpriority(PRIO_PROCESS, (id_t)tid, change->new_nice); /* a thread may end meanwhile */
}

static int32_t set_process_nice(int32_t pid, int old_nice, int new_nice)
{
    if (setpriority(PRIO_PROCESS, (id_t)pid, new_nice) != 0)
        return errno;
    struct nice_change change = { old_nice, new_nice };
    each_other_thread(pid, move_thread_nice, &change);
    return VQ_OK;
}

static int32_t read_nice(int32_t pid, int *nice)
{
    errno = 0;
    int value = getpriority(PRIO_PROCESS, (id_t)pid);
    if (value == -1 && errno != 0)
        return errno;
    *nice = value;
    return VQ_OK;
}

/* The identity check with the path, then the live nice value: the common
 * start of every priority change. */
static int32_t checked_nice(const char *root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                            int *nice)
{
    int32_t rc = validate_target_at(root, pid, start, uid, path, 1, NULL);
    if (rc != VQ_OK)
        return rc;
    return read_nice(pid, nice);
}

int32_t vq_lower_priority(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path)
{
    return vq_lower_priority_at(NULL, pid, start_of(start_sec, start_usec), uid, path);
}

int32_t vq_lower_priority_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path)
{
    int nice = 0;
    int32_t rc = checked_nice(proc_root, pid, start, uid, path, &nice);
    if (rc != VQ_OK)
        return rc;
    if (nice > 9)
        return VQ_ALREADY_LOWERED;
    return set_process_nice(pid, nice, 10);
}

int32_t vq_set_priority(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path,
                        int32_t expected_nice, int32_t new_nice)
{
    return vq_set_priority_at(NULL, pid, start_of(start_sec, start_usec), uid, path, expected_nice, new_nice);
}

int32_t vq_set_priority_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                           int32_t expected_nice, int32_t new_nice)
{
    if (new_nice != 0 && new_nice != 10 && new_nice != 19)
        return VQ_BAD_ARGUMENT;
    int nice = 0;
    int32_t rc = checked_nice(proc_root, pid, start, uid, path, &nice);
    if (rc != VQ_OK)
        return rc;
    if (nice != expected_nice)
        return VQ_PRIORITY_CHANGED;
    return set_process_nice(pid, nice, new_nice);
}

/* ---- background band ------------------------------------------------------------ */

static int has_sys_nice(void)
{
    struct __user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
    struct __user_cap_data_struct data[2];
    memset(data, 0, sizeof data);
    if (syscall(SYS_capget, &header, data) != 0)
        return 0;
    return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

/* The band is only entered when the same caller can leave it again: the
 * kernel lets a process out of the idle class at nice n when the caller has
 * CAP_SYS_NICE or the target's RLIMIT_NICE reaches 20 - n. */
static int band_reversible(int32_t pid, int nice)
{
    if (has_sys_nice())
        return 1;
    struct rlimit limit;
    if (prlimit((pid_t)pid, RLIMIT_NICE, NULL, &limit) != 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY || (rlim_t)(20 - nice) <= limit.rlim_cur;
}

static int ioprio_set_class(pid_t tid, int klass)
{
    return (int)syscall(SYS_ioprio_set, VQ_IOPRIO_WHO_PROCESS, (int)tid, klass << VQ_IOPRIO_CLASS_SHIFT);
}

static int ioprio_class(pid_t tid)
{
    long value = syscall(SYS_ioprio_get, VQ_IOPRIO_WHO_PROCESS, (int)tid);
    return value < 0 ? -1 : (int)(value >> VQ_IOPRIO_CLASS_SHIFT);
}

/* Enters or leaves the band for one thread. Threads under a real-time policy
 * are left alone: the band would not give their policy back. */
static int32_t band_thread(pid_t tid, int on)
{
    int policy = sched_getscheduler(tid);
    if (policy < 0)
        return errno;
    struct sched_param param;
    memset(&param, 0, sizeof param);
    if (on) {
        if (policy == SCHED_OTHER || policy == SCHED_BATCH) {
            if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0)
                return errno;
            if (ioprio_set_class(tid, VQ_IOPRIO_CLASS_IDLE) != 0)
                return errno;
        }
    } else {
        if (policy == SCHED_IDLE && sched_setscheduler(tid, SCHED_OTHER, &param) != 0)
            return errno;
        if (ioprio_class(tid) == VQ_IOPRIO_CLASS_IDLE && ioprio_set_class(tid, VQ_IOPRIO_CLASS_NONE) != 0)
            return errno;
    }
    return VQ_OK;
}

static void band_other_thread(pid_t tid, void *context)
{
    band_thread(tid, *(const int *)context); /* a thread may end meanwhile */
}

int32_t vq_set_background(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path,
                          uint32_t on)
{
    return vq_set_background_at(NULL, pid, start_of(start_sec, start_usec), uid, path, on);
}

int32_t vq_set_background_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                             uint32_t on)
{
    if (on > 1)
        return VQ_BAD_ARGUMENT;
    int nice = 0;
    int32_t rc = checked_nice(proc_root, pid, start, uid, path, &nice);
    if (rc != VQ_OK)
        return rc;
    if (!band_reversible(pid, nice))
        return VQ_REFUSED;
    rc = band_thread((pid_t)pid, (int)on);
    if (rc != VQ_OK)
        return rc;
    int flag = (int)on;
    each_other_thread(pid, band_other_thread, &flag);
    return VQ_OK;
}

/* ---- liveness and identity ------------------------------------------------------- */

int32_t vq_process_state_at(const char *proc_root, int32_t pid, VQStart start)
{
    Live live;
    if (pid <= 0 || read_live(proc_root, pid, 0, &live) != 0)
        return 0;
    if (!same_start(&live, start))
        return 0;
    switch (live.stat.state) {
    case 'Z':
    case 'X':
        return 0;
    case 'T':
    case 't':
        return 2;
    default:
        return 1;
    }
}

int32_t vq_process_state(int32_t pid, uint64_t start_sec, uint64_t start_usec)
{
    return vq_process_state_at(NULL, pid, start_of(start_sec, start_usec));
}

int32_t vq_process_alive(int32_t pid, uint64_t start_sec, uint64_t start_usec)
{
    return vq_process_state(pid, start_sec, start_usec) != 0;
}

int32_t vq_process_start_at(const char *proc_root, int32_t pid, VQStart *start)
{
    Live live;
    if (!start || pid <= 0 || read_live(proc_root, pid, LIVE_UID, &live) != 0)
        return VQ_GONE;
    if (live.uid != (uint32_t)getuid())
        return VQ_REFUSED;
    start->sec = live.start_sec;
    start->usec = live.start_usec;
    start->ticks = live.stat.starttime;
    return VQ_OK;
}

int32_t vq_process_start(int32_t pid, uint64_t *start_sec, uint64_t *start_usec)
{
    VQStart start = { 0, 0, 0 };
    if (!start_sec || !start_usec)
        return VQ_GONE;
    int32_t rc = vq_process_start_at(NULL, pid, &start);
    if (rc == VQ_OK) {
        *start_sec = start.sec;
        *start_usec = start.usec;
    }
    return rc;
}

int32_t vq_cancel_own_at(const char *proc_root, int32_t pid, VQStart start)
{
    if (pid <= VQ_INIT_PID || pid == (int32_t)getpid())
        return VQ_GONE;
    int32_t rc = VQ_OK;
    int handle = open_handle(pid, &rc);
    if (handle < 0)
        return rc;
    Live live;
    if (read_live(proc_root, pid, LIVE_UID, &live) != 0 || live.uid != (uint32_t)getuid()
        || !same_start(&live, start))
        rc = VQ_GONE;
    else
        rc = send_through(handle, SIGTERM);
    close(handle);
    return rc;
}

int32_t vq_cancel_own(int32_t pid, uint64_t start_sec, uint64_t start_usec)
{
    return vq_cancel_own_at(NULL, pid, start_of(start_sec, start_usec));
}

/* ---- responsible process ----------------------------------------------------------- */

/* The control-group path of <root>/<pid>; 0 or -1. */
static int read_cgroup(int procfd, int32_t pid, char *path, size_t cap)
{
    char name[32];
    snprintf(name, sizeof name, "%d/cgroup", (int)pid);
    return vq_read_cgroup_at(procfd, name, path, cap);
}

/* A scope that a launcher made for what it started is named "<anything>-<pid>.scope". */
static int32_t scope_pid(const char *cgroup)
{
    const char *last = strrchr(cgroup, '/');
    last = last ? last + 1 : cgroup;
    size_t length = strlen(last);
    static const char suffix[] = ".scope";
    size_t suffix_length = sizeof suffix - 1;
    if (length <= suffix_length || strcmp(last + length - suffix_length, suffix) != 0)
        return -1;
    size_t stem = length - suffix_length;
    size_t digits = 0;
    while (digits < stem && last[stem - 1 - digits] >= '0' && last[stem - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 10 || digits + 1 >= stem || last[stem - 1 - digits] != '-')
        return -1;
    uint64_t value = 0;
    for (size_t i = stem - digits; i < stem; ++i)
        value = value * 10 + (uint64_t)(last[i] - '0');
    if (value == 0 || value > INT32_MAX)
        return -1;
    return (int32_t)value;
}

/* The stat of <root>/<pid> when it lives: 0, else -1. */
static int live_stat(int procfd, int32_t pid, VQStat *st)
{
    char name[16];
    snprintf(name, sizeof name, "%d", (int)pid);
    int piddir = pid > 0 ? vq_open_dir_at(procfd, name) : -1;
    if (piddir < 0)
        return -1;
    int rc = vq_read_stat_at(piddir, st);
    close(piddir);
    return rc == 0 && st->state != 'Z' && st->state != 'X' ? 0 : -1;
}

static int has_prefix(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* The pids of a control group from its cgroup.procs: under the unified
 * hierarchy (mounted at the root, or at "unified" beside the old ones), or
 * the service manager's named one; how many, at most cap. */
static size_t unit_members(const char *cgroup_root, const char *cgroup, int32_t *pids, size_t cap)
{
    static const char *const mounts[] = {"", "/unified", "/systemd"};
    char path[4096 + 64];
    FILE *file = NULL;
    for (size_t i = 0; i < sizeof mounts / sizeof mounts[0] && !file; ++i) {
        snprintf(path, sizeof path, "%s%s%s/cgroup.procs", cgroup_root, mounts[i], cgroup);
        file = fopen(path, "re");
    }
    if (!file)
        return 0;
    size_t count = 0;
    long value;
    while (count < cap && fscanf(file, "%ld", &value) == 1) {
        if (value > 0 && value <= INT32_MAX)
            pids[count++] = (int32_t)value;
    }
    fclose(file);
    return count;
}

static int member_of(const int32_t *pids, size_t count, int32_t pid)
{
    for (size_t i = 0; i < count; ++i)
        if (pids[i] == pid)
            return 1;
    return 0;
}

/* The app that launched what runs in a unit whose name does not carry it:
 * 1. In a terminal's scope for one tab or pane ("vte-spawn-<uuid>.scope" of
 *    GNOME Terminal, Tilix and the other VTE terminals, "tmux-spawn-<uuid>.scope"),
 *    the terminal: the live parent, outside the unit, of a process in it (the
 *    tab's shell), a service manager never.
 * 2. A terminal multiplexer's server in the unit (tmux, screen), which keeps
 *    its panes after the terminal that started it has closed.
 * 3. In any other unit (an app the desktop started as a service or a scope of
 *    its own: Konsole, kitty, alacritty, an editor), the unit's first process,
 *    started before the process asked about.
 * -1 when none is left. */
static int32_t unit_launcher(int procfd, const char *cgroup_root, const char *cgroup, int32_t pid)
{
    const char *unit = strrchr(cgroup, '/');
    unit = unit ? unit + 1 : cgroup;
    size_t unit_length = strlen(unit);
    /* Only a unit of the service manager: never the root group or a slice,
     * which hold whole sessions. */
    if (!(unit_length > 6 && strcmp(unit + unit_length - 6, ".scope") == 0)
        && !(unit_length > 8 && strcmp(unit + unit_length - 8, ".service") == 0))
        return -1;
    int spawn = strstr(unit, "-spawn-") != NULL;
    enum { cap = 4096 };
    int32_t *pids = malloc(cap * sizeof *pids);
    if (!pids)
        return -1;
    size_t count = unit_members(cgroup_root, cgroup, pids, cap);

    VQStat self;
    int have_self = live_stat(procfd, pid, &self) == 0;
    int32_t outside = -1, multiplexer = -1, first = -1;
    uint64_t outside_start = UINT64_MAX, multiplexer_start = UINT64_MAX, first_start = UINT64_MAX;
    char other[4096];
    for (size_t i = 0; i < count; ++i) {
        VQStat st;
        if (pids[i] == pid || live_stat(procfd, pids[i], &st) != 0)
            continue;
        if ((has_prefix(st.comm, "tmux") || strcmp(st.comm, "screen") == 0 || strcmp(st.comm, "SCREEN") == 0)
            && st.starttime < multiplexer_start) {
            multiplexer = pids[i];
            multiplexer_start = st.starttime;
        }
        if (member_of(pids, count, st.ppid))
            continue;
        if (!spawn) {
            if (have_self && st.starttime < self.starttime && st.starttime < first_start) {
                first = pids[i];
                first_start = st.starttime;
            }
            continue;
        }
        VQStat parent;
        char name[32];
        snprintf(name, sizeof name, "%d/cgroup", (int)st.ppid);
        if (st.ppid > 1 && st.starttime < outside_start && live_stat(procfd, st.ppid, &parent) == 0
            && strcmp(parent.comm, "systemd") != 0 && vq_read_cgroup_at(procfd, name, other, sizeof other) == 0
            && strcmp(other, cgroup) != 0) {
            outside = st.ppid;
            outside_start = st.starttime;
        }
    }
    free(pids);
    if (outside > 0)
        return outside;
    if (multiplexer > 0)
        return multiplexer;
    return first;
}

int32_t vq_responsible_pid_in(const char *proc_root, const char *cgroup_root, int32_t pid)
{
    if (pid <= 0)
        return -1;
    int procfd = vq_open_dir(proc_root);
    if (procfd < 0)
        return -1;
    int32_t result = -1;
    char cgroup[4096];
    char other[4096];
    if (read_cgroup(procfd, pid, cgroup, sizeof cgroup) == 0) {
        int32_t candidate = scope_pid(cgroup);
        VQStat st;
        /* The named launcher must still live, in that same scope. */
        if (candidate > 0 && live_stat(procfd, candidate, &st) == 0
            && read_cgroup(procfd, candidate, other, sizeof other) == 0 && strcmp(cgroup, other) == 0)
            result = candidate;
        if (result < 0 && cgroup_root)
            result = unit_launcher(procfd, cgroup_root, cgroup, pid);
    }
    close(procfd);
    return result;
}

int32_t vq_responsible_pid_at(const char *proc_root, int32_t pid)
{
    return vq_responsible_pid_in(proc_root, NULL, pid);
}

int32_t vq_responsible_pid(int32_t pid)
{
    return vq_responsible_pid_in(VQ_PROC_ROOT, "/sys/fs/cgroup", pid);
}
