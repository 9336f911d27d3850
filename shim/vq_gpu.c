/* GPU readings over time: the amdgpu busy percent (vq_gpu), Intel's i915 and
 * xe idle-residency counters, and NVIDIA devices through the vendor's
 * management library, loaded at run time when it is installed. */
#include "vq.h"
#include "vq_internal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define VQ_GPU_COUNTERS 32
#define VQ_NVIDIA_DEVICES 16
/* Readings closer together than this keep the last figure: residency is
 * counted in whole milliseconds. */
#define VQ_GPU_MIN_SPAN_MS 500

/* ---- Intel ------------------------------------------------------------------------
 *
 * Neither i915 nor xe publishes an engine busy figure in sysfs (that takes the
 * perf interface, which is closed to ordinary users by default). What both
 * publish, readable by everyone, is how long each graphics tile ("GT") has
 * spent in its idle power state, in milliseconds since boot:
 *   i915: <card>/gt/gt<N>/rc6_residency_ms (older kernels: <card>/power/rc6_residency_ms)
 *   xe:   <card>/device/tile<T>/gt<N>/gtidle/idle_residency_ms
 * The share of wall time a GT was not idle between two readings is its load;
 * a card's load is its busiest GT's (a media GT may be busy decoding while the
 * render GT idles). With the idle state turned off (i915's power/rc6_enable 0)
 * the counter stands still and says nothing, so no load is given. */

typedef struct {
    int card;
    char file[96]; /* relative to the card's folder */
    uint64_t residency_ms;
    uint64_t at_ms;
    double load; /* -1 until two readings span enough time */
} IdleCounter;

struct VQGPUReader {
    char sys_root[4096];
    /* NVIDIA: the library's path or name; empty reads no NVIDIA device. */
    char nvml_library[4096];
    int nvml_tried;
    void *nvml;
    int (*nvml_init)(void);
    int (*nvml_shutdown)(void);
    int (*nvml_count)(unsigned int *);
    int (*nvml_handle)(unsigned int, void **);
    int (*nvml_utilization)(void *, void *);
    int (*nvml_memory)(void *, void *);
    int (*nvml_name)(void *, char *, unsigned int);
    IdleCounter counters[VQ_GPU_COUNTERS];
    int counter_count;
};

static int intel_driver(int carddir, char *driver, size_t cap)
{
    char link[4096];
    if (vq_readlink_at(carddir, "device/driver", link, sizeof link) <= 0)
        return 0;
    const char *slash = strrchr(link, '/');
    const char *name = slash ? slash + 1 : link;
    if (strcmp(name, "i915") != 0 && strcmp(name, "xe") != 0)
        return 0;
    vq_copy_text(driver, cap, name, strlen(name));
    return 1;
}

typedef struct {
    char files[VQ_GPU_COUNTERS][96];
    int count;
    int carddir;
    char tile[32];
} CounterFiles;

static void add_file(CounterFiles *files, const char *file)
{
    if (files->count < VQ_GPU_COUNTERS && faccessat(files->carddir, file, R_OK, 0) == 0)
        vq_copy_text(files->files[files->count++], sizeof files->files[0], file, strlen(file));
}

static void i915_gt(const char *name, void *context)
{
    char file[96];
    snprintf(file, sizeof file, "gt/%s/rc6_residency_ms", name);
    add_file(context, file);
}

static void xe_gt(const char *name, void *context)
{
    CounterFiles *files = context;
    char file[96];
    snprintf(file, sizeof file, "device/%s/%s/gtidle/idle_residency_ms", files->tile, name);
    add_file(files, file);
}

static void xe_tile(const char *name, void *context)
{
    CounterFiles *files = context;
    char folder[64];
    vq_copy_text(files->tile, sizeof files->tile, name, strlen(name));
    snprintf(folder, sizeof folder, "device/%s", name);
    vq_each_numbered(files->carddir, folder, "gt", xe_gt, files);
}

static IdleCounter *counter_for(VQGPUReader *reader, int card, const char *file)
{
    for (int i = 0; i < reader->counter_count; ++i)
        if (reader->counters[i].card == card && strcmp(reader->counters[i].file, file) == 0)
            return &reader->counters[i];
    if (reader->counter_count == VQ_GPU_COUNTERS)
        return NULL;
    IdleCounter *counter = &reader->counters[reader->counter_count++];
    memset(counter, 0, sizeof *counter);
    counter->card = card;
    vq_copy_text(counter->file, sizeof counter->file, file, strlen(file));
    counter->load = -1;
    counter->at_ms = UINT64_MAX; /* no reading yet */
    return counter;
}

