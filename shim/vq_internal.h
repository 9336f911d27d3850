/*
 * Helpers shared by the native layer's sources: small-file reads relative to a
 * directory descriptor, a line scanner for the larger /proc files, the
 * /proc/PID/stat parser and the one start-time identity formula that the
 * process table and every identity check use.
 */
#ifndef KORVANE_VQ_INTERNAL_H
#define KORVANE_VQ_INTERNAL_H

#include "vq.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VQ_PROC_ROOT "/proc"
#define VQ_SYS_ROOT "/sys"

/* The kernel marks its own threads with this task flag (PF_KTHREAD). */
#define VQ_PF_KTHREAD 0x00200000u

/* Opens a directory for openat-style reads; -1 on failure. */
int vq_open_dir(const char *path);
int vq_open_dir_at(int dirfd, const char *name);

/* Reads at most cap - 1 bytes of dirfd/name into buf and NUL-terminates it.
 * Returns the number of bytes read, or -1 when the file cannot be read. */
ssize_t vq_read_small_at(int dirfd, const char *name, char *buf, size_t cap);

/* Reads at most cap bytes (no terminator). Returns the count or -1. */
ssize_t vq_read_bytes_at(int dirfd, const char *name, char *buf, size_t cap);
/* The same from a file already open, which stays open. */
ssize_t vq_read_bytes_fd(int fd, char *buf, size_t cap);

/* Calls fn once per line of dirfd/name (without the newline, NUL-terminated);
 * a line longer than the scanner's buffer is delivered cut to its start. fn
 * returns nonzero to stop early. Returns 0 when the file was read, -1 when it
 * could not be opened or read. */
typedef int (*vq_line_fn)(const char *line, size_t length, void *context);
int vq_scan_lines_at(int dirfd, const char *name, vq_line_fn fn, void *context);

/* Calls fn with each entry of dirfd/folder whose name is prefix + digits
 * ("card0", "gt1", "zram2"). */
void vq_each_numbered(int dirfd, const char *folder, const char *prefix,
                      void (*fn)(const char *name, void *context), void *context);

/* "Key:   1234 kB" style lines: when line starts with key (which includes its
 * colon), parses the first number after it. Returns 1 on a match. */
int vq_line_number(const char *line, const char *key, uint64_t *value);

/* Parses a non-negative decimal number; returns a pointer past it, or NULL. */
const char *vq_parse_u64(const char *text, uint64_t *value);
const char *vq_parse_i64(const char *text, int64_t *value);

/* The fields of /proc/PID/stat the layer uses. */
typedef struct VQStat {
    int32_t pid;
    char comm[64];
    char state;
    int32_t ppid;
    int32_t pgrp;
    int32_t tty_nr;
    int32_t tpgid;
    uint64_t flags;
    uint64_t minflt;
    uint64_t majflt;
    uint64_t utime;
    uint64_t stime;
    int32_t nice;
    uint64_t starttime;
    /* The fields below are 0 when the text stops short of them; the argument
     * block's addresses also when the reader may not look into the process. */
    uint64_t vsize; /* bytes */
    uint64_t rss;   /* resident pages */
    uint64_t arg_start;
    uint64_t arg_end;
} VQStat;

/* Parses the text of /proc/PID/stat (NUL-terminated at length). The command name sits in parentheses and
 * may itself hold spaces and ")", so the fields resume after the last ")".
 * Returns 0 on success, -1 on malformed text. */
int vq_parse_stat(const char *text, size_t length, VQStat *out);

/* Reads and parses <pid dir>/stat. 0 or -1. */
int vq_read_stat_at(int piddir, VQStat *out);
/* Reads and parses an open stat file from its start. 0 or -1. */
int vq_read_stat_fd(int fd, VQStat *out);
/* Reads an open stat file's line from its start into buf (NUL-terminated,
 * at most cap - 1 bytes). Its length, or -1. */
ssize_t vq_read_stat_line_fd(int fd, char *buf, size_t cap);

