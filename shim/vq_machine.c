/* Whole-machine counters: memory, swap, CPU ticks, pressure; boot time; own usage. */
#include "vq.h"
#include "vq_internal.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Pressure thresholds. PSI averages are kept in hundredths of a percent, as
 * the kernel prints them with two decimals. */
#define VQ_PSI_FULL_CRITICAL_HUNDREDTHS 1000u /* "full avg10" of 10.00 % */
#define VQ_PSI_SOME_WARNING_HUNDREDTHS 1000u  /* "some avg10" of 10.00 % */
#define VQ_AVAILABLE_CRITICAL_PERCENT 5u      /* MemAvailable below 5 % of MemTotal */
#define VQ_AVAILABLE_WARNING_PERCENT 15u      /* MemAvailable below 15 % of MemTotal */

/* Larger numbers mean worse pressure; pressure_level returns 0, outside this set, when neither
   source could be read. */
#define VQ_PRESSURE_NORMAL 1
#define VQ_PRESSURE_WARNING 2
#define VQ_PRESSURE_CRITICAL 4

/* Indexes both meminfo_keys and the arrays of struct meminfo, so a new entry needs its key at the
   same position in the table, and MI_COUNT must stay last. */
enum {
    MI_TOTAL, MI_FREE, MI_AVAILABLE, MI_INACTIVE, MI_UNEVICTABLE, MI_SUNRECLAIM, MI_KERNEL_STACK,
    MI_PAGE_TABLES, MI_ZSWAP, MI_ZSWAPPED, MI_ACTIVE_FILE, MI_INACTIVE_FILE, MI_SWAP_TOTAL, MI_SWAP_FREE,
    MI_COUNT
};

/* Keys are matched from the start of the line, colon included, so "Inactive:" does not take the
   "Inactive(file):" line. */
static const char *const meminfo_keys[MI_COUNT] = {
    "MemTotal:", "MemFree:", "MemAvailable:", "Inactive:", "Unevictable:", "SUnreclaim:", "KernelStack:",
    "PageTables:", "Zswap:", "Zswapped:", "Active(file):", "Inactive(file):", "SwapTotal:", "SwapFree:",
};

/* Zeroed before the scan; a line the kernel does not print leaves kb at 0, and only has tells that
   from a real 0. */
struct meminfo {
    uint64_t kb[MI_COUNT];
    int has[MI_COUNT];
};

static int meminfo_line(const char *line, size_t length, void *context)
{
    (void)length;
    struct meminfo *mi = context;
    for (int i = 0; i < MI_COUNT; ++i) {
        if (!mi->has[i] && vq_line_number(line, meminfo_keys[i], &mi->kb[i])) {
            mi->has[i] = 1;
            break;
        }
    }
    return 0;
}

/* Counters in pages since boot; one whose line is absent, such as zswpin on a kernel without
   zswap, stays 0. */
struct vmstat {
    uint64_t pswpin, pswpout, zswpin;
};

static int vmstat_line(const char *line, size_t length, void *context)
{
    (void)length;
    struct vmstat *vm = context;
    /* vmstat has no colon after the name, so the space in the key is what keeps a longer name from
       matching. */
    if (!vq_line_number(line, "pswpin ", &vm->pswpin) && !vq_line_number(line, "pswpout ", &vm->pswpout))
        vq_line_number(line, "zswpin ", &vm->zswpin);
    return 0;
}

struct cpu_line {
    int found;
    uint64_t user, nice, system, idle;
};

static int stat_cpu_line(const char *line, size_t length, void *context)
{
    (void)length;
    struct cpu_line *cpu = context;
    /* The space after "cpu" picks the total line and passes over "cpu0", "cpu1" and so on. */
    if (strncmp(line, "cpu ", 4) != 0)
        return 0;
    /* user nice system idle iowait irq softirq steal (later fields absent on old kernels) */
    uint64_t v[8] = { 0 };
    const char *p = line + 4;
    int n = 0;
    for (; n < 8; ++n) {
        while (*p == ' ')
            ++p;
        const char *next = vq_parse_u64(p, &v[n]);
        if (!next)
            break;
        p = next;
    }
    /* Missing later fields stay 0 in v and add nothing. For "cpu 100 5 30 800 20 1 2 3" system
       becomes 30 + 1 + 2 + 3 = 36 and idle 800 + 20 = 820. With fewer than four numbers found
       stays 0. */
    if (n >= 4) {
        cpu->found = 1;
        cpu->user = v[0];
        cpu->nice = v[1];
        cpu->system = v[2] + v[5] + v[6] + v[7];
        cpu->idle = v[3] + v[4];
    }
    return 1;
}

