/*
 * The native layer: machine counters, the process table, argument redaction,
 * hardware probes and guarded process control, read straight from the Linux
 * kernel (/proc, /sys). Plain C records and functions, no state of its own
 * beyond what each call needs. Every function is safe to call from any thread.
 *
 * Result codes of the functions that act on a process:
 *   0 done, 1 refused (protected or not ours), 3 gone or changed,
 *   16 target stopped, 22 bad argument, 35 priority changed meanwhile,
 *   37 already lowered, any other value: the failing call's errno.
 */
#ifndef KORVANE_VQ_H
#define KORVANE_VQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VQ_OK = 0,
    VQ_REFUSED = 1,
    VQ_GONE = 3,
    VQ_STOPPED = 16,
    VQ_BAD_ARGUMENT = 22,
    VQ_PRIORITY_CHANGED = 35,
    VQ_ALREADY_LOWERED = 37
};

/* ---- Machine counters and process table ---------------------------------- */

typedef struct VQMachine {
    uint64_t physical;
    uint64_t free_bytes;
    /* What the kernel can hand out without swapping: free memory plus the
     * cache and slab it can reclaim at once (MemAvailable). Physical minus
     * this is the memory in use. */
    uint64_t available;
    uint64_t inactive;
    uint64_t unevictable;
    uint64_t compressed;
    uint64_t purgeable;
    uint64_t swap_used;
    uint64_t swap_total;
    uint64_t swapouts;
    uint64_t swapins;
    uint64_t page_size;
    uint64_t compressor_stored;
    uint64_t file_backed;
    uint64_t decompressions;
    uint64_t cpu_user;
    uint64_t cpu_system;
    uint64_t cpu_idle;
    uint64_t cpu_nice;
    int32_t memory_valid;
    int32_t cpu_valid;
    int32_t swap_valid;
    int32_t pressure; /* 1 normal, 2 warning, 4 critical, 0 unreadable */
} VQMachine;

typedef struct VQProcess {
    int32_t pid;
    int32_t ppid;
    int32_t nice;
    uint32_t uid;
    uint64_t start_sec;
    uint64_t start_usec;
    /* The kernel's start time in clock ticks since boot. Unlike start_sec,
     * which is boot time plus these ticks, it never moves when the wall
     * clock is stepped. */
    uint64_t start_ticks;
    uint64_t cpu_ns;
    uint64_t phys_footprint;
    uint64_t resident;
    uint64_t disk_read;
    uint64_t disk_written;
    int32_t rusage_valid;
    int32_t tty_foreground;
    /* A kernel thread, read for its processor time alone (see
     * vq_processes_kernel_since): no user, memory, path or arguments. */
    int32_t kernel_thread;
    /* 1 when the process runs in a service of the system's service manager
     * (vq_system_service_cgroup); read for the caller's own processes only,
     * since nothing of another user's may be acted on anyway. */
    int32_t system_service;
    /* Executable path and working folder, never NULL ("" when unknown). In a
     * table of this layer they point into the table's own block and live as
     * long as the table. */
    const char *path;
    const char *cwd;
    /* The kernel's process name as read, so the next reading notices a
     * process that renamed itself. */
    char comm[16];
    char name[256];
    char args[512];
    char origin[128];
    /* Where the same process stood in the previous table handed to the
     * reading (vq_processes_since), or -1: first sighting, or no such table. */
    int32_t previous;
    /* What was carried over from that entry instead of read again (VQ_CARRIED_*). */
    int32_t carried;
    /* What the next reading compares to decide what it must read again. */
    uint64_t faults;     /* minor plus major page faults */
    uint64_t vsize;      /* virtual size, bytes */
    uint64_t rss_pages;  /* resident pages as stat gives them */
    uint64_t arg_start;  /* the argument block's addresses: exec moves them */
    uint64_t arg_end;
    uint32_t dir_owner;  /* owner of the /proc directory when status was read */
    uint32_t status_age; /* readings since status, and since the working folder, were read */
    uint32_t cwd_age;
    /* The process's stat file, kept open for the next reading, plus one (0:
     * none). The next reading that is handed this table takes it over;
     * vq_free_processes closes those left. */
    int32_t held_stat;
} VQProcess;

