#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace korvane {

// One copy of a program per user session: the copy that holds the lock
// "<name>.lock" in the session's runtime folder keeps the job, whatever path
// it was started from. The folder belongs to one session (another seat, a
// remote desktop or a test run has its own), so a copy elsewhere never
// counts. The lock is the kernel's (an open-file lock), so it goes with the
// process however that ends and two copies starting together can't both
// get it; the holder writes its pid and start time into the file so others
// can tell who it is.
class SessionLock {
public:
    // Who holds a lock.
    struct Holder {
        int32_t pid = 0;
        uint64_t startSec = 0;
        uint64_t startUsec = 0;

        bool operator==(const Holder &) const = default;
    };

    ~SessionLock();
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

    // $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may
    // enter; absent otherwise (no session to tell apart).
    static std::optional<QString> runtimeFolder();
    static QString lockPath(const QString &folder, const QString &name);

    // The lock when no other process holds it; absent when one does or the
    // file can't be opened safely.
    static std::unique_ptr<SessionLock> take(const QString &folder, const QString &name);
    // Whether some process holds the lock now.
    static bool held(const QString &folder, const QString &name);
    // The holder, when the lock is held and the holder has said who it is
    // (a copy that has just taken it may not have yet).
    static std::optional<Holder> holder(const QString &folder, const QString &name);

private:
    explicit SessionLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace korvane