/* "avg10=12.34" -> 1234; the kernel prints two decimals, read without the locale. */
static int parse_avg10(const char *line, uint64_t *hundredths)
{
    const char *p = strstr(line, "avg10=");
    if (!p)
        return 0;
    uint64_t whole = 0, frac = 0;
    p = vq_parse_u64(p + 6, &whole);
    if (!p)
        return 0;
    int digits = 0;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            /* Digits past the second are stepped over without rounding, so 9.999 gives 999 and
               stays below a threshold of 1000. */
            if (digits < 2) {
                frac = frac * 10 + (uint64_t)(*p - '0');
                ++digits;
            }
            ++p;
        }
    }
    /* Pads a short fraction to two places: "12.5" becomes 1250 and "12" becomes 1200. */
    while (digits < 2) {
        frac *= 10;
        ++digits;
    }
    *hundredths = whole * 100 + frac;
    return 1;
}

struct psi {
    int has_some, has_full;
    uint64_t some, full;
};

static int psi_line(const char *line, size_t length, void *context)
{
    (void)length;
    struct psi *psi = context;
    if (strncmp(line, "some ", 5) == 0)
        psi->has_some = parse_avg10(line, &psi->some);
    else if (strncmp(line, "full ", 5) == 0)
        psi->has_full = parse_avg10(line, &psi->full);
    return 0;
}

static int32_t pressure_level(const struct meminfo *mi, int psi_read, const struct psi *psi)
{
    /* A total of 0 counts as no reading; otherwise both percentage tests below would fail and the
       result would be normal instead of unknown. */
    int have_available = mi->has[MI_AVAILABLE] && mi->has[MI_TOTAL] && mi->kb[MI_TOTAL] > 0;
    if (!psi_read && !have_available)
        return 0;
    uint64_t available = mi->kb[MI_AVAILABLE], total = mi->kb[MI_TOTAL];
    /* Either source alone is enough, and critical is tested first because memory below 5 % is also
       below 15 %. The percentage is compared by cross-multiplying: with 16000000 kB in total,
       700000 available gives 70000000 < 80000000, critical, while 2000000 gives 200000000 <
       240000000, a warning only. */
    if ((psi_read && psi->has_full && psi->full >= VQ_PSI_FULL_CRITICAL_HUNDREDTHS)
        || (have_available && available * 100 < total * VQ_AVAILABLE_CRITICAL_PERCENT))
        return VQ_PRESSURE_CRITICAL;
    if ((psi_read && psi->has_some && psi->some >= VQ_PSI_SOME_WARNING_HUNDREDTHS)
        || (have_available && available * 100 < total * VQ_AVAILABLE_WARNING_PERCENT))
        return VQ_PRESSURE_WARNING;
    return VQ_PRESSURE_NORMAL;
}

