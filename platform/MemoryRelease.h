#pragma once

#include <QtGlobal>

// Resident memory that follows the process count down again. The readings
// build tables of every process; after a burst of processes has ended, the
// allocator keeps the freed pages of the larger tables unless asked to give
// them back, and with one arena per worker thread they are scattered over
// many arenas.
namespace korvane::MemoryRelease {

// At most this many allocator arenas for the whole program (call first thing
// in main, before any thread starts): the sampling threads then share the
// arenas instead of each keeping its own high-water mark.
inline constexpr int arenaCap = 2;
void limitArenas();

// Gives the freed pages of every arena back to the system.
void releaseFreed();

// Decides when a release is worth it: once a table is clearly smaller than
// the largest seen since the last release (at least `minimumDrop` entries
// and a tenth), so a steady machine never pays for it.
class ShrinkWatch {
public:
    static constexpr qsizetype minimumDrop = 50;

    // The size of this reading's table; true when memory should be released now.
    bool shrank(qsizetype count);

private:
    qsizetype m_peak = 0;
};

} // namespace korvane::MemoryRelease