/* The status fields the layer uses; has_* say which lines were present. */
typedef struct VQStatus {
    int has_uid;
    uint32_t euid;
    uint64_t vm_rss_kb;
    uint64_t rss_anon_kb;
    uint64_t rss_shmem_kb;
    uint64_t vm_swap_kb;
} VQStatus;

/* Reads <pid dir>/status. 0 when read, -1 when unreadable. */
int vq_read_status_at(int piddir, VQStatus *out);

/* Footprint in bytes from a status reading: anonymous + shared memory + swap. */
uint64_t vq_status_footprint(const VQStatus *status);

/* btime of <proc root>/stat. 0 or -1. */
int vq_read_btime_at(int procfd, uint64_t *btime);

/* Clock ticks per second of the /proc tick counters (never 0). */
uint64_t vq_clock_hz(void);

/* The identity start time of a process: btime + ticks / hz seconds, and the
 * rest in microseconds. Integer only, so every program derives the same value. */
void vq_start_identity(uint64_t btime, uint64_t ticks, uint64_t hz, uint64_t *sec, uint64_t *usec);

/* Ticks to nanoseconds without overflowing the intermediate product. */
uint64_t vq_ticks_to_ns(uint64_t ticks, uint64_t hz);

/* The package a file path lies in, "<...>/node_modules/[@scope/]name/...",
 * into origin as the redactor derives it; its length, 0 when none. */
size_t vq_package_origin(const char *path, size_t length, char *origin, size_t origin_capacity);

/* readlinkat into buf (NUL-terminated, empty on failure). Returns the length or -1. */
ssize_t vq_readlink_at(int dirfd, const char *name, char *buf, size_t cap);

/* The control-group path of a process from its cgroup file (dirfd/name,
 * "<pid>/cgroup" under /proc or "cgroup" under a pid folder): the unified
 * hierarchy's, else the service manager's named one. 0, or -1 when neither
 * line is there. */
int vq_read_cgroup_at(int dirfd, const char *name, char *path, size_t cap);

/* Whether the process whose cgroup file is dirfd/name runs in a service of
 * the system's service manager other than the one own (this program's
 * cgroup path, or NULL) lies in; see vq_system_service_cgroup. */
int vq_other_service_at(int dirfd, const char *name, const char *own);

/* This program's own cgroup path from <proc>/self/cgroup into buf: buf, or
 * NULL when unreadable (fixture trees have no "self"). */
const char *vq_own_cgroup_at(int procfd, char *buf, size_t cap);

/* Card numbers of <drm>/card<N> (connector entries such as card0-HDMI-A-1
 * are not cards), ascending; the caller frees the array. NULL when none. */
int *vq_list_drm_cards(int drmfd, size_t *count);

/* Calls visit(card number, open card folder, context) for each
 * <sys>/class/drm/card<N> in ascending order; the folder is closed after. */
typedef void (*vq_drm_card_fn)(int card, int carddir, void *context);
void vq_each_drm_card(const char *sys_root, vq_drm_card_fn visit, void *context);

/* A reading that found no graphics device: every figure unknown (-1). */
VQGPU vq_gpu_empty(void);

/* Copies src into dst of capacity cap, cut and NUL-terminated. */
void vq_copy_text(char *dst, size_t cap, const char *src, size_t length);

/* Parses a cpulist such as "0-3,8,10-11". Sets bits in mask (of mask_bits
 * bits, out-of-range CPUs ignored) and returns the number of CPUs listed
 * within range, or -1 on malformed text. */
int vq_parse_cpulist(const char *text, uint8_t *mask, int mask_bits);

/* vq_responsible_pid over another /proc tree and control-group tree (fixture
 * trees in tests): the launcher is also looked for in the process's unit when
 * the unit's name does not carry its pid. A NULL cgroup_root looks at the
 * name only, as vq_responsible_pid_at does. */
int32_t vq_responsible_pid_in(const char *proc_root, const char *cgroup_root, int32_t pid);

#ifdef __cplusplus
}
#endif

#endif
