/* Shared /proc and /sys reading: small files, line scans, stat and status. */
#include "vq_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* Reads small kernel text files, mostly through open directory descriptors, and turns them into
   numbers and bounded text. Whole-file readers hand a NUL-terminated buffer to the parsers, while
   longer files go through a line scanner that calls back per line and can stop early. The number
   parsers return the position after the last digit, or NULL, which is how the stat, status and CPU
   list code steps along a line. Nothing is kept between calls; parsed results go into storage the
   caller passes in. */
int vq_open_dir(const char *path)
{
    if (!path || !*path)
        return -1;
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int vq_open_dir_at(int dirfd, const char *name)
{
    if (dirfd < 0)
        return -1;
    return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/* Reads from the descriptor's current position until cap bytes, end of file or a short read, and
   returns the byte count without adding a NUL. A return equal to cap can mean that the file goes
   on. */
ssize_t vq_read_bytes_fd(int fd, char *buf, size_t cap)
{
    if (fd < 0 || !buf)
        return -1;
    size_t have = 0;
    while (have < cap) {
        ssize_t n = read(fd, buf + have, cap - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            explicit_bzero(buf, have); /* a failed read hands back nothing */
            errno = saved;
            return -1;
        }
        if (n == 0)
            break;
        have += (size_t)n;
        /* The files read this way (one-record /proc files, the command line,
         * sysfs attributes, regular files) end at a short read; stopping
         * there saves a system call per file on the hot path. */
        if ((size_t)n < cap - (have - (size_t)n))
            break;
    }
    return (ssize_t)have;
}

ssize_t vq_read_bytes_at(int dirfd, const char *name, char *buf, size_t cap)
{
    if (dirfd < 0 || !buf)
        return -1;
    int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    ssize_t have = vq_read_bytes_fd(fd, buf, cap);
    int saved = errno;
    close(fd);
    errno = saved;
    return have;
}

/* Text form of the read: one byte of cap is held back for the NUL, so a 1024-byte buffer takes at
   most 1023 bytes. A longer file is cut without an error. */
ssize_t vq_read_small_at(int dirfd, const char *name, char *buf, size_t cap)
{
    if (!buf || cap == 0)
        return -1;
    ssize_t n = vq_read_bytes_at(dirfd, name, buf, cap - 1);
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return n;
}

/* Feeds each line, without its newline, to fn; a non-zero return from fn ends the scan. The result
   is 0 both at end of file and after such a stop, so a caller that must know whether a line was
   found records it in context. The text lies in a reused buffer and is valid only during the call. */
int vq_scan_lines_at(int dirfd, const char *name, vq_line_fn fn, void *context)
{
    if (dirfd < 0)
        return -1;
    int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;

    char buf[4096];
    size_t have = 0;
    int skipping = 0; /* inside the tail of a line already delivered cut */
    for (;;) {
        /* One byte is kept free so that a full buffer can still be ended with a NUL. */
        ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        have += (size_t)n;

        size_t start = 0;
        for (;;) {
            char *nl = memchr(buf + start, '\n', have - start);
            if (!nl)
                break;
            size_t len = (size_t)(nl - (buf + start));
            if (!skipping) {
                buf[start + len] = '\0';
                if (fn(buf + start, len, context)) {
                    close(fd);
                    return 0;
                }
            }
            skipping = 0;
            start += len + 1;
        }
        if (start > 0) {
            /* The unfinished line moves to the front so that the next read appends to it; the
               areas can overlap, which memcpy does not allow. */
            memmove(buf, buf + start, have - start);
            have -= start;
        }
        if (have == sizeof buf - 1) {
            /* A line longer than the buffer: hand over its start, drop the rest. */
            if (!skipping) {
                buf[have] = '\0';
                if (fn(buf, have, context)) {
                    close(fd);
                    return 0;
                }
            }
            skipping = 1;
            have = 0;
        }
    }
    /* A last line without a newline still counts, unless it is the tail of one already delivered. */
    if (have > 0 && !skipping) {
        buf[have] = '\0';
        fn(buf, have, context);
    }
    close(fd);
    return 0;
}

/* Accepts decimal digits only: no leading blank, no sign, no empty number. The caller has to check
   what follows the digits, and value stays untouched on failure. The text must end in a non-digit
   such as the NUL, since no length is given. */
const char *vq_parse_u64(const char *text, uint64_t *value)
{
    if (!text || *text < '0' || *text > '9')
        return NULL;
    uint64_t v = 0;
    while (*text >= '0' && *text <= '9') {
        unsigned digit = (unsigned)(*text - '0');
        /* Tested before multiplying, as unsigned overflow would wrap silently. With v at
           1844674407370955161 a digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the
           limit to 1844674407370955160 and is refused. */
        if (v > (UINT64_MAX - digit) / 10)
            return NULL;
        v = v * 10 + digit;
        ++text;
    }
    *value = v;
    return text;
}

const char *vq_parse_i64(const char *text, int64_t *value)
{
    if (!text)
        return NULL;
    int negative = 0;
    if (*text == '-') {
        negative = 1;
        ++text;
    }
    uint64_t magnitude = 0;
    const char *end = vq_parse_u64(text, &magnitude);
    if (!end)
        return NULL;
    if (negative) {
        /* The negative side reaches one further than the positive. A magnitude of 2^63 is mapped
           to INT64_MIN directly because it does not fit int64_t and so cannot be cast and then
           negated. */
        if (magnitude > (uint64_t)INT64_MAX + 1)
            return NULL;
        *value = magnitude == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude;
    } else {
        if (magnitude > (uint64_t)INT64_MAX)
            return NULL;
        *value = (int64_t)magnitude;
    }
    return end;
}

/* Returns 1 when line starts with key and a number follows after blanks. Nothing else may stand
   between them, so key carries its own colon where the file has one; text after the number is
   ignored. */
int vq_line_number(const char *line, const char *key, uint64_t *value)
{
    size_t key_len = strlen(key);
    if (strncmp(line, key, key_len) != 0)
        return 0;
    const char *p = line + key_len;
    while (*p == ' ' || *p == '\t')
        ++p;
    return vq_parse_u64(p, value) != NULL;
}

/* Zeroes out first, and may leave it partly filled when it returns -1. The text needs a NUL or
   other non-digit after length, because the number parsers do not know where it ends. */
int vq_parse_stat(const char *text, size_t length, VQStat *out)
{
    if (!text || !out)
        return -1;
    memset(out, 0, sizeof *out);
    const char *open_paren = memchr(text, '(', length);
    if (!open_paren)
        return -1;
    const char *close_paren = NULL;
    /* The command name may itself hold spaces and parentheses, so the last ')' closes it: in "7
       (a) b) S 1" the name is "a) b". */
    for (const char *p = text + length; p > open_paren + 1;) {
        --p;
        if (*p == ')') {
            close_paren = p;
            break;
        }
    }
    if (!close_paren)
        return -1;

    int64_t pid = 0;
    const char *p = text;
    while (p < open_paren && *p == ' ')
        ++p;
    p = vq_parse_i64(p, &pid);
    if (!p || pid <= 0 || pid > INT32_MAX)
        return -1;
    out->pid = (int32_t)pid;
    vq_copy_text(out->comm, sizeof out->comm, open_paren + 1, (size_t)(close_paren - open_paren - 1));

    /* After ") " come the state and then numeric fields, counted from 4 (ppid). */
    const char *end = text + length;
    p = close_paren + 1;
    if (p >= end || *p != ' ' || p + 2 > end)
        return -1;
    out->state = p[1];
    p += 2;
    /* These fields are required. Each turn takes one blank and one number even for fields that are
       not kept, as position alone tells them apart. */
    for (int field = 4; field <= 22; ++field) {
        if (p >= end || *p != ' ')
            return -1;
        ++p;
        int64_t v = 0;
        const char *next = vq_parse_i64(p, &v);
        if (!next || next > end)
            return -1;
        p = next;
        switch (field) {
        case 4: out->ppid = (int32_t)v; break;
        case 5: out->pgrp = (int32_t)v; break;
        case 7: out->tty_nr = (int32_t)v; break;
        case 8: out->tpgid = (int32_t)v; break;
        case 9: out->flags = (uint64_t)v; break;
        case 10: out->minflt = (uint64_t)v; break;
        case 12: out->majflt = (uint64_t)v; break;
        case 14: out->utime = (uint64_t)v; break;
        case 15: out->stime = (uint64_t)v; break;
        case 19: out->nice = (int32_t)v; break;
        case 22: out->starttime = (uint64_t)v; break;
        default: break;
        }
    }
    /* The rest is optional (older kernels stop earlier) and unsigned, some
     * fields all ones; a field that is not a plain number is passed over. */
    for (int field = 23; field <= 49; ++field) {
        if (p >= end || *p != ' ')
            break;
        ++p;
        uint64_t v = 0;
        const char *next = vq_parse_u64(p, &v);
        if (!next || next > end) {
            v = 0;
            /* Steps over the odd field to the next blank, so that later field numbers stay in
               line; its value counts as 0. */
            while (p < end && *p != ' ')
                ++p;
        } else {
            p = next;
        }
        switch (field) {
        case 23: out->vsize = v; break;
        case 24: out->rss = v; break;
        case 48: out->arg_start = v; break;
        case 49: out->arg_end = v; break;
        default: break;
        }
    }
    return 0;
}

int vq_read_stat_at(int piddir, VQStat *out)
{
    char buf[1024];
    ssize_t n = vq_read_small_at(piddir, "stat", buf, sizeof buf);
    if (n <= 0)
        return -1;
    return vq_parse_stat(buf, (size_t)n, out);
}

ssize_t vq_read_stat_line_fd(int fd, char *buf, size_t cap)
{
    /* From the file's start, wherever an earlier read left it: one system
     * call for a file held open from reading to reading, as the line fits
     * the buffer. */
    if (cap == 0)
        return -1;
    size_t have = 0;
    while (have < cap - 1) {
        ssize_t n = pread(fd, buf + have, cap - 1 - have, (off_t)have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        have += (size_t)n;
        if ((size_t)n < cap - 1 - (have - (size_t)n))
            break;
    }
    if (have == 0)
        return -1;
    buf[have] = '\0';
    return (ssize_t)have;
}

int vq_read_stat_fd(int fd, VQStat *out)
{
    char buf[1024];
    ssize_t n = vq_read_stat_line_fd(fd, buf, sizeof buf);
    if (n <= 0)
        return -1;
    return vq_parse_stat(buf, (size_t)n, out);
}

static int status_line(const char *line, size_t length, void *context)
{
    (void)length;
    VQStatus *st = context;
    /* Most lines are of no interest; the first letter rules them out cheaply. */
    if (line[0] != 'U' && line[0] != 'V' && line[0] != 'R')
        return 0;
    if (strncmp(line, "Uid:", 4) == 0) {
        /* real, effective, saved, filesystem: the effective one counts. */
        const char *p = line + 4;
        uint64_t ids[2] = { 0, 0 };
        /* Two numbers are read only to reach the second: "Uid: 1000 0 0 0" stores 0 as euid. */
        for (int i = 0; i < 2; ++i) {
            while (*p == ' ' || *p == '\t')
                ++p;
            p = vq_parse_u64(p, &ids[i]);
            if (!p)
                return 0;
        }
        /* has_uid tells a real uid 0 from a line that was absent or unreadable, which leaves euid
           at 0 too. */
        if (ids[1] <= UINT32_MAX) {
            st->euid = (uint32_t)ids[1];
            st->has_uid = 1;
        }
        return 0;
    }
    if (vq_line_number(line, "VmRSS:", &st->vm_rss_kb))
        return 0;
    if (vq_line_number(line, "RssAnon:", &st->rss_anon_kb))
        return 0;
    if (vq_line_number(line, "RssShmem:", &st->rss_shmem_kb))
        return 0;
    /* VmSwap is the last line the layer uses: stop there, which also saves
     * reading on to the end of the file. */
    return vq_line_number(line, "VmSwap:", &st->vm_swap_kb);
}

int vq_read_status_at(int piddir, VQStatus *out)
{
    memset(out, 0, sizeof *out);
    return vq_scan_lines_at(piddir, "status", status_line, out);
}

/* Sums kB and returns bytes; vm_rss_kb stays out because it already covers the first two. For 100,
   20 and 4 kB the result is 124 * 1024 = 126976. */
uint64_t vq_status_footprint(const VQStatus *status)
{
    return (status->rss_anon_kb + status->rss_shmem_kb + status->vm_swap_kb) * 1024u;
}

struct btime_scan {
    int found;
    uint64_t value;
};

static int btime_line(const char *line, size_t length, void *context)
{
    (void)length;
    struct btime_scan *scan = context;
    if (strncmp(line, "btime ", 6) != 0)
        return 0;
    scan->found = vq_line_number(line, "btime", &scan->value);
    return 1;
}

int vq_read_btime_at(int procfd, uint64_t *btime)
{
    struct btime_scan scan = { 0, 0 };
    if (vq_scan_lines_at(procfd, "stat", btime_line, &scan) != 0 || !scan.found)
        return -1;
    *btime = scan.value;
    return 0;
}

uint64_t vq_clock_hz(void)
{
    long hz = sysconf(_SC_CLK_TCK);
    return hz > 0 ? (uint64_t)hz : 100u;
}

/* Turns ticks since boot into wall-clock seconds and microseconds. With btime 1000, hz 100 and
   12345 ticks, sec is 1000 + 123 and usec is 45 * 10000 = 450000. */
void vq_start_identity(uint64_t btime, uint64_t ticks, uint64_t hz, uint64_t *sec, uint64_t *usec)
{
    if (hz == 0)
        hz = 100;
    *sec = btime + ticks / hz;
    *usec = (ticks % hz) * (1000000u / hz);
}

uint64_t vq_ticks_to_ns(uint64_t ticks, uint64_t hz)
{
    if (hz == 0)
        hz = 100;
    /* Whole seconds and the remainder are scaled apart to keep the products small: ticks *
       1000000000 would pass 64 bits beyond about 18.4 billion ticks. At 100 Hz, 250 ticks give
       2000000000 + 500000000. */
    return (ticks / hz) * 1000000000u + (ticks % hz) * 1000000000u / hz;
}

ssize_t vq_readlink_at(int dirfd, const char *name, char *buf, size_t cap)
{
    if (!buf || cap == 0)
        return -1;
    buf[0] = '\0';
    if (dirfd < 0)
        return -1;
    ssize_t n = readlinkat(dirfd, name, buf, cap);
    /* readlinkat adds no NUL and cuts silently, so a result that fills the buffer exactly cannot
       be told from a cut one. */
    if (n < 0 || (size_t)n >= cap) {
        /* Unreadable, or too long to hold whole: a cut path would be wrong. */
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return n;
}

int vq_read_cgroup_at(int dirfd, const char *name, char *path, size_t cap)
{
    static const char unified[] = "0::";
    static const char named[] = ":name=systemd:";
    char buf[4096];
    if (!path || cap == 0)
        return -1;
    path[0] = '\0';
    if (vq_read_small_at(dirfd, name, buf, sizeof buf) < 0)
        return -1;
    /* The unified hierarchy's line, else the service manager's own named
     * hierarchy on a machine that mounts only the older controllers: both
     * carry the same slice, service and scope path. */
    const char *fallback = NULL;
    size_t fallback_length = 0;
    for (char *line = buf; line && *line;) {
        char *next = strchr(line, '\n');
        size_t length = next ? (size_t)(next - line) : strlen(line);
        if (next)
            *next++ = '\0';
        /* This line wins wherever it stands, so a fallback found earlier is only remembered while
           the loop goes on. */
        if (strncmp(line, unified, sizeof unified - 1) == 0) {
            vq_copy_text(path, cap, line + sizeof unified - 1, length - (sizeof unified - 1));
            return 0;
        }
        const char *hierarchy = strstr(line, named);
        if (hierarchy && !fallback) {
            fallback = hierarchy + sizeof named - 1;
            fallback_length = length - (size_t)(fallback - line);
        }
        line = next;
    }
    if (!fallback)
        return -1;
    vq_copy_text(path, cap, fallback, fallback_length);
    return 0;
}

void vq_copy_text(char *dst, size_t cap, const char *src, size_t length)
{
    if (!dst || cap == 0)
        return;
    size_t n = length < cap - 1 ? length : cap - 1;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Adds the CPUs of a list such as "0-3,8" to mask and returns how many bits were newly set, here 5
   on a cleared mask. Bits already set are kept and not counted, so the caller clears the mask
   first to get the list's own total. On -1, bits set before the bad text stay. */
int vq_parse_cpulist(const char *text, uint8_t *mask, int mask_bits)
{
    int count = 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    while (*p && *p != '\n') {
        uint64_t first = 0, last = 0;
        p = vq_parse_u64(p, &first);
        if (!p)
            return -1;
        last = first;
        if (*p == '-') {
            p = vq_parse_u64(p + 1, &last);
            if (!p || last < first)
                return -1;
        }
        /* The mask size also ends the loop, so a huge upper number costs no time; CPUs beyond it
           are left out without an error. */
        for (uint64_t cpu = first; cpu <= last && cpu < (uint64_t)mask_bits; ++cpu) {
            if (!(mask[cpu / 8] & (1u << (cpu % 8)))) {
                mask[cpu / 8] |= (uint8_t)(1u << (cpu % 8));
                ++count;
            }
        }
        if (*p == ',')
            ++p;
        else if (*p && *p != '\n' && *p != ' ')
            return -1;
        while (*p == ' ')
            ++p;
    }
    return count;
}

/* Calls fn for each entry made of prefix and a decimal number: with "cpu", "cpu0" passes and
   "cpufreq" does not. A missing folder means no calls. The name belongs to readdir, so fn must
   copy it to keep it. */
void vq_each_numbered(int dirfd, const char *folder, const char *prefix,
                      void (*fn)(const char *name, void *context), void *context)
{
    int fd = openat(dirfd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    size_t length = strlen(prefix);
    struct dirent *ent;
    while ((ent = readdir(dir)) != NULL) {
        uint64_t n = 0;
        const char *end = strncmp(ent->d_name, prefix, length) == 0 ? vq_parse_u64(ent->d_name + length, &n) : NULL;
        if (end && *end == '\0')
            fn(ent->d_name, context);
    }
    closedir(dir);
}
