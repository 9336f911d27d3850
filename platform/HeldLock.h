#pragma once

#include <QString>

#include <functional>

namespace korvane {

// A file of ours whose lock another program kept past the time we wait for
// it, as the user is told of it: once per file and run. What needed the lock
// went on without it; the file itself was left as it was.
struct HeldLock {
    // The locked file's own name ("com.korvane.mac.json").
    QString file;
    // Its path.
    QString path;

    QString text() const;

    friend bool operator==(const HeldLock &, const HeldLock &) = default;

    // Reported from whichever thread waited; listeners run on that thread
    // and must hand over to their own.
    using Listener = std::function<void(const HeldLock &)>;
    static int listen(Listener listener);
    static void endListening(int handle);
    static void report(const HeldLock &held);
};

} // namespace korvane
