/* Hardware probes: lid, GPU, per-CPU ticks, hybrid core layout, thermal state. */
#include "vq.h"
#include "vq_internal.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Also the number of bits in the CPU masks, so each takes 256 / 8 = 32 bytes; CPUs numbered 256
   and up are left out of the layout. */
#define VQ_MAX_CPUS 256
#define VQ_MAX_LEVELS 4
#define VQ_MAX_TRIP_POINTS 64

/* Ordered by severity, since the thermal code keeps the worst level by comparing numbers; -1
   stands for unknown. */
#define VQ_THERMAL_NOMINAL 0
#define VQ_THERMAL_FAIR 1
#define VQ_THERMAL_SERIOUS 2
#define VQ_THERMAL_CRITICAL 3

/* ---- small helpers -------------------------------------------------------- */

static int parse_i64_text(const char *text, int64_t *value)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    const char *end = vq_parse_i64(text, value);
    if (!end)
        return 0;
    /* Only whitespace may follow the number, so "42" with a newline is accepted and "42 C" is
       refused. */
    while (*end == ' ' || *end == '\t' || *end == '\n')
        ++end;
    return *end == '\0';
}

static int read_i64_at(int dirfd, const char *name, int64_t *value)
{
    char buf[64];
    if (vq_read_small_at(dirfd, name, buf, sizeof buf) <= 0)
        return 0;
    return parse_i64_text(buf, value);
}

static void trim_end(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r'))
        text[--n] = '\0';
}

static int compare_int(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    /* Subtracting could overflow for values far apart; comparing cannot. */
    return (x > y) - (x < y);
}

static int compare_text(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Names of dirfd's entries, sorted; the caller frees with free_names. */
static char **list_names(int dirfd, size_t *count)
{
    *count = 0;
    /* closedir closes the descriptor it was given, so the listing works on a duplicate and the
       caller's dirfd stays open. Both share one read position: a second listing of the same dirfd
       would carry on at the end, so open the folder afresh for each. */
    int fd = dup(dirfd);
    if (fd < 0)
        return NULL;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return NULL;
    }
    char **names = NULL;
    size_t capacity = 0;
    struct dirent *ent;
    while ((ent = readdir(dir)) != NULL) {
        if (ent->d_name[0] == '.')
            continue;
        if (*count == capacity) {
            size_t grown = capacity ? capacity * 2 : 16;
            /* The result goes into a second pointer so that names survives a failed realloc.
               Running out of memory ends the loop with the names gathered so far, which are still
               sorted and returned. */
            char **bigger = realloc(names, grown * sizeof *bigger);
            if (!bigger)
                break;
            names = bigger;
            capacity = grown;
        }
        char *copy = strdup(ent->d_name);
        if (!copy)
            break;
        names[(*count)++] = copy;
    }
    closedir(dir);
    if (names)
        qsort(names, *count, sizeof *names, compare_text);
    return names;
}

static void free_names(char **names, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        free(names[i]);
    free(names);
}

/* ---- lid ------------------------------------------------------------------ */

int32_t vq_lid_closed_at(const char *proc_root)
{
    int procfd = vq_open_dir(proc_root);
    int lidfd = vq_open_dir_at(procfd, "acpi/button/lid");
    if (procfd >= 0)
        close(procfd);
    if (lidfd < 0)
        return -1;
    size_t count = 0;
    char **names = list_names(lidfd, &count);
    int32_t result = -1;
    /* Stops at the first lid whose state is understood; the names are sorted, so the choice does
       not depend on directory order. */
    for (size_t i = 0; i < count && result < 0; ++i) {
        char path[320];
        char buf[128];
        snprintf(path, sizeof path, "%s/state", names[i]);
        if (vq_read_small_at(lidfd, path, buf, sizeof buf) <= 0 || strncmp(buf, "state:", 6) != 0)
            continue;
        /* Padding may stand before the word, as in "state:      open". Other words leave result at
           -1, and the next lid is tried. */
        const char *p = buf + 6;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (strncmp(p, "closed", 6) == 0)
            result = 1;
        else if (strncmp(p, "open", 4) == 0)
            result = 0;
    }
    free_names(names, count);
    close(lidfd);
    return result;
}

