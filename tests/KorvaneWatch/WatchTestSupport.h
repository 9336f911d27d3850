/*
 * Pumps the Qt event loop until a condition holds or time runs out, and keeps one forked process
 * that the code under test can stop and resume. The child is made in the constructor and reaped in
 * the destructor, so a candidate built from it means something only while the object lives.
 */
#pragma once

// What the watcher's suites share: waiting on the event loop, and a child
// process to hold.

#include "core/fixes/HoldCandidates.h"
#include "shim/vq.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {

inline bool settle(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    // Asked before the deadline is, so the condition gets at least one check even with ms at 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void drain(int ms = 300)
{
    settle([] { return false; }, ms);
}

// A child that only waits; killed however the test ends.
class WaitingChild {
public:
    WaitingChild()
    {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died between fork and prctl, and then no death signal would
            // come.
            if (getppid() != parent)
                _exit(0);
            for (;;)
                pause();
        }
        vq_process_start(m_pid, &m_sec, &m_usec);
    }
    ~WaitingChild()
    {
        if (m_pid > 0) {
            // SIGKILL also ends a stopped child, so the wait below returns.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    HoldCandidate candidate() const
    {
        HoldCandidate c;
        c.id = QStringLiteral("%1:%2:%3").arg(m_pid).arg(m_sec).arg(m_usec);
        c.kind = HoldCandidate::Kind::tool;
        c.label = QStringLiteral("waiting child");
        const QString path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(m_pid)).symLinkTarget();
        c.targets = {Target(c.id, int32_t(m_pid), m_sec, m_usec, uint32_t(getuid()), path,
                            QFileInfo(path).fileName(), 0, path)};
        return c;
    }
    int32_t state() const { return vq_process_state(m_pid, m_sec, m_usec); }

private:
    pid_t m_pid = -1;
    uint64_t m_sec = 0;
    uint64_t m_usec = 0;
};

inline constexpr int32_t running = 1, stopped = 2;


} // namespace korvane::test
