#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace korvane {

// The native-messaging host between one browser extension and the main
// application: frames from the browser (standard input) go to the
// application's socket as lines, and lines from the socket go back to the
// browser as frames (standard output). It reads nothing of a message but its
// "type", and remembers the last "hello" so the application learns which
// browser is connected whenever it (re)connects.
class Bridge {
public:
    static constexpr int socketWriteTimeoutSeconds = 2;
    static constexpr int outputWriteTimeoutSeconds = 30;
    static constexpr int unreachableRetrySeconds = 5;
    static constexpr int droppedConnectionPauseSeconds = 1;
    static constexpr qsizetype chunkBytes = 65'536;

    explicit Bridge(QString socketPath);

    // Browser to application, on the main thread; returns when standard input
    // ends or fails.
    void runStdinLoop();
    // Application to browser and the connection keeper, on its own thread;
    // never returns. Ends the process when standard output fails.
    [[noreturn]] void runSocketLoop();

private:
    void sendToApp(const QByteArray &message);
    // Takes the descriptor out of use; only the socket thread closes it.
    void retire(int fd);

    const QString m_socketPath;
    // Guards m_socketFD and m_lastHello; no input or output happens under it.
    std::mutex m_lock;
    // Held for one whole line written to the socket, so the hello replay and
    // forwarded messages never interleave, and while a descriptor is taken out
    // of use, so no write is in flight on a descriptor that gets closed.
    // Taken before m_lock when both are needed.
    std::mutex m_socketWriteLock;
    // Held while one frame is written to standard output.
    std::mutex m_stdoutLock;
    int m_socketFD = -1;
    std::optional<QByteArray> m_lastHello;
};

} // namespace korvane