int32_t vq_lid_closed(void)
{
    return vq_lid_closed_at(VQ_PROC_ROOT);
}

/* ---- GPU -------------------------------------------------------------------- */

int *vq_list_drm_cards(int drmfd, size_t *count)
{
    size_t names_count = 0;
    char **names = list_names(drmfd, &names_count);
    int *cards = names_count ? calloc(names_count, sizeof *cards) : NULL;
    *count = 0;
    for (size_t i = 0; cards && i < names_count; ++i) {
        if (strncmp(names[i], "card", 4) != 0)
            continue;
        uint64_t n = 0;
        const char *end = vq_parse_u64(names[i] + 4, &n);
        /* The number must end the name: "card0-HDMI-A-1" parses as 0 but stops at the dash and is
           dropped. The upper limit keeps the cast to int in range. */
        if (end && *end == '\0' && n <= 1000000)
            cards[(*count)++] = (int)n;
    }
    free_names(names, names_count);
    /* The names came sorted as text, with card10 before card2, so the numbers are sorted again. A
       folder with names but no cards yields an array with count 0, so callers must go by count and
       still free it. */
    if (cards)
        qsort(cards, *count, sizeof *cards, compare_int);
    return cards;
}

/* Busy percent of one card: 1 when the file was read (the card qualifies),
 * with *utilization the value when 0..100, else -1. */
static int card_utilization(int carddir, double *utilization)
{
    char buf[64];
    /* Only a failed read disqualifies the card. A malformed or out-of-range value still qualifies
       it, with the load unknown. */
    if (vq_read_small_at(carddir, "device/gpu_busy_percent", buf, sizeof buf) < 0)
        return 0;
    int64_t v = 0;
    *utilization = parse_i64_text(buf, &v) && v >= 0 && v <= 100 ? (double)v : -1.0;
    return 1;
}

static void fill_card(int carddir, VQGPU *gpu)
{
    int64_t v = 0;
    gpu->in_use_bytes = read_i64_at(carddir, "device/mem_info_vram_used", &v) && v >= 0 ? v : -1;
    gpu->alloc_bytes = read_i64_at(carddir, "device/mem_info_vram_total", &v) && v >= 0 ? v : -1;

    char text[256];
    if (vq_read_small_at(carddir, "device/product_name", text, sizeof text) > 0) {
        trim_end(text);
        if (text[0]) {
            vq_copy_text(gpu->model, sizeof gpu->model, text, strlen(text));
            return;
        }
    }
    char link[4096];
    if (vq_readlink_at(carddir, "device/driver", link, sizeof link) > 0) {
        /* The link's last component is the driver's name, so a target such as
           ../../bus/pci/drivers/amdgpu gives amdgpu. */
        const char *slash = strrchr(link, '/');
        const char *driver = slash ? slash + 1 : link;
        vq_copy_text(gpu->model, sizeof gpu->model, driver, strlen(driver));
    }
}

VQGPU vq_gpu_empty(void)
{
    VQGPU gpu;
    memset(&gpu, 0, sizeof gpu);
    gpu.found = 0;
    gpu.core_count = -1;
    gpu.utilization = -1;
    gpu.renderer = -1;
    gpu.tiler = -1;
    gpu.in_use_bytes = -1;
    gpu.alloc_bytes = -1;
    return gpu;
}

void vq_each_drm_card(const char *sys_root, vq_drm_card_fn visit, void *context)
{
    int sysfd = vq_open_dir(sys_root);
    int drmfd = vq_open_dir_at(sysfd, "class/drm");
    if (sysfd >= 0)
        close(sysfd);
    if (drmfd < 0)
        return;
    size_t count = 0;
    int *cards = vq_list_drm_cards(drmfd, &count);
    /* carddir belongs to this loop and is closed after visit returns, so a visitor must not keep
       it. A card whose folder cannot be opened is passed over. */
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "card%d", cards[i]);
        int carddir = vq_open_dir_at(drmfd, name);
        if (carddir < 0)
            continue;
        visit(cards[i], carddir, context);
        close(carddir);
    }
    free(cards);
    close(drmfd);
}

