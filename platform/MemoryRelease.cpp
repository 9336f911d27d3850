/*
 * Limits and trims the glibc heap, and tells from table sizes when trimming pays.
 */
#include "platform/MemoryRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvane::MemoryRelease {

void limitArenas()
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, arenaCap);
#endif
}

void releaseFreed()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

bool ShrinkWatch::shrank(qsizetype count)
{
    if (count >= m_peak) {
        m_peak = count;
        return false;
    }
    const qsizetype drop = m_peak - count;
    // From a peak of 1000, 901 is too small a drop and 900 is enough.
    if (drop < minimumDrop || drop * 10 < m_peak)
        return false;
    m_peak = count;
    return true;
}

} // namespace korvane::MemoryRelease
