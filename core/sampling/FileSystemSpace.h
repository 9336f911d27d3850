#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// A file system's space counted as `df` counts it: `free` is what the user
// can still write (df's "Avail"), `reserved` the free space kept back for the
// system (5 % of an ext4 file system unless set otherwise), and used is total
// minus free minus reserved (df's "Used", total minus the free blocks).
namespace FileSystemSpace {

struct Figures {
    uint64_t total = 0;
    uint64_t free = 0;
    uint64_t reserved = 0;
    bool operator==(const Figures &) const = default;
};

// From the file system's own counts in bytes: its size, its free space and
// the part of that free space the user may use. A file system that reports
// more available than free keeps no reserve.
Figures counted(uint64_t total, uint64_t fileSystemFree, uint64_t available);

// The file system that holds `path`; absent when it cannot be read.
std::optional<Figures> of(const QString &path);

} // namespace FileSystemSpace
} // namespace korvane