/* Bits of VQProcess.carried. */
enum {
    VQ_CARRIED_IDENTITY = 1, /* path, name, args, origin */
    VQ_CARRIED_MEMORY = 2,   /* uid, footprint, resident (status not read) */
    VQ_CARRIED_CWD = 4,
    VQ_CARRIED_DISK = 8
};

/* A carried status or working folder is read again at the latest at this
 * many readings, whatever else says it is unchanged. A process first seen
 * starts at an age taken from its pid, so these reads spread evenly over the
 * readings instead of falling on one. */
#define VQ_REREAD_READINGS 12u

VQMachine vq_machine(void);
VQProcess *vq_processes(int32_t *count, int32_t *denied);
void vq_free_processes(VQProcess *table);

/* The next reading after `previous` (a table of this layer, still allocated,
 * or NULL). stat is read for every process; the rest only when stat says it
 * may have changed. A process is the same one as in `previous` when its pid,
 * start time and kernel name are unchanged and, where the reader may see
 * them, so are its argument block's addresses (an exec keeps the pid and the
 * start time but maps a new argument block). For the same process:
 *  - identity (executable path, completed name, argument summary, origin)
 *    is carried over when its user is unchanged too;
 *  - status (user, footprint, resident size) is read again only when the
 *    page-fault counts, virtual size or resident pages moved, the /proc
 *    directory changed owner (a change of user makes the process
 *    non-dumpable or dumpable again), or at its VQ_REREAD_READINGS-th reading;
 *  - io is read again only when the process used processor time;
 *  - the working folder is read again only when the process used processor
 *    time (a cd runs code) or at its VQ_REREAD_READINGS-th reading.
 * Counters, parent, nice and terminal come from stat on every reading. The
 * stat files `previous` holds open (held_stat) pass to the new table, which
 * is the only change made to `previous`. */
VQProcess *vq_processes_since(const VQProcess *previous, int32_t previous_count, int32_t *count,
                              int32_t *denied);

/* The same, and also the kernel threads named in `kernel_threads` (a
 * NULL-terminated list; a name matches the thread of that name and the
 * per-processor threads "name/N"), flagged kernel_thread. Kernel threads are
 * not processes: nothing can quit, lower or own them, but some do work the
 * user feels (reclaiming memory, idling the processor to cool it), and their
 * processor time is what tells of it. NULL reads no kernel thread. */
VQProcess *vq_processes_kernel_since(const VQProcess *previous, int32_t previous_count,
                                     const char *const *kernel_threads, int32_t *count, int32_t *denied);

/* Same readings from another /proc tree (fixture trees in tests). */
VQMachine vq_machine_at(const char *proc_root);
VQProcess *vq_processes_at(const char *proc_root, int32_t *count, int32_t *denied);
VQProcess *vq_processes_since_at(const char *proc_root, const VQProcess *previous, int32_t previous_count,
                                 int32_t *count, int32_t *denied);
VQProcess *vq_processes_kernel_since_at(const char *proc_root, const VQProcess *previous, int32_t previous_count,
                                        const char *const *kernel_threads, int32_t *count, int32_t *denied);

/* The running copies of one program: the live processes (zombies left out)
 * whose executable link reads exactly `path`, with the same pid, parent and
 * start identity as the process table gives them, in /proc order. Only the
 * caller's own processes (and, for a privileged caller, others') can match,
 * as only their links can be read. Fills at most `capacity` entries and
 * returns how many copies there are, or -1 when /proc cannot be read. */
typedef struct VQCopy {
    int32_t pid;
    int32_t ppid;
    uint32_t uid;
    uint64_t start_sec;
    uint64_t start_usec;
} VQCopy;

int32_t vq_program_copies(const char *path, VQCopy *copies, int32_t capacity);
int32_t vq_program_copies_at(const char *proc_root, const char *path, VQCopy *copies, int32_t capacity);

/* Boot time from /proc/stat "btime". 0 on success, 3 when unreadable. */
int32_t vq_boot_time(uint64_t *sec, uint64_t *usec);
int32_t vq_boot_time_at(const char *proc_root, uint64_t *sec, uint64_t *usec);

