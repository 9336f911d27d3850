/* The process table: one entry per visible process, read from /proc. */
#include "vq.h"
#include "vq_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

/* Argument areas above this size are not summarised (the redactor's input limit). */
#define VQ_AREA_MAX 65536u
#define VQ_AREA_MIN 4u
/* One byte more than an acceptable command line, so "too big" can be told apart. */
#define VQ_CMDLINE_READ (VQ_AREA_MAX + 1u)
/* Only argument 0 is needed to complete a cut name or spot a user manager. */
#define VQ_ARGV0_READ 4096u
#define VQ_PATH_MAX 4096u
/* Stat files held open between readings (VQProcess.held_stat), at most: half
 * the program's limit on open files, and never more than this. */
#define VQ_HELD_STAT_MAX 16384L
/* The kernel keeps at most this many bytes of a command name. */
#define VQ_COMM_CUT 15u

typedef struct {
    int32_t *items;
    size_t count;
    size_t capacity;
} PidList;

static int pid_list_add(PidList *list, int32_t pid)
{
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 512;
        int32_t *items = realloc(list->items, capacity * sizeof *items);
        if (!items)
            return -1;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = pid;
    return 0;
}

static int pid_list_has(const PidList *list, int32_t pid)
{
    for (size_t i = 0; i < list->count; ++i)
        if (list->items[i] == pid)
            return 1;
    return 0;
}

/* The table's texts (paths and folders) while it is read: offsets into one
 * growing buffer, turned into pointers once the table has its final block.
 * Offset 0 holds the empty text. */
typedef struct {
    char *data;
    size_t length;
    size_t capacity;
} Texts;

static size_t texts_add(Texts *texts, const char *text, size_t length)
{
    if (length == 0)
        return 0;
    size_t needed = texts->length + length + 1;
    if (needed > texts->capacity) {
        size_t capacity = texts->capacity ? texts->capacity : 16384;
        while (capacity < needed)
            capacity *= 2;
        char *data = realloc(texts->data, capacity);
        if (!data)
            return 0; /* out of memory: the text reads as unknown */
        texts->data = data;
        texts->capacity = capacity;
    }
    size_t offset = texts->length;
    memcpy(texts->data + offset, text, length);
    texts->data[offset + length] = '\0';
    texts->length = needed;
    return offset;
}

typedef struct {
    size_t path;
    size_t cwd;
} TextOffsets;

/* The previous table's entries by pid, for carrying identities over. */
typedef struct {
    int32_t pid;
    int32_t index;
} PidIndex;

static int pid_index_order(const void *a, const void *b)
{
    int32_t x = ((const PidIndex *)a)->pid, y = ((const PidIndex *)b)->pid;
    return (x > y) - (x < y);
}

static const VQProcess *find_previous(const PidIndex *index, int32_t count, const VQProcess *previous, int32_t pid)
{
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        if (index[middle].pid == pid)
            return &previous[index[middle].index];
        if (index[middle].pid < pid)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return NULL;
}

static int32_t parse_pid_name(const char *name)
{
    uint64_t v = 0;
    const char *end = vq_parse_u64(name, &v);
    if (!end || *end != '\0' || v == 0 || v > INT32_MAX)
        return 0;
    return (int32_t)v;
}

static int list_pids(int procfd, PidList *out)
{
    int fd = dup(procfd);
    if (fd < 0)
        return -1;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    rewinddir(dir);
    struct dirent *ent;
    while ((ent = readdir(dir)) != NULL) {
        int32_t pid = parse_pid_name(ent->d_name);
        if (pid > 0 && pid_list_add(out, pid) != 0) {
            closedir(dir);
            return -1;
        }
    }
    closedir(dir);
    return 0;
}

static const char *base_name(const char *path, size_t length, size_t *base_length)
{
    const char *base = path;
    for (size_t i = 0; i < length; ++i)
        if (path[i] == '/')
            base = path + i + 1;
    *base_length = length - (size_t)(base - path);
    return base;
}

/* When the kernel cut the command name, the executable's or argument 0's file
 * name carries the whole one: take it when it begins with the cut name. */