/* Walks the cards in order; calls visit for each that reports a busy percent. */
typedef void (*card_fn)(int carddir, double utilization, void *context);

/* Carries a card_fn and its context through vq_each_drm_card, whose callback has a different
   signature. It lives on each_card's stack, which lasts until the walk has ended. */
struct busy_visit {
    card_fn visit;
    void *context;
};

static void visit_busy_card(int card, int carddir, void *context)
{
    (void)card;
    const struct busy_visit *busy = context;
    double utilization = -1;
    /* Cards without a busy file drop out here, so take_card and max_utilization never see them. */
    if (card_utilization(carddir, &utilization))
        busy->visit(carddir, utilization, busy->context);
}

static void each_card(const char *sys_root, card_fn visit, void *context)
{
    struct busy_visit busy = { visit, context };
    vq_each_drm_card(sys_root, visit_busy_card, &busy);
}

static void take_card(int carddir, double utilization, void *context)
{
    /* Loads of 30, 30 and 75 take the first card, keep it at the second and replace it at the
       third. A first card of unknown load, -1, gives way even to an idle one at 0. The reading is
       emptied before it is refilled so that no model or memory figure of the former card remains. */
    VQGPU *gpu = context;
    /* The first card wins ties; an unknown load never displaces a taken card. */
    if (gpu->found && !(utilization > gpu->utilization))
        return;
    *gpu = vq_gpu_empty();
    gpu->found = 1;
    gpu->utilization = utilization;
    fill_card(carddir, gpu);
}

VQGPU vq_gpu_at(const char *sys_root)
{
    VQGPU gpu = vq_gpu_empty();
    each_card(sys_root, take_card, &gpu);
    return gpu;
}

VQGPU vq_gpu(void)
{
    return vq_gpu_at(VQ_SYS_ROOT);
}

static void max_utilization(int carddir, double utilization, void *context)
{
    (void)carddir;
    double *best = context;
    /* best starts at -1, so an idle card at 0 still counts and -1 remains only when no card gave a
       usable load. */
    if (utilization >= 0 && utilization > *best)
        *best = utilization;
}

double vq_gpu_utilization_at(const char *sys_root)
{
    double best = -1;
    each_card(sys_root, max_utilization, &best);
    return best;
}

double vq_gpu_utilization(void)
{
    return vq_gpu_utilization_at(VQ_SYS_ROOT);
}

/* ---- per-CPU ticks ------------------------------------------------------------ */

struct core_scan {
    VQCoreTicks *ticks;
    int32_t capacity;
    int32_t count;
};

static int core_line(const char *line, size_t length, void *context)
{
    (void)length;
    struct core_scan *scan = context;
    if (strncmp(line, "cpu", 3) != 0)
        return scan->count > 0; /* the cpuN lines come together, first in the file */
    if (line[3] < '0' || line[3] > '9')
        return 0;
    /* The CPU number is skipped and not stored: slots follow the order of the lines, so with cpu1
       offline the ticks of cpu2 land in slot 1. */
    const char *p = line + 3;
    while (*p >= '0' && *p <= '9')
        ++p;
    uint64_t v[8] = { 0 };
    int n = 0;
    for (; n < 8; ++n) {
        while (*p == ' ')
            ++p;
        const char *next = vq_parse_u64(p, &v[n]);
        if (!next)
            break;
        p = next;
    }
    if (n < 4)
        return 0;
    if (scan->ticks && scan->count < scan->capacity) {
        VQCoreTicks *t = &scan->ticks[scan->count];
        /* Keeps the low 32 bits. A difference of two readings taken in uint32_t arithmetic stays
           right across one wrap, for example 5 - 4294967290 = 11. */
        t->user = (uint32_t)v[0];
        t->nice = (uint32_t)v[1];
        t->system = (uint32_t)(v[2] + v[5] + v[6] + v[7]);
        t->idle = (uint32_t)(v[3] + v[4]);
    }
    if (scan->count < INT32_MAX)
        ++scan->count;
    return 0;
}