/* The load of one GT from its idle counter read now; -1 when not known yet. */
static double counter_load(IdleCounter *counter, uint64_t residency_ms, uint64_t now_ms)
{
    if (counter->at_ms == UINT64_MAX || now_ms < counter->at_ms || residency_ms < counter->residency_ms) {
        /* First reading, or a counter or clock that went back (a driver
         * reload, a resume): start again from here. */
        counter->load = -1;
    } else if (now_ms - counter->at_ms < VQ_GPU_MIN_SPAN_MS) {
        return counter->load;
    } else {
        double idle = (double)(residency_ms - counter->residency_ms) / (double)(now_ms - counter->at_ms);
        double load = 100.0 * (1.0 - idle);
        counter->load = load < 0 ? 0 : load > 100 ? 100 : load;
    }
    counter->residency_ms = residency_ms;
    counter->at_ms = now_ms;
    return counter->load;
}


/* The first device wins ties; an unknown load never displaces a taken one. */
static void take(VQGPU *best, const VQGPU *candidate)
{
    if (!best->found || candidate->utilization > best->utilization)
        *best = *candidate;
}

static void read_intel_card(VQGPUReader *reader, int card, int carddir, uint64_t now_ms, VQGPU *best)
{
    char driver[8];
    if (!intel_driver(carddir, driver, sizeof driver))
        return;
    CounterFiles files;
    memset(&files, 0, sizeof files);
    files.carddir = carddir;
    if (strcmp(driver, "xe") == 0) {
        vq_each_numbered(carddir, "device", "tile", xe_tile, &files);
    } else {
        vq_each_numbered(carddir, "gt", "gt", i915_gt, &files);
        if (files.count == 0)
            add_file(&files, "power/rc6_residency_ms");
    }

    int64_t enabled = 1;
    char text[64];
    if (vq_read_small_at(carddir, "power/rc6_enable", text, sizeof text) > 0 && vq_parse_i64(text, &enabled)
        && enabled == 0)
        files.count = 0;

    VQGPU gpu = vq_gpu_empty();
    gpu.found = 1;
    vq_copy_text(gpu.model, sizeof gpu.model, "Intel graphics", strlen("Intel graphics"));
    for (int i = 0; i < files.count; ++i) {
        uint64_t residency = 0;
        if (vq_read_small_at(carddir, files.files[i], text, sizeof text) <= 0 || !vq_parse_u64(text, &residency))
            continue;
        IdleCounter *counter = counter_for(reader, card, files.files[i]);
        if (!counter)
            continue;
        double load = counter_load(counter, residency, now_ms);
        if (load > gpu.utilization)
            gpu.utilization = load;
    }
    take(best, &gpu);
}

struct intel_visit {
    VQGPUReader *reader;
    uint64_t now_ms;
    VQGPU *best;
};

static void visit_intel_card(int card, int carddir, void *context)
{
    const struct intel_visit *visit = context;
    read_intel_card(visit->reader, card, carddir, visit->now_ms, visit->best);
}

static void read_intel(VQGPUReader *reader, uint64_t now_ms, VQGPU *best)
{
    struct intel_visit visit = { reader, now_ms, best };
    vq_each_drm_card(reader->sys_root, visit_intel_card, &visit);
}

/* ---- NVIDIA -----------------------------------------------------------------------
 *
 * The management library's C interface, as its public reference documents
 * it: calls return 0 on success; a device is an opaque handle; utilisation is
 * two unsigned percentages (the GPU's, then its memory controller's) over the
 * driver's last sample period; memory is three unsigned 64-bit byte counts
 * (total, free, used). */

typedef struct {
    unsigned int gpu;
    unsigned int memory;
} NvmlUtilization;

typedef struct {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
} NvmlMemory;

#define VQ_NVML_NAME_SIZE 96

/* Loads the library once; a library that is missing or lacks a needed call
 * is not asked again during this reader's life. */