/* The calling program's own footprint and CPU time. 0 on success, else errno. */
int32_t vq_self_usage(uint64_t *phys_footprint, uint64_t *cpu_ns);

/* ---- Command-line redaction ---------------------------------------------- */

/* `area` is the argument area: a native int32 argument count, the executable
 * path and its NUL, padding NULs, then the arguments, each NUL-terminated. */
size_t vq_redact_args_origin(const char *area, size_t length, char *summary, size_t summary_capacity,
                             char *origin, size_t origin_capacity);
size_t vq_redact_args(const char *area, size_t length, char *summary, size_t summary_capacity);

/* ---- Hardware probes ----------------------------------------------------- */

typedef struct VQCoreTicks {
    uint32_t user;
    uint32_t system;
    uint32_t idle;
    uint32_t nice;
} VQCoreTicks;

typedef struct VQGPU {
    int32_t found;
    int32_t core_count;
    double utilization;
    double renderer;
    double tiler;
    int64_t in_use_bytes;
    int64_t alloc_bytes;
    char model[64];
} VQGPU;

typedef struct VQCoreLayout {
    int32_t logical;
    int32_t levels;
    int32_t valid;
    int32_t level_cpus[4];
    char level_names[4][32];
    int8_t cpu_level[256];
} VQCoreLayout;

int32_t vq_lid_closed(void);
VQGPU vq_gpu(void);
double vq_gpu_utilization(void);
int32_t vq_core_ticks(VQCoreTicks *ticks, int32_t capacity);
VQCoreLayout vq_core_layout(void);

/* A reader of every graphics processor the machine tells about without
 * privileges: the amdgpu busy percent (as vq_gpu), Intel's i915 and xe
 * idle-residency counters, and NVIDIA devices through the vendor's management
 * library, loaded at run time when it is installed (no library, no NVIDIA
 * reading). The busiest device is taken, the first one on a tie, as vq_gpu
 * does. Intel's load is a rate between two readings, so the reader keeps the
 * previous counters: one reader per sampling loop, used from one thread at a
 * time. sys_root NULL is "/sys"; nvml_library NULL is the library's usual
 * name through the loader's search, "" reads no NVIDIA device. */
typedef struct VQGPUReader VQGPUReader;
VQGPUReader *vq_gpu_reader_new(const char *sys_root, const char *nvml_library);
void vq_gpu_reader_free(VQGPUReader *reader);
/* One reading now, or at a given monotonic time in milliseconds (tests). */
VQGPU vq_gpu_read(VQGPUReader *reader);
VQGPU vq_gpu_read_at(VQGPUReader *reader, uint64_t monotonic_ms);

/* Thermal state from the thermal zones: 0 nominal, 1 fair, 2 serious,
 * 3 critical, -1 unavailable. */
int32_t vq_thermal_state(void);

/* The same probes over other /proc and /sys trees (fixture trees in tests). */
int32_t vq_lid_closed_at(const char *proc_root);
VQGPU vq_gpu_at(const char *sys_root);
double vq_gpu_utilization_at(const char *sys_root);
int32_t vq_core_ticks_at(const char *proc_root, VQCoreTicks *ticks, int32_t capacity);
VQCoreLayout vq_core_layout_at(const char *sys_root);
int32_t vq_thermal_state_at(const char *sys_root);

/* ---- Guarded process control --------------------------------------------- */

/* The one rule for which processes this program may signal, pause or
 * reprioritise: never pid 1 of this pid namespace (the system's init, or a
 * container's), the program itself, another user's process, a kernel thread,
 * a service of the system's service manager, or a program without a path or
 * inside the system's own folders. Low pids as such are no sign of a system
 * process: in a container or toolbox the user's own servers have them. 1 when
 * allowed, else 0. Pure: the callers pass what they know of the process. */
int32_t vq_may_control(int32_t pid, uint32_t uid, const char *path, int32_t kernel_thread, int32_t system_service,
                       uint32_t caller_uid, int32_t caller_pid);

/* 1 when a control-group path (as /proc/PID/cgroup gives it) places the
 * process in a unit of the system's service manager: "/init.scope", or a
 * ".service" unit under "/system.slice/". Containers' scopes and everything
 * under "/user.slice/" are not, and neither is the unit that `own` (this
 * program's own path, may be NULL) lies in: a service that runs this program
 * runs its other processes as its own. */
