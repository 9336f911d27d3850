/* zram devices and zswap: how much memory they keep compressed in RAM. */
#include "vq.h"
#include "vq_internal.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Works from a sysfs root opened as a directory and reports failure as zeros: a directory that
   won't open gives an empty sum, or 0 for zswap. The zram walk passes its callback this context,
   so that device files are read relative to the block directory and added into the caller's sum. */
typedef struct {
    int blockfd;
    VQZram *sum;
} ZramWalk;

static void add_device(const char *name, void *context)
{
    ZramWalk *walk = context;
    char file[64];
    snprintf(file, sizeof file, "%s/mm_stat", name);
    char text[256];
    if (vq_read_small_at(walk->blockfd, file, text, sizeof text) <= 0)
        return;
    /* orig_data_size compr_data_size mem_used_total mem_limit ... */
    uint64_t v[3] = { 0, 0, 0 };
    const char *p = text;
    /* All three numbers must parse before the sum is touched, so a short or malformed line adds
       nothing, not even to the device count. */
    for (int i = 0; i < 3; ++i) {
        while (*p == ' ' || *p == '\t')
            ++p;
        p = vq_parse_u64(p, &v[i]);
        if (!p)
            return;
    }
    /* A line starting "4096 1024 8192" adds one device, 4096 stored, 1024 compressed and 8192
       used. */
    walk->sum->devices += 1;
    walk->sum->stored += v[0];
    walk->sum->compressed += v[1];
    walk->sum->used += v[2];
}

VQZram vq_zram_at(const char *sys_root)
{
    VQZram sum;
    memset(&sum, 0, sizeof sum);
    int sysfd = vq_open_dir(sys_root ? sys_root : VQ_SYS_ROOT);
    if (sysfd < 0)
        return sum;
    int blockfd = vq_open_dir_at(sysfd, "block");
    close(sysfd);
    if (blockfd < 0)
        return sum;
    ZramWalk walk = { blockfd, &sum };
    vq_each_numbered(blockfd, ".", "zram", add_device, &walk);
    close(blockfd);
    return sum;
}

int32_t vq_zswap_enabled_at(const char *sys_root)
{
    int sysfd = vq_open_dir(sys_root ? sys_root : VQ_SYS_ROOT);
    if (sysfd < 0)
        return 0;
    char text[8];
    ssize_t n = vq_read_small_at(sysfd, "module/zswap/parameters/enabled", text, sizeof text);
    close(sysfd);
    /* Only the first character decides, after a read that returned something: "Y\n" gives 1, "N\n"
       or a failed read 0. */
    return n > 0 && (text[0] == 'Y' || text[0] == 'y' || text[0] == '1');
}