int32_t vq_core_ticks_at(const char *proc_root, VQCoreTicks *ticks, int32_t capacity)
{
    int procfd = vq_open_dir(proc_root);
    if (procfd < 0)
        return -1;
    struct core_scan scan = { ticks, capacity > 0 ? capacity : 0, 0 };
    int rc = vq_scan_lines_at(procfd, "stat", core_line, &scan);
    close(procfd);
    if (rc != 0 || scan.count == 0)
        return -1;
    /* May exceed capacity, so a caller must read no more than the smaller of the two; asking with
       capacity 0 gives the size needed. */
    return scan.count;
}

int32_t vq_core_ticks(VQCoreTicks *ticks, int32_t capacity)
{
    return vq_core_ticks_at(VQ_PROC_ROOT, ticks, capacity);
}

/* ---- core layout -------------------------------------------------------------- */

enum { KIND_NONE = 0, KIND_P, KIND_M, KIND_E };

static const char *const kind_names[] = { "", "Performance", "Mid", "Efficiency" };

static int read_cpulist_at(int dirfd, const char *name, uint8_t *mask)
{
    char buf[4096];
    if (vq_read_small_at(dirfd, name, buf, sizeof buf) < 0)
        return -1;
    return vq_parse_cpulist(buf, mask, VQ_MAX_CPUS);
}

static int in_mask(const uint8_t *mask, int cpu)
{
    /* Eight CPUs per byte, lowest bit first: CPU 10 is bit 2 of byte 1. The caller must keep cpu
       below VQ_MAX_CPUS. */
    return (mask[cpu / 8] >> (cpu % 8)) & 1;
}

/* Intel hybrid parts list their core types as two PMUs. */
static int intel_kinds(int sysfd, VQCoreLayout *layout, uint8_t *kinds)
{
    uint8_t core[VQ_MAX_CPUS / 8] = { 0 }, atom[VQ_MAX_CPUS / 8] = { 0 };
    int p_count = read_cpulist_at(sysfd, "devices/cpu_core/cpus", core);
    int e_count = read_cpulist_at(sysfd, "devices/cpu_atom/cpus", atom);
    /* Both lists are needed. The layout is untouched before this point, so capacity_kinds can
       still start from the zeroed one. */
    if (p_count < 0 || e_count < 0)
        return 0;
    layout->levels = 2;
    layout->level_cpus[0] = p_count;
    layout->level_cpus[1] = e_count;
    vq_copy_text(layout->level_names[0], sizeof layout->level_names[0], kind_names[KIND_P],
                 strlen(kind_names[KIND_P]));
    vq_copy_text(layout->level_names[1], sizeof layout->level_names[1], kind_names[KIND_E],
                 strlen(kind_names[KIND_E]));
    /* A CPU in both lists becomes performance here although both level counts include it; the
       recount in vq_core_layout_at then differs and the map is withheld. */
    for (int cpu = 0; cpu < VQ_MAX_CPUS; ++cpu)
        kinds[cpu] = in_mask(core, cpu) ? KIND_P : in_mask(atom, cpu) ? KIND_E : KIND_NONE;
    return 1;
}

/* Other hybrid parts tell their core types apart by capacity: the highest is
 * the performance kind, the lowest the efficiency kind, one value between them
 * the mid kind. Returns 1 when the machine is hybrid this way. */