static int complete_name(VQProcess *e, const char *comm, const char *path, size_t path_length)
{
    size_t comm_length = strlen(comm);
    size_t base_length = 0;
    const char *base = base_name(path, path_length, &base_length);
    if (base_length <= comm_length || memcmp(base, comm, comm_length) != 0)
        return 0;
    vq_copy_text(e->name, sizeof e->name, base, base_length);
    return 1;
}

static int complete_name_from_exe(VQProcess *e, const char *comm, const char *exe)
{
    static const char deleted[] = " (deleted)"; /* the file was replaced while running */
    size_t deleted_length = sizeof deleted - 1;
    size_t path_length = strlen(exe);
    if (path_length > deleted_length && strcmp(exe + path_length - deleted_length, deleted) == 0)
        path_length -= deleted_length;
    return complete_name(e, comm, exe, path_length);
}

/* A program that sets its title (npm: "npm exec @scope/package /some/dir")
 * writes it over its whole argument area and gives the kernel its first 15
 * bytes as the name. Such a process is named by the title's first word; its
 * other words stay in the redacted argument summary. */
static int complete_name_from_title(VQProcess *e, const char *comm, const char *cmdline, size_t length)
{
    size_t comm_length = strlen(comm);
    const char *nul = memchr(cmdline, '\0', length);
    size_t title_length = nul ? (size_t)(nul - cmdline) : length;
    if (title_length <= comm_length || memcmp(cmdline, comm, comm_length) != 0)
        return 0;
    for (size_t i = title_length; i < length; ++i)
        if (cmdline[i] != '\0')
            return 0; /* real arguments follow: not a title */
    const char *space = memchr(cmdline, ' ', title_length);
    if (!space || space == cmdline)
        return 0;
    vq_copy_text(e->name, sizeof e->name, cmdline, (size_t)(space - cmdline));
    return 1;
}

static int holds_user_flag(const char *cmdline, size_t length)
{
    size_t start = 0;
    while (start < length) {
        const char *nul = memchr(cmdline + start, '\0', length - start);
        size_t arg_length = nul ? (size_t)(nul - (cmdline + start)) : length - start;
        if (arg_length == 6 && memcmp(cmdline + start, "--user", 6) == 0)
            return 1;
        start += arg_length + 1;
    }
    return 0;
}

static int32_t count_arguments(const char *cmdline, size_t length)
{
    int32_t count = 0;
    for (size_t i = 0; i < length; ++i)
        if (cmdline[i] == '\0')
            ++count;
    if (length > 0 && cmdline[length - 1] != '\0')
        ++count; /* a rewritten title may lack its final NUL */
    return count;
}

/* Rebuilds the argument area the redactor reads: argument count, executable
 * path, its NUL, one padding NUL, then the NUL-separated arguments. Returns the
 * area's length, or 0 when it falls outside the accepted sizes. */
static size_t build_area(char *area, size_t capacity, const char *exe, size_t exe_length, const char *cmdline,
                         size_t cmdline_length)
{
    size_t length = sizeof(int32_t) + exe_length + 2 + cmdline_length;
    if (length > capacity || length > VQ_AREA_MAX || length < VQ_AREA_MIN)
        return 0;
    int32_t argc = count_arguments(cmdline, cmdline_length);
    memcpy(area, &argc, sizeof argc);
    size_t offset = sizeof argc;
    memcpy(area + offset, exe, exe_length);
    offset += exe_length;
    area[offset++] = '\0';
    area[offset++] = '\0';
    memcpy(area + offset, cmdline, cmdline_length);
    return length;
}

static void read_io(int piddir, VQProcess *e)
{
    char buf[512];
    if (vq_read_small_at(piddir, "io", buf, sizeof buf) < 0)
        return;
    for (char *line = buf; line && *line;) {
        char *next = strchr(line, '\n');
        if (next)
            *next++ = '\0';
        if (!vq_line_number(line, "read_bytes:", &e->disk_read))
            vq_line_number(line, "write_bytes:", &e->disk_written);
        line = next;
    }
}

/* A script started through a package's link in "node_modules/.bin" (what
 * npx and npm scripts run) names only the link; the package is where the
 * link points. Reads that one link, through the process's own root, for the
 * first few arguments; fixture trees without "root" read the path as is. */
