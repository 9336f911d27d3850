#pragma once

namespace korvane {

// Hands memory the program has freed back to the system. The allocator keeps
// freed blocks for reuse, in one pool per thread that ever allocated; after
// a reading of a much larger process table (a burst of short-lived
// processes) those pools would stay at their peak for the program's life.
namespace MemoryRelease {

// Cheap enough to call after every reading: it walks the free lists only.
void releaseFreed();

} // namespace MemoryRelease
} // namespace korvane