static int capacity_kinds(int sysfd, const uint8_t *online, VQCoreLayout *layout, uint8_t *kinds)
{
    int64_t capacity[VQ_MAX_CPUS];
    int64_t distinct[VQ_MAX_LEVELS];
    int distinct_count = 0;
    for (int cpu = 0; cpu < VQ_MAX_CPUS; ++cpu) {
        capacity[cpu] = -1;
        if (!in_mask(online, cpu))
            continue;
        char name[64];
        snprintf(name, sizeof name, "devices/system/cpu/cpu%d/cpu_capacity", cpu);
        int64_t v = 0;
        if (!read_i64_at(sysfd, name, &v) || v < 0)
            continue;
        capacity[cpu] = v;
        int seen = 0;
        for (int i = 0; i < distinct_count; ++i)
            seen |= distinct[i] == v;
        if (!seen) {
            if (distinct_count == 3)
                return 0; /* more kinds than can be named: no split */
            distinct[distinct_count++] = v;
        }
    }
    if (distinct_count < 2)
        return 0;

    /* Capacities of 1024, 768 and 320 give performance, mid and efficiency; with only 1024 and 320
       no CPU is mid. */
    int64_t high = distinct[0], low = distinct[0];
    for (int i = 1; i < distinct_count; ++i) {
        if (distinct[i] > high)
            high = distinct[i];
        if (distinct[i] < low)
            low = distinct[i];
    }
    int per_kind[4] = { 0, 0, 0, 0 };
    for (int cpu = 0; cpu < VQ_MAX_CPUS; ++cpu) {
        int kind = capacity[cpu] < 0 ? KIND_NONE
                   : capacity[cpu] == high ? KIND_P
                   : capacity[cpu] == low  ? KIND_E
                                           : KIND_M;
        kinds[cpu] = (uint8_t)kind;
        ++per_kind[kind];
    }
    static const int order[] = { KIND_P, KIND_M, KIND_E };
    /* Kinds without a CPU get no level, so the numbers stay dense: two kinds give performance 0
       and efficiency 1. levels must be 0 on entry. */
    for (int i = 0; i < 3; ++i) {
        int kind = order[i];
        if (per_kind[kind] == 0)
            continue;
        int level = layout->levels++;
        layout->level_cpus[level] = per_kind[kind];
        vq_copy_text(layout->level_names[level], sizeof layout->level_names[level], kind_names[kind],
                     strlen(kind_names[kind]));
    }
    return 1;
}

VQCoreLayout vq_core_layout_at(const char *sys_root)
{
    VQCoreLayout layout;
    memset(&layout, 0, sizeof layout);
    for (int i = 0; i < VQ_MAX_CPUS; ++i)
        layout.cpu_level[i] = -1;

    int sysfd = vq_open_dir(sys_root);
    if (sysfd < 0)
        return layout;

    uint8_t online[VQ_MAX_CPUS / 8] = { 0 };
    int logical = read_cpulist_at(sysfd, "devices/system/cpu/online", online);
    layout.logical = logical > 0 ? logical : 0;

    uint8_t kinds[VQ_MAX_CPUS];
    memset(kinds, 0, sizeof kinds);
    /* The PMU lists are tried first; capacities are read only when these do not serve and the
       online list gave at least one CPU. */
    int hybrid = intel_kinds(sysfd, &layout, kinds);
    if (!hybrid && layout.logical > 0)
        hybrid = capacity_kinds(sysfd, online, &layout, kinds);
    close(sysfd);
    if (!hybrid) {
        /* One group of cores: no per-level split, as on a machine without level facts. */
        layout.levels = 0;
        memset(layout.level_cpus, 0, sizeof layout.level_cpus);
        memset(layout.level_names, 0, sizeof layout.level_names);
        return layout;
    }

    /* Every CPU must have a kind, the kinds present must match the levels, and
     * the counts per level must agree; otherwise keep the facts, not the map. */
    int level_of_kind[4] = { -1, -1, -1, -1 };
    int present = 0;
    /* The map covers CPUs 0 to logical - 1, so the numbering must have no gaps. With "0-2,4"
       online and kinds taken from capacities, logical is 4 and CPU 3 has no kind, which ends here
       with valid at 0 but level names and counts kept. */
    for (int cpu = 0; cpu < layout.logical; ++cpu)
        if (kinds[cpu] == KIND_NONE)
            return layout;
    static const int order[] = { KIND_P, KIND_M, KIND_E };
    /* Same order as the level entries were written in, so the numbers assigned here index
       level_cpus and level_names. */
    for (int i = 0; i < 3; ++i) {
        int kind = order[i];
        for (int cpu = 0; cpu < layout.logical; ++cpu) {
            if (kinds[cpu] == kind) {
                level_of_kind[kind] = present++;
                break;
            }
        }
    }
    /* Also ends the case of logical being 0, where no kind is present although intel_kinds named
       two levels. */
    if (present != layout.levels)
        return layout;
    int counted[VQ_MAX_LEVELS] = { 0 };
    for (int cpu = 0; cpu < layout.logical; ++cpu)
        ++counted[level_of_kind[kinds[cpu]]];
    for (int level = 0; level < layout.levels; ++level)
        if (counted[level] != layout.level_cpus[level])
            return layout;
    for (int cpu = 0; cpu < layout.logical; ++cpu)
        layout.cpu_level[cpu] = (int8_t)level_of_kind[kinds[cpu]];
    layout.valid = 1;
    return layout;
}