int32_t vq_system_service_cgroup(const char *cgroup, const char *own);

int32_t validate_target_ex(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid,
                           const char *path, int32_t check_path, int32_t *stopped);
int32_t vq_terminate(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path);
int32_t vq_hold(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path,
                int32_t resume);
int32_t vq_lower_priority(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid,
                          const char *path);
int32_t vq_set_priority(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid, const char *path,
                        int32_t expected_nice, int32_t new_nice);
int32_t vq_set_background(int32_t pid, uint64_t start_sec, uint64_t start_usec, uint32_t uid,
                          const char *path, uint32_t on);
int32_t vq_process_state(int32_t pid, uint64_t start_sec, uint64_t start_usec);
int32_t vq_process_alive(int32_t pid, uint64_t start_sec, uint64_t start_usec);
int32_t vq_process_start(int32_t pid, uint64_t *start_sec, uint64_t *start_usec);
int32_t vq_cancel_own(int32_t pid, uint64_t start_sec, uint64_t start_usec);
int32_t vq_responsible_pid(int32_t pid);

/* The same over another /proc tree (fixture trees in tests). */
int32_t vq_responsible_pid_at(const char *proc_root, int32_t pid);

/* A recorded start: seconds and microseconds since 1970 (boot time plus the
 * start ticks) and the start ticks since boot. When ticks is nonzero the live
 * process is matched by its ticks, which a step of the wall clock cannot
 * move; 0 (records made before the ticks were kept) matches by the seconds
 * and microseconds, as the functions above do. */
typedef struct VQStart {
    uint64_t sec;
    uint64_t usec;
    uint64_t ticks;
} VQStart;

/* The guarded control and identity calls with a VQStart, over another /proc
 * tree (NULL: the real one). Signals still go to the real process of that
 * pid, through its handle. */
int32_t validate_target_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                           int32_t check_path, int32_t *stopped);
int32_t vq_terminate_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path);
int32_t vq_hold_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                   int32_t resume);
int32_t vq_lower_priority_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path);
int32_t vq_set_priority_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid, const char *path,
                           int32_t expected_nice, int32_t new_nice);
int32_t vq_set_background_at(const char *proc_root, int32_t pid, VQStart start, uint32_t uid,
                             const char *path, uint32_t on);
int32_t vq_process_state_at(const char *proc_root, int32_t pid, VQStart start);
/* The start of a process of this user, ticks included. */
int32_t vq_process_start_at(const char *proc_root, int32_t pid, VQStart *start);
int32_t vq_cancel_own_at(const char *proc_root, int32_t pid, VQStart start);

/* Starts `path` with `argv` as a process of its own session (standard
 * streams on /dev/null, no child of the caller, no descriptor of the caller's
 * kept) that waits, before it runs the program, until vq_gate_release(gate, 1)
 * lets it. Releasing with 0, or the caller's end, ends it without running the
 * program. 0 with `pid` and `gate` set, else the system error number. */
int32_t vq_spawn_gated(const char *path, char *const argv[], int32_t *pid, int32_t *gate);
int32_t vq_gate_release(int32_t gate, int32_t run);

/* Memory the kernel keeps compressed in RAM: zram devices and zswap. */
/* Summed over the zram devices (/sys/block/zramN/mm_stat, in bytes): the
 * data written to them (orig_data_size), its compressed size
 * (compr_data_size) and the RAM they take for it, overhead included
 * (mem_used_total). devices counts those whose mm_stat could be read; all
 * zero where there are none. */
typedef struct VQZram {
    int32_t devices;
    uint64_t stored;
    uint64_t compressed;
    uint64_t used;
} VQZram;

/* sys_root NULL is "/sys". */
VQZram vq_zram_at(const char *sys_root);

/* 1 when zswap is switched on (/sys/module/zswap/parameters/enabled reads
 * Y), else 0. sys_root NULL is "/sys". */
int32_t vq_zswap_enabled_at(const char *sys_root);

#ifdef __cplusplus
}
#endif

#endif