static void origin_from_bin_link(int piddir, const char *cmdline, size_t length, char *origin, size_t cap)
{
    static const char bin[] = "/node_modules/.bin/";
    size_t start = 0;
    for (int i = 0; i < 4 && start < length; ++i) {
        const char *arg = cmdline + start;
        const char *nul = memchr(arg, '\0', length - start);
        size_t arg_length = nul ? (size_t)(nul - arg) : length - start;
        start += arg_length + 1;
        if (i == 0 || arg_length == 0 || arg_length >= VQ_PATH_MAX || arg[0] != '/')
            continue;
        char link[VQ_PATH_MAX];
        memcpy(link, arg, arg_length);
        link[arg_length] = '\0';
        if (!strstr(link, bin))
            continue;
        char target[VQ_PATH_MAX];
        int rootfd = openat(piddir, "root", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ssize_t n = rootfd >= 0 ? readlinkat(rootfd, link + 1, target, sizeof target - 1)
                                : readlink(link, target, sizeof target - 1);
        if (rootfd >= 0)
            close(rootfd);
        if (n <= 0)
            return;
        target[n] = '\0';
        /* A relative target lies beside the link: "../@scope/name/dist/index.js". */
        char joined[2 * VQ_PATH_MAX];
        size_t joined_length;
        if (target[0] == '/') {
            joined_length = (size_t)n;
            memcpy(joined, target, joined_length);
        } else {
            const char *slash = strrchr(link, '/');
            size_t dir = (size_t)(slash - link) + 1;
            memcpy(joined, link, dir);
            memcpy(joined + dir, target, (size_t)n);
            joined_length = dir + (size_t)n;
        }
        vq_package_origin(joined, joined_length, origin, cap);
        return;
    }
}

typedef struct {
    char *cmdline;   /* VQ_CMDLINE_READ bytes */
    char *area;      /* the rebuilt argument area */
    size_t area_capacity;
    char path[VQ_PATH_MAX];
} Scratch;

/* What the reading of one table carries from entry to entry. */
typedef struct {
    int procfd;
    uint64_t btime;
    uint64_t hz;
    uid_t me;
    Scratch *scratch;
    Texts *texts;
    PidList *user_managers;
    const VQProcess *previous;
    const PidIndex *previous_index;
    int32_t previous_count;
    /* Kernel threads to read for their processor time (NULL-terminated), or NULL. */
    const char *const *kernel_threads;
    /* This program's own cgroup path, or NULL. */
    const char *own_cgroup;
    /* Whether stat files may be held open for the next reading (procfs
     * only), and how many this program may hold in all. */
    int hold;
    long hold_budget;
} Reading;

/* The stat files all tables of this program hold open. */
static atomic_long held_stat_files;

/* A file of procfs follows its process: once the process has ended, reading
 * it fails, even if a new process has its pid. A copy of /proc (a test's
 * folder) has no such files, so nothing is held there. */
static int holds_stat_files(int procfd)
{
    struct statfs fs;
    return fstatfs(procfd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

static long held_stat_budget(void)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return VQ_HELD_STAT_MAX;
    long half = (long)(limit.rlim_cur / 2);
    return half < VQ_HELD_STAT_MAX ? half : VQ_HELD_STAT_MAX;
}

static void release_held_stat(int fd)
{
    close(fd);
    atomic_fetch_sub_explicit(&held_stat_files, 1, memory_order_relaxed);
}

/* Whether a kernel thread's name is one of the wanted ones, or one of them
 * followed by "/" and its processor ("idle_inject/3"). */
static int wanted_kernel_thread(const char *const *names, const char *comm)
{
    if (!names)
        return 0;
    for (; *names; ++names) {
        size_t length = strlen(*names);
        if (strncmp(comm, *names, length) == 0 && (comm[length] == '\0' || comm[length] == '/'))
            return 1;
    }
    return 0;
}

/* The earlier reading of the same process (see vq_processes_since), or NULL. */
static const VQProcess *same_process(const Reading *r, int32_t pid, const VQStat *st, uint64_t start_sec,
                                     uint64_t start_usec)
{
    if (!r->previous)
        return NULL;
    const VQProcess *p = find_previous(r->previous_index, r->previous_count, r->previous, pid);
    if (!p || p->kernel_thread || p->start_sec != start_sec || p->start_usec != start_usec)
        return NULL;
    if (strncmp(p->comm, st->comm, sizeof p->comm) != 0)
        return NULL;
    if (p->arg_start != st->arg_start || p->arg_end != st->arg_end)
        return NULL;
    return p;
}

/* Whether a carried reading of this age has to be read again now. */
static int due(uint32_t age)
{
    return age + 1u >= VQ_REREAD_READINGS;
}

/* The age a fresh reading starts at: 0 for a process read again, a share of
 * the interval taken from the pid for one first seen. */
static uint32_t fresh_age(const VQProcess *same, int32_t pid)
{
    return same ? 0u : (uint32_t)pid % VQ_REREAD_READINGS;
}

/* Reads what identifies the process: executable path, completed name,
 * argument summary and origin. Returns the path's length. */
static size_t read_identity(Reading *r, int piddir, const VQStat *st, VQProcess *e, int own, int manager_candidate)
{
    Scratch *scratch = r->scratch;
    ssize_t path_length = vq_readlink_at(piddir, "exe", scratch->path, sizeof scratch->path);
    if (path_length < 0)
        path_length = 0;

    int cut = strlen(st->comm) == VQ_COMM_CUT;
    int named = cut && complete_name_from_exe(e, st->comm, scratch->path);
    ssize_t cmdline_length = -1;
    if (own)
        cmdline_length = vq_read_bytes_at(piddir, "cmdline", scratch->cmdline, VQ_CMDLINE_READ);
    else if ((cut && !named) || manager_candidate)
        cmdline_length = vq_read_bytes_at(piddir, "cmdline", scratch->cmdline, VQ_ARGV0_READ);

    const char *argv0 = NULL;
    size_t argv0_length = 0;
    if (cmdline_length > 0) {
        argv0 = scratch->cmdline;
        const char *nul = memchr(argv0, '\0', (size_t)cmdline_length);
        argv0_length = nul ? (size_t)(nul - argv0) : (size_t)cmdline_length;
    }
    if (cut && !named && argv0)
        named = complete_name(e, st->comm, argv0, argv0_length)
             || complete_name_from_title(e, st->comm, scratch->cmdline, (size_t)cmdline_length);
    if (!named)
        vq_copy_text(e->name, sizeof e->name, st->comm, strlen(st->comm));

    if (manager_candidate && cmdline_length > 0 && holds_user_flag(scratch->cmdline, (size_t)cmdline_length))
        pid_list_add(r->user_managers, e->pid);

    size_t area_length = 0;
    if (own && cmdline_length >= 0 && (size_t)cmdline_length <= VQ_AREA_MAX) {
        const char *exe = scratch->path;
        size_t exe_length = (size_t)path_length;
        if (exe_length == 0 && argv0) {
            exe = argv0;
            exe_length = argv0_length < VQ_PATH_MAX - 1 ? argv0_length : VQ_PATH_MAX - 1;
        }
        area_length = build_area(scratch->area, scratch->area_capacity, exe, exe_length, scratch->cmdline,
                                 (size_t)cmdline_length);
        if (area_length > 0) {
            vq_redact_args_origin(scratch->area, area_length, e->args, sizeof e->args, e->origin,
                                  sizeof e->origin);
            if (e->origin[0] == '\0')
                origin_from_bin_link(piddir, scratch->cmdline, (size_t)cmdline_length, e->origin, sizeof e->origin);
        }
    }

    /* Raw command lines may carry secrets: nothing of them outlives this call. */
    if (cmdline_length > 0)
        explicit_bzero(scratch->cmdline, (size_t)cmdline_length);
    if (area_length > 0)
        explicit_bzero(scratch->area, area_length);
    return (size_t)path_length;
}

/* A process's /proc directory, opened only when a reading needs more than
 * its stat line: most sleeping processes need nothing else, and the stat
 * file alone is one open instead of two. The stat file stays open until the
 * directory is opened, and the directory is taken only if its own "stat" is
 * that very file, so a pid that a new process took in between is never read
 * as the process whose stat line was read. */
typedef struct {
    int procfd;
    int32_t pid;
    int statfd;
    int held;   /* statfd is one of the held files (counted in held_stat_files) */
    int tried;  /* the directory was opened, or failed to be */
    struct stat stat_file;
    int fd; /* -1 until opened */
} PidDir;

static int pid_dir(PidDir *d)
{
    if (d->tried || d->statfd < 0)
        return d->fd;
    d->tried = 1;
    char name[16];
    snprintf(name, sizeof name, "%d", (int)d->pid);
    int fd = vq_open_dir_at(d->procfd, name);
    struct stat again;
    if (fd >= 0
        && (fstatat(fd, "stat", &again, 0) != 0 || again.st_ino != d->stat_file.st_ino
            || again.st_dev != d->stat_file.st_dev)) {
        close(fd);
        fd = -1;
    }
    d->fd = fd;
    return fd;
}

static void close_stat(PidDir *d)
{
    if (d->statfd < 0)
        return;
    if (d->held)
        release_held_stat(d->statfd);
    else
        close(d->statfd);
    d->statfd = -1;
    d->held = 0;
}

static void pid_dir_close(PidDir *d)
{
    close_stat(d);
    if (d->fd >= 0)
        close(d->fd);
}

/* Keeps the entry's stat file open for the next reading, if this program
 * may hold one more; the entry then owns it. */
static void hold_stat(Reading *r, PidDir *d, VQProcess *e)
{
    if (d->statfd < 0 || !r->hold)
        return;
    if (!d->held) {
        if (atomic_load_explicit(&held_stat_files, memory_order_relaxed) >= r->hold_budget)
            return;
        atomic_fetch_add_explicit(&held_stat_files, 1, memory_order_relaxed);
    }
    e->held_stat = d->statfd + 1;
    d->statfd = -1;
    d->held = 0;
}

/* Reads one process into e. Returns 1 when the entry is kept, 0 when the
 * process is skipped, and adds to *denied what could not be read. */
static int read_process(Reading *r, int32_t pid, VQProcess *e, TextOffsets *offsets, int32_t *denied)
{
    PidDir dir = { .procfd = r->procfd, .pid = pid, .statfd = -1, .fd = -1 };
    VQStat st;
    /* The stat file the last reading held for this pid is read again from
     * its start: one system call, where opening it walks the path. It reads
     * only while its own process lives, so a failure means that process
     * ended (and the pid may be another's now): the file is opened afresh. */
    const VQProcess *before =
        r->hold ? find_previous(r->previous_index, r->previous_count, r->previous, pid) : NULL;
    if (before && before->held_stat > 0) {
        dir.statfd = before->held_stat - 1;
        dir.held = 1;
        ((VQProcess *)before)->held_stat = 0; /* this reading's now */
        if (vq_read_stat_fd(dir.statfd, &st) != 0)
            close_stat(&dir);
    }
    if (dir.statfd < 0) {
        char name[32];
        snprintf(name, sizeof name, "%d/stat", (int)pid);
        dir.statfd = openat(r->procfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (dir.statfd < 0) {
            ++*denied; /* gone since it was listed, or hidden */
            return 0;
        }
        if (vq_read_stat_fd(dir.statfd, &st) != 0) {
            ++*denied;
            pid_dir_close(&dir);
            return 0;
        }
    }
    /* Kernel threads are not processes of the table, and neither is a process
     * that has exited and waits only to be reaped: it holds nothing and runs
     * nothing, and counting it as a live parent would misjudge its children.
     * A wanted kernel thread is kept for its processor time alone, flagged. */
    if (st.flags & VQ_PF_KTHREAD) {
        int wanted = wanted_kernel_thread(r->kernel_threads, st.comm);
        if (wanted) {
            e->pid = pid;
            e->ppid = st.ppid;
            e->kernel_thread = 1;
            e->previous = -1;
            vq_start_identity(r->btime, st.starttime, r->hz, &e->start_sec, &e->start_usec);
            e->start_ticks = st.starttime;
            e->rusage_valid = 1;
            e->cpu_ns = vq_ticks_to_ns(st.utime + st.stime, r->hz);
            vq_copy_text(e->comm, sizeof e->comm, st.comm, strlen(st.comm));
            vq_copy_text(e->name, sizeof e->name, st.comm, strlen(st.comm));
            hold_stat(r, &dir, e);
        }
        pid_dir_close(&dir);
        return wanted;
    }
    if (st.state == 'Z' || st.state == 'X') {
        pid_dir_close(&dir);
        return 0;
    }

    /* Every file of the directory has the directory's owner: the task's
     * effective user. */
    if (fstat(dir.statfd, &dir.stat_file) != 0) {
        ++*denied;
        pid_dir_close(&dir);
        return 0;
    }
    const struct stat dir_stat = dir.stat_file;

    e->pid = pid;
    e->ppid = st.ppid;
    e->nice = st.nice;
    vq_start_identity(r->btime, st.starttime, r->hz, &e->start_sec, &e->start_usec);
    e->start_ticks = st.starttime;
    e->tty_foreground = st.tty_nr != 0 && st.tpgid > 0 && st.tpgid == st.pgrp;
    vq_copy_text(e->comm, sizeof e->comm, st.comm, strlen(st.comm));
    e->faults = st.minflt + st.majflt;
    e->vsize = st.vsize;
    e->rss_pages = st.rss;
    e->arg_start = st.arg_start;
    e->arg_end = st.arg_end;
    e->dir_owner = (uint32_t)dir_stat.st_uid;
    e->cpu_ns = vq_ticks_to_ns(st.utime + st.stime, r->hz);

    const VQProcess *same = same_process(r, pid, &st, e->start_sec, e->start_usec);
    e->previous = same ? (int32_t)(same - r->previous) : -1;
    const int ran = !same || same->cpu_ns != e->cpu_ns;

    /* Memory and user: status is the costly file, read only when stat says
     * the memory may have moved, the user may have changed, or it is old. */
    if (same && same->rusage_valid && same->dir_owner == e->dir_owner && same->faults == e->faults
        && same->vsize == e->vsize && same->rss_pages == e->rss_pages
        && !due(same->status_age)) {
        e->uid = same->uid;
        e->rusage_valid = 1;
        e->phys_footprint = same->phys_footprint;
        e->resident = same->resident;
        e->status_age = same->status_age + 1u;
        e->carried |= VQ_CARRIED_MEMORY;
    } else {
        VQStatus status;
        int piddir = pid_dir(&dir);
        if (piddir < 0)
            goto gone;
        if (vq_read_status_at(piddir, &status) == 0 && status.has_uid) {
            e->uid = status.euid;
            e->rusage_valid = 1;
            e->phys_footprint = vq_status_footprint(&status);
            e->resident = status.vm_rss_kb * 1024u;
            e->status_age = fresh_age(same, pid);
        } else {
            /* The directory belongs to the task's effective user. */
            e->uid = e->dir_owner;
            e->cpu_ns = 0;
            ++*denied;
        }
    }

    if (e->rusage_valid) {
        if (!ran && same->rusage_valid) {
            /* No processor time since the last reading, so no reads or
             * writes were issued either: the disk counters stand. The
             * counters are totals, so whatever a sliver of time below one
             * tick did is counted at the next reading that looks. */
            e->disk_read = same->disk_read;
            e->disk_written = same->disk_written;
            e->carried |= VQ_CARRIED_DISK;
        } else {
            int piddir = pid_dir(&dir);
            if (piddir < 0)
                goto gone;
            read_io(piddir, e); /* unreadable for others' processes: disk figures stay 0 */
        }
    }

    int own = e->uid == (uint32_t)r->me;
    /* The user's service manager is recognised by its arguments on every reading. */
    int manager_candidate = strcmp(st.comm, "systemd") == 0 && pid != 1;
    const VQProcess *known = !manager_candidate && same && same->uid == e->uid ? same : NULL;

    if (known) {
        memcpy(e->name, known->name, sizeof e->name);
        memcpy(e->args, known->args, sizeof e->args);
        memcpy(e->origin, known->origin, sizeof e->origin);
        offsets->path = texts_add(r->texts, known->path, strlen(known->path));
        e->carried |= VQ_CARRIED_IDENTITY;
    } else {
        int piddir = pid_dir(&dir);
        if (piddir < 0)
            goto gone;
        size_t path_length = read_identity(r, piddir, &st, e, own, manager_candidate);
        offsets->path = texts_add(r->texts, r->scratch->path, path_length);
    }

    /* A process's unit is given when it starts, so it is carried over with the
     * identity; the guarded calls read it live again before acting. */
    if (own && known) {
        e->system_service = known->system_service;
    } else if (own) {
        int piddir = pid_dir(&dir);
        if (piddir < 0)
            goto gone;
        e->system_service = vq_other_service_at(piddir, "cgroup", r->own_cgroup);
    }

    /* The working folder changes only with a cd, which runs code. */
    if (own) {
        if (known && !ran && !due(known->cwd_age)) {
            offsets->cwd = texts_add(r->texts, known->cwd, strlen(known->cwd));
            e->cwd_age = known->cwd_age + 1u;
            e->carried |= VQ_CARRIED_CWD;
        } else {
            int piddir = pid_dir(&dir);
            if (piddir < 0)
                goto gone;
            ssize_t cwd_length = vq_readlink_at(piddir, "cwd", r->scratch->path, sizeof r->scratch->path);
            if (cwd_length > 0)
                offsets->cwd = texts_add(r->texts, r->scratch->path, (size_t)cwd_length);
            e->cwd_age = fresh_age(known, pid);
        }
    }

    hold_stat(r, &dir, e);
    pid_dir_close(&dir);
    return 1;

gone:
    /* Ended (or its pid taken) since its stat line was read: not a process of
     * this table, and the slot is left clean for the next one. */
    pid_dir_close(&dir);
    memset(e, 0, sizeof *e);
    memset(offsets, 0, sizeof *offsets);
    ++*denied;
    return 0;
}

/* Moves the entries and their texts into one block that a single free()
 * releases, and points each entry at its texts. */
static VQProcess *finish_table(VQProcess *entries, int32_t kept, const TextOffsets *offsets, const Texts *texts)
{
    size_t entries_size = sizeof(VQProcess) * ((size_t)kept + 1);
    size_t texts_size = texts->length;
    VQProcess *table = realloc(entries, entries_size + texts_size);
    if (!table)
        return NULL;
    char *block = (char *)table + entries_size;
    memcpy(block, texts->data, texts_size);
    for (int32_t i = 0; i < kept; ++i) {
        table[i].path = block + offsets[i].path;
        table[i].cwd = block + offsets[i].cwd;
    }
    memset(&table[kept], 0, sizeof table[kept]); /* the zero-filled end marker */
    return table;
}

VQProcess *vq_processes_kernel_since_at(const char *proc_root, const VQProcess *previous, int32_t previous_count,
                                        const char *const *kernel_threads, int32_t *count, int32_t *denied)
{
    int32_t local_count = 0, local_denied = 0;
    if (!count)
        count = &local_count;
    if (!denied)
        denied = &local_denied;
    *count = 0;
    *denied = 0;

    int procfd = vq_open_dir(proc_root);
    if (procfd < 0)
        return NULL;

    /* Without the boot time no identity can be formed; a table of wrong
     * identities would be worse than none. */
    uint64_t btime = 0;
    if (vq_read_btime_at(procfd, &btime) != 0) {
        close(procfd);
        return NULL;
    }

    PidList pids = { NULL, 0, 0 };
    PidList user_managers = { NULL, 0, 0 };
    VQProcess *table = NULL;
    TextOffsets *offsets = NULL;
    PidIndex *previous_index = NULL;
    Texts texts = { NULL, 0, 0 };
    Scratch *scratch = malloc(sizeof *scratch);
    if (scratch) {
        scratch->cmdline = malloc(VQ_CMDLINE_READ);
        scratch->area_capacity = VQ_AREA_MAX;
        scratch->area = malloc(scratch->area_capacity);
    }

    if (!scratch || !scratch->cmdline || !scratch->area || list_pids(procfd, &pids) != 0)
        goto done;
    table = calloc(pids.count + 1, sizeof *table);
    offsets = calloc(pids.count + 1, sizeof *offsets);
    if (previous && previous_count > 0) {
        previous_index = malloc(sizeof *previous_index * (size_t)previous_count);
        if (previous_index) {
            for (int32_t i = 0; i < previous_count; ++i) {
                previous_index[i].pid = previous[i].pid;
                previous_index[i].index = i;
            }
            qsort(previous_index, (size_t)previous_count, sizeof *previous_index, pid_index_order);
        }
    }
    texts.capacity = 16384;
    texts.data = malloc(texts.capacity);
    if (!table || !offsets || !texts.data) {
        free(table);
        table = NULL;
        goto done;
    }
    texts.data[0] = '\0'; /* offset 0: the empty text */
    texts.length = 1;

    char own_cgroup[4096];
    Reading reading = {
        .procfd = procfd,
        .btime = btime,
        .hz = vq_clock_hz(),
        .me = getuid(),
        .scratch = scratch,
        .texts = &texts,
        .user_managers = &user_managers,
        .previous = previous_index ? previous : NULL,
        .previous_index = previous_index,
        .previous_count = previous_index ? previous_count : 0,
        .kernel_threads = kernel_threads,
        .own_cgroup = vq_own_cgroup_at(procfd, own_cgroup, sizeof own_cgroup),
        .hold = holds_stat_files(procfd),
        .hold_budget = held_stat_budget(),
    };
    int32_t kept = 0;
    for (size_t i = 0; i < pids.count; ++i) {
        if (read_process(&reading, pids.items[i], &table[kept], &offsets[kept], denied))
            ++kept;
    }

    /* The user's own service manager starts services and adopts orphans as the
     * init process does for the system: report its children under pid 1. */
    if (user_managers.count > 0) {
        for (int32_t i = 0; i < kept; ++i)
            if (pid_list_has(&user_managers, table[i].ppid))
                table[i].ppid = 1;
    }

    VQProcess *finished = finish_table(table, kept, offsets, &texts);
    if (!finished) {
        memset(&table[kept], 0, sizeof table[kept]);
        vq_free_processes(table);
        table = NULL;
        goto done;
    }
    table = finished;
    *count = kept;

done:
    if (scratch) {
        free(scratch->cmdline); /* zeroed after every use */
        free(scratch->area);
        free(scratch);
    }
    free(texts.data);
    free(offsets);
    free(previous_index);
    free(pids.items);
    free(user_managers.items);
    close(procfd);
    return table;
}

VQProcess *vq_processes_since_at(const char *proc_root, const VQProcess *previous, int32_t previous_count,
                                 int32_t *count, int32_t *denied)
{
    return vq_processes_kernel_since_at(proc_root, previous, previous_count, NULL, count, denied);
}

VQProcess *vq_processes_kernel_since(const VQProcess *previous, int32_t previous_count,
                                     const char *const *kernel_threads, int32_t *count, int32_t *denied)
{
    return vq_processes_kernel_since_at(VQ_PROC_ROOT, previous, previous_count, kernel_threads, count, denied);
}

VQProcess *vq_processes_at(const char *proc_root, int32_t *count, int32_t *denied)
{
    return vq_processes_since_at(proc_root, NULL, 0, count, denied);
}

VQProcess *vq_processes_since(const VQProcess *previous, int32_t previous_count, int32_t *count, int32_t *denied)
{
    return vq_processes_since_at(VQ_PROC_ROOT, previous, previous_count, count, denied);
}

VQProcess *vq_processes(int32_t *count, int32_t *denied)
{
    return vq_processes_at(VQ_PROC_ROOT, count, denied);
}

void vq_free_processes(VQProcess *table)
{
    if (table) {
        /* Up to the zero-filled end marker. */
        for (const VQProcess *e = table; e->pid != 0; ++e)
            if (e->held_stat > 0)
                release_held_stat(e->held_stat - 1);
    }
    free(table);
}