VQCoreLayout vq_core_layout(void)
{
    return vq_core_layout_at(VQ_SYS_ROOT);
}

/* ---- thermal state ------------------------------------------------------------ */

static int trip_level(const char *type)
{
    /* The comparison is exact, so the caller must strip the trailing newline first. Types not
       named here, such as active, count as nominal even when reached. */
    if (strcmp(type, "critical") == 0)
        return VQ_THERMAL_CRITICAL;
    if (strcmp(type, "hot") == 0)
        return VQ_THERMAL_SERIOUS;
    if (strcmp(type, "passive") == 0)
        return VQ_THERMAL_FAIR;
    return VQ_THERMAL_NOMINAL;
}

/* The zone's level, or -1 when it has no temperature or no usable trip point. */
static int zone_level(int zonefd)
{
    int64_t temp = 0;
    if (!read_i64_at(zonefd, "temp", &temp))
        return -1;
    int level = -1;
    /* The first index without a readable type ends the search, while a point with an unusable
       temperature is only skipped. */
    for (int i = 0; i < VQ_MAX_TRIP_POINTS; ++i) {
        char name[64];
        char type[64];
        snprintf(name, sizeof name, "trip_point_%d_type", i);
        if (vq_read_small_at(zonefd, name, type, sizeof type) < 0)
            break;
        trim_end(type);
        snprintf(name, sizeof name, "trip_point_%d_temp", i);
        int64_t trip = 0;
        /* A trip at or below 0 m°C is a disabled one, not a threshold. */
        if (!read_i64_at(zonefd, name, &trip) || trip <= 0)
            continue;
        /* One usable trip point is enough to turn unknown into nominal, whatever its type. */
        if (level < 0)
            level = VQ_THERMAL_NOMINAL;
        /* Both figures are in thousandths of a degree. At 96000 with passive at 95000, hot at
           100000 and critical at 105000, only passive is reached and the zone is fair. The maximum
           is kept, so the order of the points does not matter. */
        int reached = temp >= trip ? trip_level(type) : VQ_THERMAL_NOMINAL;
        if (reached > level)
            level = reached;
    }
    return level;
}

int32_t vq_thermal_state_at(const char *sys_root)
{
    int sysfd = vq_open_dir(sys_root);
    int thermalfd = vq_open_dir_at(sysfd, "class/thermal");
    if (sysfd >= 0)
        close(sysfd);
    if (thermalfd < 0)
        return -1;
    size_t count = 0;
    char **names = list_names(thermalfd, &count);
    int32_t worst = -1;
    for (size_t i = 0; i < count; ++i) {
        if (strncmp(names[i], "thermal_zone", 12) != 0)
            continue;
        int zonefd = vq_open_dir_at(thermalfd, names[i]);
        if (zonefd < 0)
            continue;
        int level = zone_level(zonefd);
        close(zonefd);
        /* A zone of unknown level, -1, cannot change the result, so worst stays -1 only if no zone
           was usable. */
        if (level > worst)
            worst = level;
    }
    free_names(names, count);
    close(thermalfd);
    return worst;
}

int32_t vq_thermal_state(void)
{
    return vq_thermal_state_at(VQ_SYS_ROOT);
}
