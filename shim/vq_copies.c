/* The running copies of one program: a walk over /proc that reads only each
 * process's executable link, and the rest only of the few that match. Far
 * cheaper than the full process table when all a caller wants to know is
 * whether, and as whom, a given program runs. */
#include "vq.h"
#include "vq_internal.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define VQ_COPY_PATH_MAX 4096u
#define VQ_COPY_ARGS_READ 4096u

/* Whether `pid` is a user's service manager ("systemd --user"), which adopts
 * orphans and starts services as pid 1 does: the process table reports its
 * children under pid 1, and so does this walk. */
static int is_user_manager(int procfd, int32_t pid)
{
    if (pid <= 1)
        return 0;
    char name[16];
    snprintf(name, sizeof name, "%d", (int)pid);
    int piddir = vq_open_dir_at(procfd, name);
    if (piddir < 0)
        return 0;
    int manager = 0;
    VQStat st;
    if (vq_read_stat_at(piddir, &st) == 0 && strcmp(st.comm, "systemd") == 0) {
        char args[VQ_COPY_ARGS_READ];
        ssize_t length = vq_read_bytes_at(piddir, "cmdline", args, sizeof args);
        for (ssize_t start = 0; length > 0 && start < length && !manager;) {
            const char *nul = memchr(args + start, '\0', (size_t)(length - start));
            size_t arg_length = nul ? (size_t)(nul - (args + start)) : (size_t)(length - start);
            manager = arg_length == 6 && memcmp(args + start, "--user", 6) == 0;
            start += (ssize_t)arg_length + 1;
        }
    }
    close(piddir);
    return manager;
}

/* Reads one matching process; 1 when it is a live copy. */
static int read_copy(int procfd, int32_t pid, uint64_t btime, uint64_t hz, VQCopy *out)
{
    char name[16];
    snprintf(name, sizeof name, "%d", (int)pid);
    int piddir = vq_open_dir_at(procfd, name);
    if (piddir < 0)
        return 0;
    VQStat st;
    VQStatus status;
    int ok = vq_read_stat_at(piddir, &st) == 0 && st.state != 'Z' && st.state != 'X'
        && !(st.flags & VQ_PF_KTHREAD) && vq_read_status_at(piddir, &status) == 0 && status.has_uid;
    close(piddir);
    if (!ok)
        return 0;
    out->pid = pid;
    out->ppid = st.ppid;
    out->uid = status.euid;
    vq_start_identity(btime, st.starttime, hz, &out->start_sec, &out->start_usec);
    if (out->ppid != 1 && is_user_manager(procfd, out->ppid))
        out->ppid = 1;
    return 1;
}

int32_t vq_program_copies_at(const char *proc_root, const char *path, VQCopy *copies, int32_t capacity)
{
    if (!path || !*path || capacity < 0 || (capacity > 0 && !copies))
        return -1;
    int procfd = vq_open_dir(proc_root);
    if (procfd < 0)
        return -1;
    uint64_t btime = 0;
    if (vq_read_btime_at(procfd, &btime) != 0) {
        close(procfd);
        return -1;
    }
    int listfd = dup(procfd);
    DIR *dir = listfd >= 0 ? fdopendir(listfd) : NULL;
    if (!dir) {
        if (listfd >= 0)
            close(listfd);
        close(procfd);
        return -1;
    }
    const uint64_t hz = vq_clock_hz();
    const size_t path_length = strlen(path);
    int32_t found = 0;
    char link[VQ_COPY_PATH_MAX];
    char name[32];
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        uint64_t value = 0;
        const char *end = vq_parse_u64(entry->d_name, &value);
        if (!end || *end != '\0' || value == 0 || value > INT32_MAX)
            continue;
        /* Other users' links cannot be read, kernel threads have none: both
         * fail here at the cost of one call. */
        snprintf(name, sizeof name, "%s/exe", entry->d_name);
        ssize_t length = readlinkat(procfd, name, link, sizeof link);
        if (length < 0 || (size_t)length != path_length || memcmp(link, path, path_length) != 0)
            continue;
        VQCopy copy;
        if (!read_copy(procfd, (int32_t)value, btime, hz, &copy))
            continue;
        if (found < capacity)
            copies[found] = copy;
        ++found;
    }
    closedir(dir);
    close(procfd);
    return found;
}

int32_t vq_program_copies(const char *path, VQCopy *copies, int32_t capacity)
{
    return vq_program_copies_at(VQ_PROC_ROOT, path, copies, capacity);
}
