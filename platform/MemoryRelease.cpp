#include "platform/MemoryRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvane::MemoryRelease {

void releaseFreed()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace korvane::MemoryRelease
