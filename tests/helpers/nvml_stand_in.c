/* A stand-in for the NVIDIA management library, built by the tests and loaded
 * by path: the calls the GPU reader uses, with fixed figures for two devices.
 * Variants (compile definitions): STAND_IN_INIT_FAILS answers every start with
 * an error; STAND_IN_NO_MEMORY lacks the memory call, as a library too old or
 * too different to use would. stand_in_open_sessions() tells the test how many
 * starts have no matching shutdown. */
#include <string.h>

typedef struct {
    unsigned int gpu;
    unsigned int memory;
} Utilization;

typedef struct {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
} Memory;

/* Two devices: an idle one first, then a busy one with a model in memory. */
static struct {
    const char *name;
    unsigned int gpu;
    unsigned long long total, used;
} devices[] = {
    { "Stand-in Small GPU", 3, 8ull << 30, 512ull << 20 },
    { "Stand-in Large GPU", 71, 24ull << 30, 18ull << 30 },
};

static int sessions;

int stand_in_open_sessions(void)
{
    return sessions;
}

int nvmlInit_v2(void)
{
#ifdef STAND_IN_INIT_FAILS
    return 9; /* the driver is not loaded */
#else
    ++sessions;
    return 0;
#endif
}

int nvmlShutdown(void)
{
    --sessions;
    return 0;
}

int nvmlDeviceGetCount_v2(unsigned int *count)
{
    if (sessions <= 0)
        return 1;
    *count = sizeof devices / sizeof devices[0];
    return 0;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void **device)
{
    if (sessions <= 0 || index >= sizeof devices / sizeof devices[0])
        return 2;
    *device = &devices[index];
    return 0;
}

static int index_of(void *device)
{
    for (unsigned int i = 0; i < sizeof devices / sizeof devices[0]; ++i)
        if (device == &devices[i])
            return (int)i;
    return -1;
}

int nvmlDeviceGetUtilizationRates(void *device, Utilization *utilization)
{
    int i = index_of(device);
    if (sessions <= 0 || i < 0)
        return 2;
    utilization->gpu = devices[i].gpu;
    utilization->memory = devices[i].gpu / 2;
    return 0;
}

#ifndef STAND_IN_NO_MEMORY
int nvmlDeviceGetMemoryInfo(void *device, Memory *memory)
{
    int i = index_of(device);
    if (sessions <= 0 || i < 0)
        return 2;
    memory->total = devices[i].total;
    memory->used = devices[i].used;
    memory->free = devices[i].total - devices[i].used;
    return 0;
}
#endif

int nvmlDeviceGetName(void *device, char *name, unsigned int length)
{
    int i = index_of(device);
    if (sessions <= 0 || i < 0 || length == 0)
        return 2;
    strncpy(name, devices[i].name, length - 1);
    name[length - 1] = '\0';
    return 0;
}