static int nvml_loaded(VQGPUReader *reader)
{
    if (reader->nvml_tried)
        return reader->nvml != NULL;
    reader->nvml_tried = 1;
    if (!reader->nvml_library[0])
        return 0;
    void *library = dlopen(reader->nvml_library, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 0;
    *(void **)&reader->nvml_init = dlsym(library, "nvmlInit_v2");
    *(void **)&reader->nvml_shutdown = dlsym(library, "nvmlShutdown");
    *(void **)&reader->nvml_count = dlsym(library, "nvmlDeviceGetCount_v2");
    *(void **)&reader->nvml_handle = dlsym(library, "nvmlDeviceGetHandleByIndex_v2");
    *(void **)&reader->nvml_utilization = dlsym(library, "nvmlDeviceGetUtilizationRates");
    *(void **)&reader->nvml_memory = dlsym(library, "nvmlDeviceGetMemoryInfo");
    /* The model name is a nicety: a library without it still gives loads. */
    *(void **)&reader->nvml_name = dlsym(library, "nvmlDeviceGetName");
    if (!reader->nvml_init || !reader->nvml_shutdown || !reader->nvml_count || !reader->nvml_handle
        || !reader->nvml_utilization || !reader->nvml_memory) {
        dlclose(library);
        return 0;
    }
    reader->nvml = library;
    return 1;
}

/* Whether every device the NVIDIA driver has bound is in its runtime sleep.
 * Asking the library would wake such a device (and keep a laptop's second GPU
 * powered), so it is left asleep: an idle device has no load to report. */
static int nvidia_asleep(const char *sys_root)
{
    int sysfd = vq_open_dir(sys_root);
    int driverfd = vq_open_dir_at(sysfd, "bus/pci/drivers/nvidia");
    if (sysfd >= 0)
        close(sysfd);
    if (driverfd < 0)
        return 0;
    int fd = dup(driverfd);
    DIR *dir = fd >= 0 ? fdopendir(fd) : NULL;
    if (!dir && fd >= 0)
        close(fd);
    int devices = 0, asleep = 0;
    struct dirent *ent;
    while (dir && (ent = readdir(dir)) != NULL) {
        /* Bound devices appear by PCI address ("0000:01:00.0"). */
        if (strchr(ent->d_name, ':') == NULL)
            continue;
        ++devices;
        char file[320];
        char status[32];
        snprintf(file, sizeof file, "%s/power/runtime_status", ent->d_name);
        if (vq_read_small_at(driverfd, file, status, sizeof status) > 0 && strncmp(status, "suspended", 9) == 0)
            ++asleep;
    }
    if (dir)
        closedir(dir);
    close(driverfd);
    return devices > 0 && asleep == devices;
}

static void read_nvidia(VQGPUReader *reader, VQGPU *best)
{
    if (nvidia_asleep(reader->sys_root) || !nvml_loaded(reader))
        return;
    /* The library is opened for each reading and closed after it: a session
     * held open between readings would keep the device from its sleep. */
    if (reader->nvml_init() != 0)
        return;
    unsigned int count = 0;
    if (reader->nvml_count(&count) != 0)
        count = 0;
    for (unsigned int i = 0; i < count && i < VQ_NVIDIA_DEVICES; ++i) {
        void *device = NULL;
        if (reader->nvml_handle(i, &device) != 0)
            continue;
        VQGPU gpu = vq_gpu_empty();
        gpu.found = 1;
        NvmlUtilization utilization = { 0, 0 };
        if (reader->nvml_utilization(device, &utilization) == 0 && utilization.gpu <= 100)
            gpu.utilization = (double)utilization.gpu;
        NvmlMemory memory = { 0, 0, 0 };
        if (reader->nvml_memory(device, &memory) == 0 && memory.used <= INT64_MAX && memory.total <= INT64_MAX) {
            gpu.in_use_bytes = (int64_t)memory.used;
            gpu.alloc_bytes = (int64_t)memory.total;
        }
        char name[VQ_NVML_NAME_SIZE];
        if (reader->nvml_name && reader->nvml_name(device, name, sizeof name) == 0) {
            name[sizeof name - 1] = '\0';
            vq_copy_text(gpu.model, sizeof gpu.model, name, strlen(name));
        }
        take(best, &gpu);
    }
    reader->nvml_shutdown();
}

/* ---- the reader ---------------------------------------------------------------------- */

VQGPUReader *vq_gpu_reader_new(const char *sys_root, const char *nvml_library)
{
    VQGPUReader *reader = calloc(1, sizeof *reader);
    if (!reader)
        return NULL;
    const char *root = sys_root ? sys_root : VQ_SYS_ROOT;
    const char *library = nvml_library ? nvml_library : "libnvidia-ml.so.1";
    vq_copy_text(reader->sys_root, sizeof reader->sys_root, root, strlen(root));
    vq_copy_text(reader->nvml_library, sizeof reader->nvml_library, library, strlen(library));
    return reader;
}

void vq_gpu_reader_free(VQGPUReader *reader)
{
    if (!reader)
        return;
    if (reader->nvml)
        dlclose(reader->nvml);
    free(reader);
}

VQGPU vq_gpu_read_at(VQGPUReader *reader, uint64_t monotonic_ms)
{
    if (!reader)
        return vq_gpu_empty();
    VQGPU best = vq_gpu_at(reader->sys_root);
    read_intel(reader, monotonic_ms, &best);
    read_nvidia(reader, &best);
    return best;
}

VQGPU vq_gpu_read(VQGPUReader *reader)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return vq_gpu_read_at(reader, (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}
