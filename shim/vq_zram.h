/* Memory the kernel keeps compressed in RAM: zram devices and zswap. Kept
 * apart from vq.h because only the memory figures' readers and their words
 * need it. */
#ifndef KORVANE_VQ_ZRAM_H
#define KORVANE_VQ_ZRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