VQMachine vq_machine_at(const char *proc_root)
{
    VQMachine m;
    memset(&m, 0, sizeof m);
    long page = sysconf(_SC_PAGESIZE);
    m.page_size = page > 0 ? (uint64_t)page : 0;

    int procfd = vq_open_dir(proc_root);
    if (procfd < 0)
        return m;

    struct meminfo mi;
    memset(&mi, 0, sizeof mi);
    /* A file that was read but held no MemTotal counts as unread, because physical comes from that
       line. */
    int meminfo_read = vq_scan_lines_at(procfd, "meminfo", meminfo_line, &mi) == 0 && mi.has[MI_TOTAL];
    struct vmstat vm = { 0, 0, 0 };
    int vmstat_read = vq_scan_lines_at(procfd, "vmstat", vmstat_line, &vm) == 0;

    if (meminfo_read) {
        m.physical = mi.kb[MI_TOTAL] * 1024u;
        if (mi.has[MI_SWAP_TOTAL] && mi.has[MI_SWAP_FREE]) {
            m.swap_valid = 1;
            m.swap_total = mi.kb[MI_SWAP_TOTAL] * 1024u;
            uint64_t swap_free = mi.kb[MI_SWAP_FREE] * 1024u;
            /* Free is capped at the total so that the unsigned subtraction cannot wrap to a huge
               value. */
            m.swap_used = m.swap_total - (swap_free < m.swap_total ? swap_free : m.swap_total);
        }
    }
    /* One flag covers figures from both files, so none of them is filled when either file failed. */
    if (meminfo_read && vmstat_read) {
        m.memory_valid = 1;
        m.free_bytes = mi.kb[MI_FREE] * 1024u;
        /* Kernels before 3.14 have no estimate: count only free memory as available. */
        m.available = (mi.has[MI_AVAILABLE] ? mi.kb[MI_AVAILABLE] : mi.kb[MI_FREE]) * 1024u;
        m.inactive = mi.kb[MI_INACTIVE] * 1024u;
        m.unevictable = (mi.kb[MI_UNEVICTABLE] + mi.kb[MI_SUNRECLAIM] + mi.kb[MI_KERNEL_STACK] + mi.kb[MI_PAGE_TABLES])
                  * 1024u;
        m.compressed = mi.kb[MI_ZSWAP] * 1024u;
        m.compressor_stored = mi.kb[MI_ZSWAPPED] * 1024u;
        m.file_backed = (mi.kb[MI_ACTIVE_FILE] + mi.kb[MI_INACTIVE_FILE]) * 1024u;
        m.swapins = vm.pswpin;
        m.swapouts = vm.pswpout;
        m.decompressions = vm.zswpin;
    }

    struct cpu_line cpu;
    memset(&cpu, 0, sizeof cpu);
    if (vq_scan_lines_at(procfd, "stat", stat_cpu_line, &cpu) == 0 && cpu.found) {
        m.cpu_valid = 1;
        m.cpu_user = cpu.user;
        m.cpu_nice = cpu.nice;
        m.cpu_system = cpu.system;
        m.cpu_idle = cpu.idle;
    }

    /* Pressure stays 0 without meminfo. A kernel without PSI has no pressure/memory file; psi_read
       is then 0 and the level rests on available memory alone. */
    if (meminfo_read) {
        struct psi psi;
        memset(&psi, 0, sizeof psi);
        int psi_read = vq_scan_lines_at(procfd, "pressure/memory", psi_line, &psi) == 0
                       && (psi.has_some || psi.has_full);
        m.pressure = pressure_level(&mi, psi_read, &psi);
    }

    close(procfd);
    return m;
}

VQMachine vq_machine(void)
{
    VQMachine m = vq_machine_at(VQ_PROC_ROOT);
    /* Memory held compressed in RAM: zswap's pool (meminfo) and what zram
     * devices take, as one figure; the words for it say which holds it. */
    if (m.memory_valid) {
        /* Added here because zram is looked up under /sys, while vq_machine_at is given just a
           /proc tree. Without memory_valid the sums would start from zeros that are no readings. */
        VQZram zram = vq_zram_at(VQ_SYS_ROOT);
        m.compressed += zram.used;
        m.compressor_stored += zram.stored;
    }
    return m;
}

int32_t vq_boot_time_at(const char *proc_root, uint64_t *sec, uint64_t *usec)
{
    if (!sec || !usec)
        return VQ_GONE;
    int procfd = vq_open_dir(proc_root);
    if (procfd < 0)
        return VQ_GONE;
    uint64_t btime = 0;
    int rc = vq_read_btime_at(procfd, &btime);
    close(procfd);
    if (rc != 0)
        return VQ_GONE;
    *sec = btime;
    *usec = 0;
    return VQ_OK;
}

int32_t vq_boot_time(uint64_t *sec, uint64_t *usec)
{
    return vq_boot_time_at(VQ_PROC_ROOT, sec, usec);
}

int32_t vq_self_usage(uint64_t *phys_footprint, uint64_t *cpu_ns)
{
    if (!phys_footprint || !cpu_ns)
        return EINVAL;
    int selffd = vq_open_dir(VQ_PROC_ROOT "/self");
    if (selffd < 0)
        return errno ? errno : ENOENT;
    VQStatus status;
    int rc = vq_read_status_at(selffd, &status);
    /* Saved before close, which may itself change errno. */
    int saved = errno;
    close(selffd);
    if (rc != 0)
        return saved ? saved : EIO;

    struct timespec ts;
    /* CPU time of the whole process, all threads, user and system. The outputs are written only
       once both readings succeeded, so a failure leaves them untouched. */
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return errno ? errno : EIO;
    *phys_footprint = vq_status_footprint(&status);
    *cpu_ns = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
    return VQ_OK;
}
