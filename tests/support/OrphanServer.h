#pragma once

// A development server the live tests leave behind on purpose: a Python
// script that publishes its pid, takes and touches some memory so that it is
// really held, and serves its folder on an ephemeral loopback port; and the
// test's hold on it once it runs on its own.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QThread>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::test {

// The script: run it with its folder as the argument. It writes "pid" first,
// so the test can hold on to it whatever happens next, and "ready" (the port)
// once it serves; each file appears whole.
inline QByteArray orphanServerScript(int heldMiB)
{
    return QByteArrayLiteral(R"(import http.server, os, sys
def publish(name, text):
    path = os.path.join(sys.argv[1], name)
    with open(path + ".part", "w") as f:
        f.write(text)
    os.rename(path + ".part", path)
publish("pid", str(os.getpid()))
os.chdir(sys.argv[1])
held = bytearray(%MIB% * 1024 * 1024)
for i in range(0, len(held), 4096):
    held[i] = 1
server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
publish("ready", str(server.server_address[1]))
server.serve_forever()
)")
        .replace("%MIB%", QByteArray::number(heldMiB));
}

// Opens a file the server publishes, once it is there (within 30 s).
inline bool waitForPublished(QFile &file)
{
    for (int waited = 0; !file.exists() && waited < 30'000; waited += 50)
        QThread::msleep(50);
    return file.open(QIODevice::ReadOnly);
}

// The orphaned server, known by a pidfd once it has proved to be the process
// this test started (its command line holds the script's unique name). It is
// killed however the test ends and waited for until it has exited; its new
// parent reaps it. (Through the system calls themselves: this C library's
// pidfd header lacks C++ linkage.)
class Orphan {
public:
    static constexpr int exitWaitMs = 30'000;

    ~Orphan() { kill(SIGKILL); }

    bool adopt(int32_t pid, const QByteArray &marker)
    {
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            return false;
        // Checked after the pidfd is held, so a reused pid cannot slip in between.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(marker)) {
            ::close(fd);
            return false;
        }
        m_fd = fd;
        m_pid = pid;
        return true;
    }

    int32_t pid() const { return m_pid; }

    // Whether it exited within the bound (0: has it exited already).
    bool waitForExit(int ms) const
    {
        if (m_fd < 0)
            return true;
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

    void kill(int signal)
    {
        if (m_fd < 0)
            return;
        ::syscall(SYS_pidfd_send_signal, m_fd, signal, nullptr, 0);
        waitForExit(exitWaitMs);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int32_t m_pid = 0;
};

} // namespace korvane::test
