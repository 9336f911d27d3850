#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// Free and total bytes of the home volume, cached so that a caller ticking every
// few seconds asks the file system at most once per `cadence`.
class DiskSpaceReader {
public:
    struct Space {
        std::optional<uint64_t> free;
        std::optional<uint64_t> total;
        friend bool operator==(const Space &, const Space &) = default;
    };
    using ReadFunction = std::function<Space()>;

    // Seconds up to which the cached reading is reused.
    static constexpr double cadence = 15.0;

    DiskSpaceReader();
    explicit DiskSpaceReader(ReadFunction read);

    // The cached reading while it is 0 to under 15 seconds old, else a fresh one.
    // A cached reading dated after `at` (the clock went back) is not reused.
    Space current(const QDateTime &at);
    void invalidate();

    // The file system of the user's home folder; both absent when it cannot be read.
    static Space homeVolume();

private:
    struct Reading {
        QDateTime date;
        Space space;
    };

    std::optional<Reading> m_last;
    ReadFunction m_read;
};

} // namespace korvane
